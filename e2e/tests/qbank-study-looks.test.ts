// The study screens as a learner sees them, at the window's size and at 600 px: the
// builder, a tutor question after answering, a timed question, the review and the
// Stats charts. The stub plays the study service with a short history, so every
// screen has something in it.
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInAgainstStub } from '../lib/qbank.ts';
import { FakeStudy, currentQuestion, rightClickOption, struckOptions } from '../lib/study.ts';

const WIDTHS = [900, 600];

describe('study screens', () => {
  test('builder, tutor question, timed question, review and Stats at 900 and 600 px', async ({ app, stub }) => {
    const fake = new FakeStudy(stub);
    fake.addEnded('tutor', [true, false, true, true, false], '2026-12-10T09:00:00Z');
    fake.addEnded('timed', [true, true, false, true, true], '2026-12-12T18:30:00Z');
    fake.addEnded('tutor', [true, true, true, false, true], '2026-12-14T07:45:00Z');
    await signInAgainstStub(app, stub);

    const shoot = async (name: string, prepare?: string) => {
      for (const width of WIDTHS) {
        await app.resize(width, 640);
        if (prepare) await app.run(prepare);
        await app.screenshot(`qbank-study/${name}-${width}x640`);
        // Nothing may stick out sideways at either width.
        expect(
          await app.run('return document.documentElement.scrollWidth <= window.innerWidth;'),
          `${name} at ${width}`,
        ).toBe(true);
      }
      await app.resize(900, 640);
    };

    await app.open('/qbank/tarnwick-step-2');
    await app.waitForText('Create a test');
    await app.waitForText('Sample content');
    await shoot('builder');
    await app.clickText('Internal medicine');
    await app.clickText('Cardiovascular');
    // Both filters on: the exact count for the pair, or that none match.
    await app.waitUntilPage(`return /questions? available|No questions match/.test(document.body.innerText);`);
    await app.run(`document.getElementById('test-size').scrollIntoView({ block: 'center' });`);
    await shoot('builder-filters');
    await app.clickText('Cardiovascular');
    await app.clickText('Internal medicine');

    await app.fill('Number of questions', '5');
    await app.click('Create test');
    await app.waitForText('Question 1 of 5');
    const { wrong, right } = await currentQuestion(app, fake.bank);
    // Strike-through by right-click, on and off again, without choosing anything.
    const others = ['A', 'B', 'C', 'D', 'E'].filter((l) => l !== wrong && l !== right);
    await rightClickOption(app, others[0]);
    await rightClickOption(app, others[1]);
    await rightClickOption(app, others[1]);
    expect(await struckOptions(app)).toEqual([others[0]]);
    expect(await app.run(`return document.querySelector('[role=radiogroup] input:checked');`)).toBeNull();
    await app.press(wrong.toLowerCase());
    await app.press('\uE007');
    await app.waitForText('the answer is');
    await shoot('tutor-answered');

    await app.open('/qbank/tarnwick-step-2');
    await app.waitForText('Create a test');
    await app.clickText('Timed');
    await app.fill('Number of questions', '3');
    await app.click('Create test');
    await app.waitForText('Question 1 of 3');
    await app.press('c');
    await shoot('timed-question');

    await app.open('/qbank/tarnwick-step-2/test/1/review?n=2');
    await app.waitForText('Review: question 2 of 5');
    await shoot('review');

    await app.open('/qbank/tarnwick-step-2/test/1/results');
    await app.waitForText('Review every question');
    await shoot('results');

    await app.open('/qbank/tarnwick-step-2?section=stats');
    await app.waitForText('Percent correct by test');
    await shoot('stats');
    await shoot('stats-bars', `document.querySelectorAll('figure')[1].scrollIntoView({ block: 'start' });`);
  });
});

describe('timed test clock', () => {
  test('when the time runs out the screen re-reads the test and shows the results', async ({ app, stub }) => {
    const fake = new FakeStudy(stub);
    await signInAgainstStub(app, stub);
    await app.open('/qbank/tarnwick-step-2');
    await app.waitForText('Create a test');
    await app.clickText('Timed');
    await app.fill('Number of questions', '2');
    await app.click('Create test');
    await app.waitForText('Question 1 of 2');
    expect(await app.run(`return document.querySelector('[role=timer]').innerText;`)).toMatch(/^(3:00|2:5\d)$/);

    // Eight seconds left, as the service would say after a long pause at this question:
    // enough for a loaded machine to read the clock before it runs out.
    fake.leaveOnTheClock(fake.tests.at(-1)!, 8000);
    // The old page still says "Question 1 of 2" until the reload replaces it, so wait for the new one.
    await app.run('window.__beforeReload = true; location.reload();');
    await app.waitUntilPage('return !window.__beforeReload && !!document.querySelector("[role=timer]");');
    expect(await app.run(`return document.querySelector('[role=timer]').innerText;`)).toMatch(/^0:0[1-8]$/);
    await app.waitForText('Review every question', 20_000);
    expect(await app.path()).toBe(`/qbank/tarnwick-step-2/test/${fake.tests.at(-1)!.id}/results`);
    expect(await app.text()).toContain('0 of 2 correct · 0 answered');
  });
});
