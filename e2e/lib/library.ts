// A QBank's Medical library as a learner uses it, and a small stand-in of its endpoints
// on the stub (for the looks, before any article content is at hand): three short
// articles, a search by word prefixes, and a test built from one article.
import type { App } from './app.ts';
import { reply, type StubService } from './stub.ts';

export interface FakeArticle {
  id: string;
  title: string;
  subject: string;
  system: string;
  updated: string;
  body: string;
  references: string[];
}

export const ARTICLES: FakeArticle[] = [
  {
    id: 'lib-dka',
    title: 'Diabetic ketoacidosis and potassium',
    subject: 'internal-medicine',
    system: 'endocrine',
    updated: '2026-12-01',
    body: [
      'Diabetic ketoacidosis (DKA) joins hyperglycemia, ketosis and an anion-gap metabolic acidosis. Total-body potassium is low even when the serum level is normal or high.',
      '## Diagnosis',
      'Glucose above 250 mg/dL, pH below 7.30, bicarbonate below 18 mEq/L and ketones in blood or urine.',
      [
        '| Measure | Mild | Moderate | Severe | Reference range | What it changes |',
        '|---|---|---|---|---|---|',
        '| Arterial pH | 7.25–7.30 | 7.00–7.24 | below 7.00 | 7.35–7.45 | Bicarbonate only below 6.9 |',
        '| Bicarbonate (mEq/L) | 15–18 | 10–14 | below 10 | 22–28 | Severity, not treatment |',
        '| Mental state | Alert | Alert or drowsy | Stupor or coma | Alert | Airway and level of care |',
        '| Anion gap (mEq/L) | above 10 | above 12 | above 12 | 3–11 | Closure ends the infusion |',
      ].join('\n'),
      '## Potassium before insulin',
      'Insulin drives potassium into cells. With serum potassium below 3.3 mEq/L, insulin waits while potassium is replaced; between 3.3 and 5.2 mEq/L, each litre of fluid carries 20–30 mEq of potassium.',
      '### Monitoring',
      'Potassium is checked every two hours while the insulin infusion runs.',
      '## Fluids',
      'Isotonic saline first, 1–1.5 L in the first hour, then guided by sodium and volume status. See also [hyperkalemia](article:lib-hyperkalemia#treatment).',
    ].join('\n\n'),
    references: [
      'Umpierrez GE, et al. Hyperglycemic crises in adults with diabetes: a consensus report. Diabetes Care 2024;47:1257–1275.',
      'Joint British Diabetes Societies Inpatient Care Group. The management of diabetic ketoacidosis in adults, 2023.',
    ],
  },
  {
    id: 'lib-hyperkalemia',
    title: 'Hyperkalemia',
    subject: 'internal-medicine',
    system: 'renal-urinary',
    updated: '2026-11-20',
    body: [
      'A serum potassium above 5.0 mEq/L. Pseudohyperkalemia from hemolysis is excluded first.',
      '## ECG changes',
      'Peaked T waves, then a lengthening PR interval, loss of P waves and a widening QRS.',
      '## Treatment',
      'Calcium gluconate steadies the membrane; insulin with glucose and nebulised salbutamol shift potassium into cells; binders, diuretics or dialysis remove it.',
    ].join('\n\n'),
    references: ['KDIGO. Controversies conference on potassium management, 2020.'],
  },
  {
    id: 'lib-acs',
    title: 'Acute coronary syndromes',
    subject: 'internal-medicine',
    system: 'cardiovascular',
    updated: '2026-10-05',
    body: [
      'Unstable angina, NSTEMI and STEMI share a ruptured or eroded plaque.',
      '## Reperfusion',
      'Primary PCI within 120 minutes of first medical contact.',
    ].join('\n\n'),
    references: ['2023 ESC Guidelines for the management of acute coronary syndromes.'],
  },
];

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const words = (s: string) => fold(s).match(/[\p{L}\p{N}]+/gu) ?? [];

function summary(a: FakeArticle) {
  return { id: a.id, title: a.title, subject: a.subject, system: a.system, updated: a.updated };
}

function headings(body: string) {
  return [...body.matchAll(/^(#{1,6}) (.+)$/gm)].map((m) => ({
    level: m[1].length,
    text: m[2],
    slug: m[2]
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, ''),
  }));
}

/** Scripts the stub's library endpoints for one QBank. */
export class FakeLibrary {
  /** The questions that link to each article. */
  questionCount = 4;

  constructor(
    stub: StubService,
    readonly slug = 'tarnwick-step-2',
  ) {
    const base = `/api/qbanks/${slug}/articles`;
    stub.on(`GET ${base}`, (req) => {
      const q = req.query.get('q') ?? '';
      if (!q.trim()) return reply.json({ articles: ARTICLES.map(summary) });
      const terms = [...new Set(words(q))];
      const found = ARTICLES.filter((a) => {
        const text = words(`${a.title} ${a.body}`);
        return terms.every((t) => text.some((w) => w.startsWith(t)));
      });
      return reply.json({
        articles: found.map((a) => {
          const plain = a.body.replace(/[#|*]|\]\([^)]*\)|\[/g, ' ').replace(/\s+/g, ' ');
          const at = Math.max(0, fold(plain).indexOf(terms[0] ?? '') - 40);
          return { ...summary(a), snippet: `${at > 0 ? '…' : ''}${plain.slice(at, at + 160).trim()}…`, terms };
        }),
      });
    });
    for (const a of ARTICLES) {
      stub.on(`GET ${base}/${a.id}`, () =>
        reply.json({ ...a, headings: headings(a.body), questionCount: this.questionCount }),
      );
    }
  }
}

/** Whether the element with this id lies in the window (or in the sheet) now. */
export function inView(app: App, id: string): Promise<boolean> {
  return app.run<boolean>(
    `const el = document.getElementById(arguments[0]);
     if (!el) return false;
     const r = el.getBoundingClientRect();
     return r.top >= -1 && r.top < window.innerHeight / 2;`,
    id,
  );
}

/** The id of the element that has focus, or its text when it has none. */
export function focused(app: App): Promise<string> {
  return app.run<string>(`const el = document.activeElement; return el ? (el.id || el.textContent.trim()) : '';`);
}
