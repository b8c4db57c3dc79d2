// The Medical library against the real reference service and the sample Step 2 bank:
// a search for "potassium", an article opened from it and read through its contents,
// "Questions on this topic" building a tutor test, and a link in an explanation that
// opens its article over the test and gives the same question back with its choice.
import fs from 'node:fs';
import path from 'node:path';
import type { App } from '../lib/app.ts';
import { describe, expect, test } from '../lib/fixtures.ts';
import { focused } from '../lib/library.ts';
import { ROOT } from '../lib/paths.ts';
import { signInNewAccount, storedSession } from '../lib/people.ts';
import { ReferenceService } from '../lib/service.ts';
import { currentQuestion, readBank } from '../lib/study.ts';

interface BankArticle {
  id: string;
  title: string;
  body: string;
}

const SLUG = 'tarnwick-step-2';
const bank = readBank(SLUG);
const articles: BankArticle[] =
  JSON.parse(fs.readFileSync(path.join(ROOT, 'service', 'content', 'qbanks', `${SLUG}.json`), 'utf8')).articles ?? [];
const slugOf = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');

async function addStep2(app: App, service: ReferenceService): Promise<void> {
  const token = (await storedSession(app))!.accessToken as string;
  const catalog = await service.api('GET', '/api/catalog/qbanks', undefined, token);
  const item = catalog.json.qbanks.find((q: { slug: string }) => q.slug === SLUG);
  expect((await service.api('POST', `/api/downloads/qbanks/${item.id}`, undefined, token)).status).toBe(200);
}

// Until the sample bank carries its library, there is nothing here to read.
describe.skipIf(!ReferenceService.available() || articles.length === 0)('the Medical library', () => {
  test('search, an article and its contents, a test on its topic, and an article over that test', async ({
    app,
    service,
  }) => {
    await signInNewAccount(app, service);
    await addStep2(app, service);

    await app.open(`/qbank/${SLUG}?section=library`);
    await app.waitForText(articles[0].title);
    await app.fill('Search the library', 'potassium');
    await app.press('\uE007');
    await app.waitUntilPage(`return /match(es)? “potassium”/.test(document.body.innerText);`);
    const marks = await app.run<string[]>(
      `return [...document.querySelectorAll('.search-hit mark')].map((m) => m.textContent);`,
    );
    expect(marks.length).toBeGreaterThan(0);
    for (const mark of marks) expect(mark.toLowerCase()).toMatch(/^potassium/);

    // The article on potassium, read through its contents.
    const article =
      articles.find((a) => /potassium/i.test(a.title)) ?? articles.find((a) => /potassium/i.test(a.body))!;
    const hits = await app.run<string[]>(
      `return [...document.querySelectorAll('.search-hit')].map((a) => a.querySelector('span').textContent);`,
    );
    expect(hits).toContain(article.title);
    await app.clickText(article.title);
    await app.waitUntilPage(`return /Questions on this topic \\(\\d+\\)/.test(document.body.innerText);`);
    const headings = [...article.body.matchAll(/^## (.+)$/gm)].map((m) => m[1].trim());
    expect(headings.length).toBeGreaterThan(1);
    const second = headings[1];
    await app.run(
      `[...document.querySelectorAll('nav[aria-label="Contents"] a')].find((a) => a.textContent.trim() === arguments[0]).click();`,
      second.replace(/[*_`]/g, ''),
    );
    await app.waitUntilPage(`return document.activeElement?.id === arguments[0];`, undefined, `h-${slugOf(second)}`);
    expect(
      await app.run<boolean>(
        `const r = document.activeElement.getBoundingClientRect(); return r.top >= -1 && r.top < window.innerHeight;`,
      ),
    ).toBe(true);

    // "Questions on this topic" builds a tutor test of the questions that link to it.
    const button = await app.run<string>(
      `return [...document.querySelectorAll('button')].map((b) => b.textContent.trim()).find((t) => t.startsWith('Questions on this topic'));`,
    );
    const count = Number(/\((\d+)\)/.exec(button)![1]);
    expect(count).toBeGreaterThan(0);
    await app.click(button);
    await app.waitForText(`Question 1 of ${Math.min(count, 40)}`);
    const testPath = await app.path();

    // Answered, the explanation and "Read more" lead to articles; one opens over the test.
    const { wrong } = await currentQuestion(app, bank);
    await app.press(wrong.toLowerCase());
    await app.press('\uE007');
    await app.waitUntilPage(`return document.querySelector('a.article-link') !== null;`);
    const link = await app.run<{ text: string; heading: string | null }>(
      `const a = document.querySelector('.md a.article-link') || document.querySelector('a.article-link');
       const hash = new URL(a.href).hash;
       return { text: a.textContent.trim(), heading: hash ? hash.slice(1) : null };`,
    );
    await app.click(link.text);
    await app.waitUntilPage(`return document.querySelector('dialog[open] #sheet-article-title') !== null;`);
    if (link.heading) {
      await app.waitUntilPage(
        `return document.querySelector('dialog[open]')?.contains(document.activeElement) && document.activeElement.id === arguments[0];`,
        undefined,
        link.heading,
      );
    }
    await app.press('\uE00C');
    await app.waitUntilPage(`return document.querySelector('dialog[open]') === null;`);
    expect(await app.path()).toBe(testPath);
    expect(await focused(app)).toBe(link.text);
    expect(await app.run(`return document.querySelector('[role=radiogroup] input:checked')?.value ?? null;`)).toBe(
      wrong,
    );
    expect(await app.text()).toContain(`Question 1 of ${Math.min(count, 40)}`);
  });
});
