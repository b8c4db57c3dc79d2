// A question that shows an image, against the real reference service: the learner builds
// a test that holds it, sees the rhythm strip itself (fetched with the session, drawn
// from the bank's stored bytes) with its description as alternative text, answers, and
// finds the strip still there with the explanation's own annotated copy beneath it; each
// fits the column at the window's width and at 600 px.
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { readBank } from '../lib/study.ts';

const STRIP = 'figures/s3-006-lead-ii.png';
const question = readBank('tarnwick-step-3').find((q) => q.id === 's3-006')!;
const alt = /!\[([^\]]+)\]\(figures\/s3-006-lead-ii\.png\)/.exec(question.stem)![1];
const annotatedAlt = /!\[([^\]]+)\]\(figures\/s3-006-lead-ii-annotated\.png\)/.exec(question.explanation)![1];

interface Shown {
  alt: string;
  complete: boolean;
  naturalWidth: number;
  width: number;
  column: number;
  src: string;
}

const shownImages = (app: App) =>
  app.run<Shown[]>(`return [...document.querySelectorAll('article .md img')].map((img) => ({
    alt: img.alt, complete: img.complete, naturalWidth: img.naturalWidth,
    width: img.getBoundingClientRect().width,
    column: img.parentElement.closest('.md').getBoundingClientRect().width,
    src: img.getAttribute('src'),
  }));`);

describe.skipIf(!ReferenceService.available())('question images', () => {
  test('a question with a rhythm strip shows the strip, described, at 900 and 600 px', async ({ app, service }) => {
    await signInNewAccount(app, service);
    const token = (await storedSession(app))!.accessToken as string;
    const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
    const step3 = catalog.json.qbanks.find((q: { slug: string }) => q.slug === 'tarnwick-step-3');
    expect((await service.api('POST', `/api/downloads/qbanks/${step3.id}`, undefined, token)).status).toBe(200);

    // The service gives the image to the owner only, byte for byte as a PNG.
    const direct = await service.api('GET', `/api/qbanks/tarnwick-step-3/images/${STRIP}`, undefined, token);
    expect(direct.status).toBe(200);
    expect((await service.api('GET', `/api/qbanks/tarnwick-step-3/images/${STRIP}`)).status).toBe(401);

    // Emergency medicine and cardiovascular: two questions, the strip's among them.
    await app.open('/qbank/tarnwick-step-3');
    await app.waitForText('Create a test');
    await app.clickText('Emergency medicine');
    await app.clickText('Cardiovascular');
    await app.fill('Number of questions', '2');
    await app.click('Create test');
    await app.waitForText('Question 1 of 2');
    const onFirst = await app.run<boolean>(
      `return document.querySelector('article')?.textContent.includes('dizzy and confused');`,
    );
    if (!onFirst) {
      await app.press('\uE014'); // arrow right: the next question
      await app.waitForText('Question 2 of 2');
    }
    await app.waitForText('dizzy and confused');
    await app.waitUntilPage(
      `const img = document.querySelector('article .md img'); return !!img && img.complete && img.naturalWidth > 0;`,
    );
    const [strip] = await shownImages(app);
    expect(strip.alt).toBe(alt);
    expect(strip.naturalWidth).toBe(900);
    expect(strip.src).toMatch(/^blob:/);
    expect(await app.text()).not.toContain('Image not available');

    const shoot = async (name: string) => {
      for (const width of [900, 600]) {
        await app.resize(width, 640);
        await app.run(`document.querySelector('article .md img').scrollIntoView({ block: 'center' });`);
        await app.screenshot(`qbank-images/${name}-${width}x640`);
        for (const shown of await shownImages(app)) {
          expect(shown.width, `${name} at ${width}: ${shown.alt}`).toBeLessThanOrEqual(shown.column + 0.5);
          expect(shown.width, `${name} at ${width}: ${shown.alt}`).toBeGreaterThan(0);
        }
        expect(await app.run('return document.documentElement.scrollWidth <= window.innerWidth;')).toBe(true);
      }
      await app.resize(900, 640);
    };
    await shoot('question');

    // Answering keeps the strip and adds the explanation that reads it, with its annotated copy.
    await app.press(question.answer.toLowerCase());
    await app.press('\uE007');
    await app.waitForText(`Correct — the answer is ${question.answer}.`);
    await app.waitForText('300 ÷ 8⅓ ≈ 36/min');
    await app.waitUntilPage(
      `const imgs = [...document.querySelectorAll('article .md img')];
       return imgs.length === 2 && imgs.every((img) => img.complete && img.naturalWidth > 0);`,
    );
    const answered = await shownImages(app);
    expect(answered.map((s) => [s.alt, s.naturalWidth])).toEqual([
      [alt, 900],
      [annotatedAlt, 900],
    ]);
    expect(answered.every((s) => /^blob:/.test(s.src))).toBe(true);
    await shoot('answered');
  });
});
