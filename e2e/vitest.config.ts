import { defineConfig } from 'vitest/config';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

// Files run in name order, always the same. Connections the reference service
// closes itself linger in TIME_WAIT and can hold its port for up to a minute;
// files that use the real service sort last.
class ByName extends BaseSequencer {
  override async sort(files: TestSpecification[]): Promise<TestSpecification[]> {
    return [...files].sort((a, b) => a.moduleId.localeCompare(b.moduleId));
  }
}

// Each test drives a whole WebKit process tree on a 2-core machine: one file at
// a time, one test at a time, with limits generous enough for a cold start.
export default defineConfig({
  test: {
    include: ['tests/**/*.test.ts'],
    globalSetup: ['./lib/global-setup.ts'],
    setupFiles: ['./lib/per-file.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    sequence: { concurrent: false, sequencer: ByName },
    testTimeout: 120_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
    reporters: ['default', './lib/summary-reporter.ts'],
  },
});
