// The test screen's tools against the real reference service: the question's own id,
// the lab values searched, the calculator typed at, the list of keys, and a highlight
// that is stored on the service and seen again in review after a restart.
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { currentQuestion, readBank } from '../lib/study.ts';

const bank = readBank('tarnwick-step-2');
const QBANK = '/qbank/tarnwick-step-2';

async function testOfStep2(app: App, service: ReferenceService, mode: 'tutor' | 'timed') {
  const token = (await storedSession(app))!.accessToken as string;
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const qbank = catalog.json.qbanks.find((q: { slug: string }) => q.slug === 'tarnwick-step-2');
  expect((await service.api('POST', `/api/downloads/qbanks/${qbank.id}`, undefined, token)).status).toBe(200);
  const created = await service.api(
    'POST',
    '/api/qbanks/tarnwick-step-2/tests',
    { mode, pool: 'all', subjects: [], systems: [], count: 3 },
    token,
  );
  expect(created.status).toBe(201);
  return { token, id: created.json.id as string };
}

/** The open tool ("labs", "calculator", "keys") or null, and whether focus is inside it. */
const openTool = (app: App) =>
  app.run<{ tool: string | null; focusInside: boolean }>(`
    const panel = document.querySelector('[role=dialog][data-tool]');
    return { tool: panel ? panel.dataset.tool : null, focusInside: !!panel && panel.contains(document.activeElement) };`);

/** Whether the open tool and the question's stem overlap on screen. */
const toolCoversStem = (app: App) =>
  app.run<boolean>(`
    const a = document.querySelector('[role=dialog][data-tool]').getBoundingClientRect();
    const b = document.querySelector('[data-stem]').getBoundingClientRect();
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;`);

/** Selects characters [start, end) of the stem's text, across any marks drawn in it. */
const selectInStem = (app: App, start: number, end: number) =>
  app.run<string>(
    `const walker = document.createTreeWalker(document.querySelector('[data-stem]'), NodeFilter.SHOW_TEXT);
     const at = (offset) => {
       let seen = 0;
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         if (offset <= seen + node.data.length) return [node, offset - seen];
         seen += node.data.length;
       }
     };
     const range = document.createRange();
     range.setStart(...at(arguments[0]));
     walker.currentNode = walker.root;
     range.setEnd(...at(arguments[1]));
     const selection = getSelection();
     selection.removeAllRanges();
     selection.addRange(range);
     return selection.toString();`,
    start,
    end,
  );

const marks = (app: App) =>
  app.run<string[]>(`return [...document.querySelectorAll('[data-stem] mark')].map((m) => m.textContent);`);

describe.skipIf(!ReferenceService.available())('the test screen’s tools', () => {
  test('question id, lab values, calculator and keys, each by its key', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const { id } = await testOfStep2(app, service, 'timed');
    await app.open(`${QBANK}/test/${id}?n=1`);
    await app.waitForText('Question 1 of 3');
    const { question } = await currentQuestion(app, bank);
    expect(await app.run<string>(`return document.querySelector('[data-question-id]').textContent;`)).toBe(question.id);
    await app.click(`Copy question ID ${question.id}`);
    await app.waitUntilPage(`return /Copied|Select it to copy/.test(document.body.innerText);`);

    // L: the lab values, focus in the search field, the stem still in view beside it.
    await app.press('l');
    await expect.poll(() => openTool(app)).toEqual({ tool: 'labs', focusInside: true });
    expect(await app.run<string>(`return document.activeElement.type;`)).toBe('search');
    await app.type('Search lab values', 'potassium');
    await app.waitUntilPage(`return document.querySelectorAll('[data-lab]').length === 1;`);
    const row = await app.run<string>(`return document.querySelector('[data-lab]').innerText;`);
    expect(row).toContain('Potassium');
    expect(row).toContain('3.5–5.0 mEq/L');
    expect(row).toContain('3.5–5.0 mmol/L');
    await app.resize(900, 640);
    expect(await toolCoversStem(app)).toBe(false);
    await app.screenshot('qbank-tools/timed-lab-values-900x640');
    await app.resize(600, 640);
    // A sheet along the bottom of a narrow window.
    expect(
      await app.run<boolean>(
        `const r = document.querySelector('[role=dialog][data-tool]').getBoundingClientRect();
         return r.left === 0 && Math.abs(r.bottom - innerHeight) < 2 && r.width === innerWidth;`,
      ),
    ).toBe(true);
    await app.screenshot('qbank-tools/timed-lab-values-600x640');
    await app.resize(900, 640);

    // Escape closes it and gives focus back; L typed in the search did not.
    await app.press('\uE00C');
    await expect.poll(() => openTool(app)).toEqual({ tool: null, focusInside: false });

    // K: the calculator, typed at.
    await app.press('k');
    await expect.poll(() => openTool(app)).toEqual({ tool: 'calculator', focusInside: true });
    for (const key of ['1', '2', '*', '3', '+', '4', '\uE007']) await app.press(key);
    await app.waitUntilPage(`return document.querySelector('[data-display]').textContent === '40';`);
    await app.screenshot('qbank-tools/calculator-900x640');
    await app.resize(600, 640);
    await app.screenshot('qbank-tools/calculator-600x640');
    await app.resize(900, 640);
    // Digits typed into the calculator chose no option.
    expect(await app.run<number>(`return document.querySelectorAll('[role=radiogroup] input:checked').length;`)).toBe(
      0,
    );

    // ?: every key, the tools' own among them; opening it replaces the calculator.
    await app.press('?');
    await expect.poll(() => openTool(app)).toEqual({ tool: 'keys', focusInside: true });
    const keys = await app.text();
    for (const line of [
      'Choose an option',
      'Open or close the lab values',
      'Open or close the calculator',
      'Highlight the text selected in the question',
      'Close the open tool',
    ]) {
      expect(keys).toContain(line);
    }
    await app.press('?');
    await expect.poll(() => openTool(app)).toEqual({ tool: null, focusInside: false });
  });

  test('a highlight made is stored, and seen in review after a restart', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const { id, token } = await testOfStep2(app, service, 'tutor');
    await app.open(`${QBANK}/test/${id}?n=1`);
    await app.waitForText('Question 1 of 3');
    await currentQuestion(app, bank);

    // H on a selection highlights it.
    const first = await selectInStem(app, 2, 14);
    await app.press('h');
    await app.waitUntilPage(`return document.querySelectorAll('[data-stem] mark').length === 1;`);
    expect(await marks(app)).toEqual([first]);
    const stored = async () => (await service.api('GET', `/api/tests/${id}/items/1`, undefined, token)).json.highlights;
    await expect.poll(stored).toEqual([{ start: 2, end: 14 }]);

    // With the highlighter on, a selection made with the mouse is highlighted as it ends.
    await app.click('Highlighter');
    const second = await selectInStem(app, 20, 30);
    await app.run(`document.querySelector('[data-stem]').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));`);
    await expect.poll(() => marks(app)).toEqual([first, second]);
    await expect.poll(stored).toEqual([
      { start: 2, end: 14 },
      { start: 20, end: 30 },
    ]);
    for (const width of [900, 600]) {
      await app.resize(width, 640);
      await app.screenshot(`qbank-tools/highlighted-stem-${width}x640`);
    }
    await app.resize(900, 640);

    // A click on a highlight takes it away.
    await app.run(`document.querySelector('[data-stem] mark').click();`);
    await expect.poll(() => marks(app)).toEqual([second]);
    await expect.poll(stored).toEqual([{ start: 20, end: 30 }]);

    expect((await service.api('POST', `/api/tests/${id}/end`, undefined, token)).status).toBe(200);
    const next = await app.restart();
    await next.waitForPath('/dashboard');
    await next.open(`${QBANK}/test/${id}/review?n=1`);
    await next.waitForText('Review: question 1 of 3');
    await next.waitUntilPage(`return document.querySelectorAll('[data-stem] mark').length === 1;`);
    expect(await marks(next)).toEqual([second]);
  });
});
