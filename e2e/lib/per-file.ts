// After each test file: nothing the harness started for it may still run.
// Naming the file here points at the test that leaked, which a sweep at the
// very end of the run could not.
import { afterAll, inject } from 'vitest';
import { RUN_VAR, describeProcesses, endProcesses, processesWithEnv } from './proc.ts';

afterAll(async () => {
  const xvfb = inject('xvfbPid');
  const left = processesWithEnv(RUN_VAR, inject('runTag')).filter((p) => p.pid !== xvfb);
  if (left.length > 0) {
    await endProcesses(left);
    throw new Error(
      `Processes started by this file's tests were still running after them, and the harness ended them: ${describeProcesses(left)}`,
    );
  }
});
