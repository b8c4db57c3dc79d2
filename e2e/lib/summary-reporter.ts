// A closing line that reads the same in any log: "e2e: N passed, N failed, N skipped".
import type { Reporter, TestModule } from 'vitest/node';

export default class SummaryReporter implements Reporter {
  private started = Date.now();

  onTestRunStart(): void {
    this.started = Date.now();
  }

  onTestRunEnd(modules: ReadonlyArray<TestModule>, errors: ReadonlyArray<unknown>): void {
    let passed = 0;
    let failed = 0;
    let skipped = 0;
    const failures: string[] = [];
    for (const mod of modules) {
      for (const test of mod.children.allTests()) {
        const state = test.result().state;
        if (state === 'passed') passed++;
        else if (state === 'failed') {
          failed++;
          failures.push(`  ✗ ${mod.moduleId.replace(/^.*\/e2e\//, '')} › ${test.fullName}`);
        } else skipped++;
      }
      // A file that failed to load or whose hooks failed has no failed test to show for it.
      if (mod.state() === 'failed' && ![...mod.children.allTests()].some((t) => t.result().state === 'failed')) {
        failed++;
        failures.push(`  ✗ ${mod.moduleId.replace(/^.*\/e2e\//, '')} (the file itself failed)`);
      }
    }
    const seconds = ((Date.now() - this.started) / 1000).toFixed(1);
    const lines = ['', `End-to-end suite finished in ${seconds} s.`];
    if (failures.length > 0) lines.push('Failed:', ...failures);
    if (errors.length > 0) lines.push(`${errors.length} error(s) outside tests (see above).`);
    lines.push(`e2e: ${passed} passed, ${failed + errors.length} failed, ${skipped} skipped`);
    console.log(lines.join('\n'));
  }
}
