// The Medical library as a learner sees it, with the stub playing the study service:
// the list by system and subject, a search with its matches marked, an article with its
// contents and a table that scrolls on its own, a test built from an article, and an
// article opened from an explanation in a sheet over the running test, which leaves the
// question and its choice as they were. At 900 and 600 px.
import { axeFindings, describeFindings, type Finding } from '../lib/axe.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { FakeLibrary, focused, inView } from '../lib/library.ts';
import { signInAgainstStub } from '../lib/qbank.ts';
import { FakeStudy, currentQuestion } from '../lib/study.ts';

const WIDTHS = [900, 600];
const LIBRARY = '/qbank/tarnwick-step-2?section=library';

describe('the Medical library', () => {
  test('list, search, article, a test from it, and an article over the test, at 900 and 600 px', async ({
    app,
    stub,
  }) => {
    const study = new FakeStudy(stub);
    const library = new FakeLibrary(stub);
    study.articleFor = () => ({
      id: 'lib-dka',
      title: 'Diabetic ketoacidosis and potassium',
      heading: 'potassium-before-insulin',
    });
    await signInAgainstStub(app, stub);

    // Every screen is checked for what keeps a person from using it (unnamed controls,
    // contrast, landmarks) at both widths.
    const findings: Finding[] = [];
    const shoot = async (name: string, prepare?: string) => {
      for (const width of WIDTHS) {
        await app.resize(width, 640);
        if (prepare) await app.run(prepare);
        await app.screenshot(`library/${name}-${width}x640`);
        findings.push(...(await axeFindings(app, `${name} at ${width}`)));
        // Nothing may stick out sideways at either width: a wide table scrolls in its box.
        expect(
          await app.run('return document.documentElement.scrollWidth <= window.innerWidth;'),
          `${name} at ${width}`,
        ).toBe(true);
      }
      await app.resize(900, 640);
    };

    await app.open(LIBRARY);
    await app.waitForText('Acute coronary syndromes');
    const text = (await app.text()).toLowerCase();
    for (const group of ['cardiovascular', 'endocrine', 'renal', 'internal medicine']) {
      expect(text).toContain(group);
    }
    expect(await app.run(`return document.querySelectorAll('main').length;`)).toBe(1);
    await shoot('list');

    // Search: a prefix finds the word, whatever its case; the matches are marked.
    await app.fill('Search the library', 'POTASS');
    await app.press('\uE007');
    await app.waitForText('2 articles match “POTASS”');
    expect(await app.path()).toBe('/qbank/tarnwick-step-2');
    const marks = await app.run<string[]>(
      `return [...document.querySelectorAll('.search-hit mark')].map((m) => m.textContent);`,
    );
    expect(marks.length).toBeGreaterThan(1);
    for (const mark of marks) expect(mark.toLowerCase()).toMatch(/^potass/);
    expect(await app.text()).not.toContain('Acute coronary syndromes');
    await shoot('search');

    // The article: its contents lead to its headings, and its table scrolls on its own.
    await app.clickText('Diabetic ketoacidosis and potassium');
    await app.waitForText('Questions on this topic (4)');
    expect((await app.text()).toLowerCase()).toContain('references');
    await app.click('Fluids');
    // The last heading of a short article comes into view as far as the page scrolls.
    await app.waitUntilPage(
      `const r = document.getElementById('h-fluids').getBoundingClientRect(); return r.top >= -1 && r.bottom <= window.innerHeight;`,
    );
    expect(await focused(app)).toBe('h-fluids');
    await app.click('Diagnosis');
    await app.waitUntilPage(`return document.activeElement?.id === 'h-diagnosis';`);
    expect(
      await app.run(
        `const box = document.querySelector('.md-table'); return box.tabIndex === 0 && getComputedStyle(box).overflowX;`,
      ),
    ).toBe('auto');
    // The reading column holds at most 70 characters of its text.
    expect(
      await app.run(
        `const body = document.querySelector('.article-body');
         const ch = parseFloat(getComputedStyle(body).fontSize) * 0.62;
         return body.getBoundingClientRect().width <= 70 * ch * 1.15;`,
      ),
    ).toBe(true);
    await shoot('article-table', `document.getElementById('h-diagnosis').scrollIntoView({ block: 'start' });`);
    // At 600 px the wide table scrolls inside its own box while the page stays put.
    await app.resize(600, 640);
    expect(
      await app.run(`const box = document.querySelector('.md-table'); return box.scrollWidth > box.clientWidth;`),
    ).toBe(true);
    await app.resize(900, 640);

    // "Questions on this topic" builds a tutor test from this article's questions.
    await app.run(`window.scrollTo(0, 0);`);
    await app.click('Questions on this topic (4)');
    await app.waitForText('Question 1 of 4');
    const created = stub.requestsTo('POST /api/qbanks/tarnwick-step-2/tests').at(-1)!.json;
    expect(created).toMatchObject({ mode: 'tutor', pool: 'unused', article: 'lib-dka', count: 4 });

    // Answered, the explanation links to the article; it opens over the test at its heading.
    const { wrong } = await currentQuestion(app, study.bank);
    await app.press(wrong.toLowerCase());
    await app.press('\uE007');
    await app.waitForText('the diabetic ketoacidosis and potassium');
    const testPath = await app.path();
    await app.click('the diabetic ketoacidosis and potassium');
    await app.waitUntilPage(`return document.querySelector('dialog[open] #h-potassium-before-insulin') !== null;`);
    expect(await inView(app, 'h-potassium-before-insulin')).toBe(true);
    expect(await focused(app)).toBe('h-potassium-before-insulin');
    // Keys typed in the sheet are not answers.
    await app.press('b');
    await shoot('sheet');

    // A link inside the sheet opens the other article in the sheet.
    await app.click('hyperkalemia');
    await app.waitUntilPage(`return document.querySelector('dialog[open] #h-treatment') !== null;`);
    await app.click('Close');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') === null;`);
    expect(await app.path()).toBe(testPath);
    expect(await focused(app)).toBe('the diabetic ketoacidosis and potassium');
    expect(await app.run(`return document.querySelector('[role=radiogroup] input:checked')?.value ?? null;`)).toBe(
      wrong,
    );
    expect(await app.text()).toContain('Question 1 of 4');

    // "Read more" opens it too, and Escape closes it with focus back on the link.
    await app.click('Diabetic ketoacidosis and potassium');
    await app.waitUntilPage(`return document.querySelector('dialog[open] #sheet-article-title') !== null;`);
    await app.press('\uE00C');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') === null;`);
    expect(await focused(app)).toBe('Diabetic ketoacidosis and potassium');
    expect(library.questionCount).toBe(4);
    expect(findings, describeFindings(findings)).toEqual([]);
  });
});
