// axe-core, the accessibility engine, run inside the real webview: its script is handed
// to the page through WebDriver and asked about the document as it is drawn.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import type { App } from './app.ts';
import { SETTLED } from './page-scripts.ts';
import { waitUntil } from './proc.ts';

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/** What the checks hold against: findings of these impacts fail. */
export const BLOCKING_IMPACTS = ['serious', 'critical'];

export interface Finding {
  screen: string;
  rule: string;
  impact: string;
  /** CSS selector of each failing element. */
  targets: string[];
  /** axe's summary of how to fix the first failing element. */
  summary: string;
}

const RUN_AXE = String.raw`
const done = arguments[arguments.length - 1];
const blocking = arguments[0];
window.axe
  .run(document, { resultTypes: ['violations'] })
  .then((result) =>
    done(
      result.violations
        .filter((v) => blocking.includes(v.impact))
        .map((v) => ({
          rule: v.id,
          impact: v.impact,
          targets: v.nodes.map((n) => n.target.join(' ')),
          summary: (v.nodes[0] && v.nodes[0].failureSummary) || v.help,
        })),
    ),
  )
  .catch((error) => done({ failure: String((error && error.stack) || error) }));
`;

/** Runs axe on the page once its animations have ended; returns the serious and critical findings. */
export async function axeFindings(app: App, screen: string): Promise<Finding[]> {
  await waitUntil(() => app.run<boolean>(SETTLED), { timeoutMs: 5000, describe: () => '' }).catch(() => undefined);
  // Each document needs its own copy; a new one appears with every reload.
  if (!(await app.run<boolean>('return typeof window.axe === "object";'))) {
    await app.run(`${AXE_SOURCE};\nreturn true;`);
  }
  const found = await app.session.executeAsyncScript<Omit<Finding, 'screen'>[] | { failure: string }>(RUN_AXE, [
    BLOCKING_IMPACTS,
  ]);
  if (!Array.isArray(found)) throw new Error(`axe failed on ${screen}: ${found.failure}`);
  return found.map((f) => ({ screen, ...f }));
}

export function describeFindings(findings: Finding[]): string {
  return findings
    .map(
      (f) =>
        `${f.screen}: ${f.rule} (${f.impact})\n  on ${f.targets.join('\n     ')}\n  ${f.summary.replace(/\n/g, '\n  ')}`,
    )
    .join('\n\n');
}
