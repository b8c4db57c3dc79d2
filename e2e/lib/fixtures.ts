// The test API: `test` with fixtures that start what a test asks for and end
// all of it afterwards, pass or fail.
//   app      one run of the app with a fresh data directory
//   launch   start (more) runs, e.g. a second device with its own data
//   stub     the scriptable stand-in service on the test build's service address
//   service  the real reference service there, with a fresh database
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, test as base, inject, type TestContext } from 'vitest';
import { App, AppExitedError, type LaunchOptions } from './app.ts';
import { ARTIFACTS_DIR } from './paths.ts';
import { ReferenceService } from './service.ts';
import { StubService } from './stub.ts';

export { expect, describe } from 'vitest';
export { reply, sampleUser, loginResult, PROXY_502_PAGE } from './stub.ts';

type LaunchOverrides = Omit<LaunchOptions, 'runTag' | 'display' | 'registry' | 'shotName'>;

interface Fixtures {
  launch: (options?: LaunchOverrides) => Promise<App>;
  app: App;
  stub: StubService;
  service: ReferenceService;
}

const slug = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .slice(0, 80)
    .replace(/^-+|-+$/g, '');

/** e2e/artifacts/<file>/<describe…>/<test>, for the screenshot and log of a test. */
export function artifactBase(task: TestContext['task']): string {
  const parts: string[] = [];
  for (let s: { name: string; suite?: unknown } | undefined = task; s; s = s.suite as typeof s) {
    if (s.name && s !== task.file) parts.unshift(slug(s.name) || 'test');
  }
  return path.join(path.basename(task.file.name).replace(/\.test\.ts$/, ''), ...parts);
}

export const test = base.extend<Fixtures>({
  launch: async ({ task }, use) => {
    const registry: App[] = [];
    const base = artifactBase(task);
    // One picture per data directory, so a second device gets its own; a restart overwrites.
    const homes: string[] = [];
    const shotFor = (app: App) => {
      let i = homes.indexOf(app.dataHome);
      if (i < 0) i = homes.push(app.dataHome) - 1;
      return i === 0 ? base : `${base}-device-${i + 1}`;
    };
    const launch = async (options: LaunchOverrides = {}) => {
      const app = await App.launch({
        runTag: inject('runTag'),
        display: inject('display'),
        registry,
        ...options,
      });
      app.shotName = shotFor(app);
      return app;
    };
    const problems: string[] = [];
    try {
      await use(launch);
    } finally {
      for (const app of registry) {
        if (app.running && !app.isClosing) {
          await app.screenshot(app.shotName!).catch((err) => {
            problems.push(`Could not save the last screenshot: ${(err as Error).message}`);
          });
        }
        if (app.endedUnnoticed) problems.push(app.describeUnexpectedExit('during the test'));
        await app.dispose().catch((err) => problems.push((err as Error).message));
        const logFile = path.join(ARTIFACTS_DIR, `${app.shotName}.log`);
        fs.mkdirSync(path.dirname(logFile), { recursive: true });
        fs.writeFileSync(logFile, app.log());
      }
      for (const app of registry) app.removeFiles();
    }
    if (problems.length > 0) throw new AppExitedError(problems.join('\n'));
  },

  app: async ({ launch }, use) => {
    await use(await launch());
  },

  stub: async ({}, use) => {
    const stub = await StubService.start();
    try {
      await use(stub);
    } finally {
      await stub.stop();
    }
  },

  service: async ({}, use) => {
    const service = await ReferenceService.start({ runTag: inject('runTag') });
    try {
      await use(service);
    } finally {
      await service.stop();
    }
  },
});

/**
 * One app run shared by the tests of a file, for checks that only read and
 * would otherwise pay a start per test. Each test still leaves a screenshot.
 */
export function appForThisFile(options: () => LaunchOverrides = () => ({})): () => App {
  let app: App | undefined;
  let failure: Error | undefined;
  beforeAll(async () => {
    try {
      app = await App.launch({ runTag: inject('runTag'), display: inject('display'), ...options() });
    } catch (err) {
      failure = err as Error;
      throw err;
    }
  });
  afterEach(async ({ task }) => {
    if (!app) return;
    const base = artifactBase(task);
    if (app.running) await app.screenshot(base);
    fs.mkdirSync(path.dirname(path.join(ARTIFACTS_DIR, base)), { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS_DIR, `${base}.log`), app.log());
  });
  afterAll(async () => {
    if (!app) return;
    const unnoticed = app.endedUnnoticed ? app.describeUnexpectedExit('during the tests') : undefined;
    await app.dispose();
    app.removeFiles();
    if (unnoticed) throw new AppExitedError(unnoticed);
  });
  return () => {
    if (!app) throw failure ?? new Error('The shared app has not started');
    return app;
  };
}
