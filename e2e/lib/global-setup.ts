// Runs once around the whole suite: one display for every test, and a final
// sweep for anything the harness started that is still running.
import fs from 'node:fs';
import type { TestProject } from 'vitest/node';
import { ARTIFACTS_DIR, SERVICE_HOST, SERVICE_PORT } from './paths.ts';
import { RUN_VAR, describeProcesses, endProcesses, isListening, processesWithEnv, type Tracked } from './proc.ts';
import { startXvfb } from './xvfb.ts';

declare module 'vitest' {
  export interface ProvidedContext {
    display: string;
    runTag: string;
    /** The run's own Xvfb, 0 when the environment had a display. */
    xvfbPid: number;
  }
}

export default async function setup(project: TestProject) {
  const runTag = `run-${process.pid}-${Date.now()}`;

  const strays = processesWithEnv(RUN_VAR);
  if (strays.length > 0) {
    // Possibly another run in progress: report, never touch.
    console.warn(`e2e: processes from another end-to-end run are still running: ${describeProcesses(strays)}`);
  }
  if (await isListening(SERVICE_HOST, SERVICE_PORT)) {
    throw new Error(
      `Something already listens on ${SERVICE_HOST}:${SERVICE_PORT}, the test build's service address; ` +
        'the tests start their own service there. Stop that process and run again.',
    );
  }

  // The pictures and logs of this run only.
  fs.rmSync(ARTIFACTS_DIR, { recursive: true, force: true });
  fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });

  let xvfb: Tracked | undefined;
  let display = process.env.DISPLAY ?? '';
  if (!display) {
    const started = await startXvfb(runTag);
    xvfb = started.server;
    display = started.display;
  }
  project.provide('display', display);
  project.provide('runTag', runTag);
  project.provide('xvfbPid', xvfb?.pid ?? 0);

  return async () => {
    await xvfb?.stop();
    const left = processesWithEnv(RUN_VAR, runTag);
    if (left.length > 0) {
      await endProcesses(left);
      // Vitest reports an error thrown here but still exits 0; make the run fail.
      process.exitCode = 1;
      throw new Error(`Leftover processes after the end-to-end run, ended by the harness: ${describeProcesses(left)}`);
    }
  };
}
