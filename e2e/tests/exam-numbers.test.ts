// Numbers that tell the truth, against the real reference service: the builder's exact
// count for a subject and a system together, the results ring as an arc of the score,
// the peers' answer-share bars that stay visible on right and wrong rows, and the
// window's zoom, kept by the host across a restart.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { E2E_DIR } from '../lib/paths.ts';
import { readBank } from '../lib/study.ts';

const SLUG = 'tarnwick-step-1';
const QBANK = `/qbank/${SLUG}`;
const bank = readBank(SLUG);

async function addBankByApi(app: App, service: ReferenceService): Promise<string> {
  const token = (await storedSession(app))!.accessToken as string;
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === SLUG);
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
  return token;
}

/** An ended tutor test of five questions, the first `right` of them answered right, the rest wrong. */
async function endedTest(service: ReferenceService, token: string, right: number): Promise<string> {
  const created = await service.api(
    'POST',
    `/api/qbanks/${SLUG}/tests`,
    { mode: 'tutor', pool: 'all', subjects: [], systems: [], count: 5 },
    token,
  );
  expect(created.status).toBe(201);
  const id = created.json.id as string;
  for (let n = 1; n <= 5; n++) {
    const item = await service.api('GET', `/api/tests/${id}/items/${n}`, undefined, token);
    const question = bank.find((q) => q.stem === item.json.stem);
    expect(question, `item ${n} is a question of the bank`).toBeDefined();
    const key = question!.answer;
    const wrong = ['A', 'B', 'C', 'D', 'E'].find(
      (l) => l !== key && item.json.options.some((o: { letter: string }) => o.letter === l),
    )!;
    const answered = await service.api(
      'POST',
      `/api/tests/${id}/items/${n}/answer`,
      { choice: n <= right ? key : wrong },
      token,
    );
    expect(answered.status).toBe(200);
  }
  expect((await service.api('POST', `/api/tests/${id}/end`, undefined, token)).status).toBe(200);
  return id;
}

/** The page's width in CSS pixels: the window's width divided by the zoom. */
const cssWidth = (app: App) => app.run<number>('return document.documentElement.clientWidth;');

/** Presses Control with another key on the X display, where the host's window sees it. */
async function pressWithControl(app: App, keysym: string): Promise<void> {
  const rect = await app.windowRect();
  const x = Math.round(rect.x + rect.width / 2);
  const y = Math.round(rect.y + rect.height / 2);
  execFileSync(path.join(E2E_DIR, 'bin', 'x-chord.py'), [String(x), String(y), 'Control_L', keysym], {
    env: { ...process.env, DISPLAY: app.options.display },
  });
}

// Colours as the webview paints them: each ancestor's fill laid over the one below, then
// the contrast of a bar against the row under it (WCAG's relative luminance).
const SHARE_CONTRASTS = `
  // Laid through color-mix in sRGB, every colour syntax comes back as sRGB numbers.
  const probe = document.createElement('div');
  document.body.append(probe);
  const rgba = (css) => {
    probe.style.backgroundColor = 'color-mix(in srgb, ' + css + ' 100%, transparent)';
    const value = getComputedStyle(probe).backgroundColor;
    const n = (value.match(/-?[\\d.]+(?:e-?\\d+)?/g) || []).map(Number);
    if (value.startsWith('color(srgb')) return [n[0] * 255, n[1] * 255, n[2] * 255, n[3] ?? 1];
    if (value.startsWith('rgb')) return [n[0], n[1], n[2], n[3] ?? 1];
    throw new Error('unread colour ' + value + ' of ' + css);
  };
  const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3])).concat(1);
  const painted = (el) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.push(getComputedStyle(e).backgroundColor);
    return chain.reverse().reduce((below, css) => over(rgba(css), below), [255, 255, 255, 1]);
  };
  const lum = ([r, g, b]) => {
    const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const contrast = (x, y) => { const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p); return (a + 0.05) / (b + 0.05); };
  const rows = [...document.querySelectorAll('[role=radiogroup] label')].map((row) => {
    const bar = row.querySelector('.share-bar');
    const fill = painted(row);
    const text = row.textContent;
    return {
      row: text.includes('Correct answer') ? 'right' : text.includes('Your answer') ? 'wrong' : 'other',
      bar: bar ? contrast(over(rgba(getComputedStyle(bar).backgroundColor), fill), fill) : 0,
      badge: rgba(getComputedStyle(row.querySelector('[aria-hidden=true].rounded-full')).backgroundColor),
    };
  });
  probe.remove();
  return rows;`;

describe.skipIf(!ReferenceService.available())('numbers that tell the truth', () => {
  test('Pathology with Cardiovascular gives the exact count, and a test of that size', async ({ app, service }) => {
    const exact = bank.filter((q) => q.subject === 'pathology' && q.system === 'cardiovascular').length;
    // The bank is chosen so that the sums per subject and per system both overstate it.
    expect(bank.filter((q) => q.subject === 'pathology').length).toBeGreaterThan(exact);
    expect(bank.filter((q) => q.system === 'cardiovascular').length).toBeGreaterThan(exact);

    await signInNewAccount(app, service);
    await addBankByApi(app, service);
    await app.open(QBANK);
    await app.waitForText('Create a test');
    await app.clickText('Pathology');
    await app.clickText('Cardiovascular');
    await app.waitForText(`${exact} question${exact === 1 ? '' : 's'} available`);

    // Asked for more than there is: the builder says what it will make, and makes it.
    await app.fill('Number of questions', '40');
    await app.waitForText(`the test will have ${exact}.`);
    const showLine = `document.getElementById('test-size-note').scrollIntoView({ block: 'center' });`;
    await app.run(showLine);
    await app.screenshot('exam-numbers/builder-size-line-900');
    await app.resize(600, 640);
    await app.run(showLine);
    await app.screenshot('exam-numbers/builder-size-line-600');
    // Outside 1–40: held back, and the reason is on screen.
    await app.fill('Number of questions', '41');
    await app.waitForText('A test has 1 to 40 questions.');
    expect(
      await app.run<boolean>(
        `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Create test').disabled;`,
      ),
    ).toBe(true);
    await app.fill('Number of questions', '40');
    await app.click('Create test');
    await app.waitForText(`Question 1 of ${exact}`);
  });

  test('the results ring is an arc of the score; share bars show on right and wrong rows', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const token = await addBankByApi(app, service);
    for (const [right, percent] of [
      [0, '0%'],
      [3, '60%'],
      [5, '100%'],
    ] as const) {
      const id = await endedTest(service, token, right);
      for (const width of [900, 600]) {
        await app.resize(width, 640);
        await app.open(`${QBANK}/test/${id}/results`);
        await app.waitForText('Review every question');
        const arc = await app.run<{ text: string; share: string; dash: string | null }>(`
          const ring = document.querySelector('[data-score-share]');
          return {
            text: ring.textContent.replace(/\\s+/g, ' ').trim(),
            share: ring.dataset.scoreShare,
            dash: ring.querySelector('.score-arc')?.getAttribute('stroke-dasharray') ?? null,
          };`);
        expect(arc).toEqual({
          text: `${percent} correct`,
          share: String(right / 5),
          dash: right === 0 ? null : `${(right / 5) * 100} 100`,
        });
        await app.screenshot(`exam-numbers/results-${percent.replace('%', '')}-${width}`);
      }
      if (right !== 3) continue;

      // In review, on an item answered wrong: every row's bar stands out from its fill.
      await app.resize(900, 640);
      await app.open(`${QBANK}/test/${id}/review?n=5`);
      await app.waitForText('Your answer');
      const rows = await app.run<{ row: string; bar: number; badge: number[] }[]>(SHARE_CONTRASTS);
      expect(rows.map((r) => r.row).sort()).toEqual(['other', 'other', 'other', 'right', 'wrong']);
      for (const r of rows) expect(r.bar, `the share bar of a ${r.row} row`).toBeGreaterThanOrEqual(3);
      // The wrong choice's badge is red like its row, not the QBank's accent.
      const [red, green, blue] = rows.find((r) => r.row === 'wrong')!.badge;
      expect(red).toBeGreaterThan(Math.max(green, blue) * 1.5);
      await app.screenshot('exam-numbers/review-wrong-shares');
    }
  });

  test('Ctrl + + zooms the whole window and the zoom holds after a restart', async ({ app, service }) => {
    await signInNewAccount(app, service);
    await app.waitForPath('/dashboard');
    const plain = await cssWidth(app);
    await pressWithControl(app, 'equal');
    await app.waitUntilPage(`return document.documentElement.clientWidth < ${plain};`);
    const zoomed = await cssWidth(app);
    expect(zoomed / plain).toBeCloseTo(1 / 1.1, 1);

    const next = await app.restart();
    await next.waitForPath('/dashboard');
    await next.waitUntilPage(`return document.documentElement.clientWidth === ${zoomed};`);
    await next.screenshot('exam-numbers/zoomed-after-restart');

    // Ctrl + 0 takes it back to 100 %, and that is kept too.
    await pressWithControl(next, '0');
    await next.waitUntilPage(`return document.documentElement.clientWidth === ${plain};`);
    await pressWithControl(next, 'minus');
    await next.waitUntilPage(`return document.documentElement.clientWidth > ${plain};`);
  });
});
