import { defineConfig } from 'vitest/config';

// Each test drives a whole WebKit process tree on a 2-core machine: one file at
// a time, one test at a time, with limits generous enough for a cold start.
export default defineConfig({
  test: {
    include: ['tests/**/*.test.ts'],
    globalSetup: ['./lib/global-setup.ts'],
    setupFiles: ['./lib/per-file.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    sequence: { concurrent: false },
    testTimeout: 120_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
    reporters: ['default', './lib/summary-reporter.ts'],
  },
});
