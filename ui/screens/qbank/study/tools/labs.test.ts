import { describe, expect, test } from 'vitest';
import { foldText, labSections, labSources, rangeText, searchLabs, type LabRow } from './labs';

// How far a written value may be from the exact product: half a unit of its last digit.
function halfLastDigit(value: string): number {
  const decimals = value.split('.')[1]?.length ?? 0;
  return 0.5 * 10 ** -decimals;
}

const allRows: [string, LabRow][] = labSections.flatMap((s) =>
  s.rows.map((row) => [`${s.title}: ${row.name}`, row] as [string, LabRow]),
);

describe('lab values data', () => {
  test('every section asked for is there, and the sources are named', () => {
    expect(labSections.map((s) => s.title)).toEqual([
      'Serum chemistry',
      'Hematology',
      'Coagulation',
      'Blood gases (arterial, room air)',
      'Cerebrospinal fluid (CSF)',
      'Urine',
      'Common hormones',
    ]);
    expect(labSources.length).toBeGreaterThanOrEqual(3);
  });

  test.each(allRows)('%s: SI is conventional × factor, within its rounding', (_, row) => {
    for (const side of ['low', 'high'] as const) {
      const conventional = row.conventional[side];
      const si = row.si[side];
      // Both scales bound the same side, or neither does.
      expect(conventional === null).toBe(si === null);
      if (conventional === null || si === null) continue;
      expect(conventional).toMatch(/^-?\d+(\.\d+)?$/);
      expect(si).toMatch(/^-?\d+(\.\d+)?$/);
      if (row.factor === null) continue;
      const exact = Number(conventional) * row.factor;
      // A hair over half a digit, for the float product of an exact tie.
      expect(Math.abs(exact - Number(si))).toBeLessThanOrEqual(halfLastDigit(si) + 1e-9);
    }
    if (row.conventional.low !== null && row.conventional.high !== null) {
      expect(Number(row.conventional.low)).toBeLessThan(Number(row.conventional.high));
    }
  });
});

describe('lab values search', () => {
  test.each([
    ['potassium', ['Serum chemistry: Potassium']],
    ['K+', ['Serum chemistry: Potassium']],
    ['  POTASSIUM ', ['Serum chemistry: Potassium']],
    ['paco2', ['Blood gases (arterial, room air): PaCO₂']],
    ['b12', ['Serum chemistry: Vitamin B₁₂']],
    ['hemoglobin women', ['Hematology: Hemoglobin, women']],
    ['csf glucose', ['Cerebrospinal fluid (CSF): Glucose']], // words from the section's title
    ['no such test', []],
  ])('%j finds %j', (query, expected) => {
    const found = searchLabs(query).flatMap((s) => s.rows.map((r) => `${s.title}: ${r.name}`));
    expect(found).toEqual(expected);
  });

  test('an empty query lists everything; ranges read as written', () => {
    expect(searchLabs('').flatMap((s) => s.rows)).toHaveLength(allRows.length);
    expect(rangeText({ low: '3.5', high: '5.0', unit: 'mEq/L' })).toBe('3.5–5.0 mEq/L');
    expect(rangeText({ low: null, high: '200', unit: 'mg/dL' })).toBe('< 200 mg/dL');
    expect(rangeText({ low: '40', high: null, unit: 'mg/dL' })).toBe('≥ 40 mg/dL');
    expect(rangeText({ low: '-2', high: '2', unit: '' })).toBe('−2–2');
    expect(foldText('PaCO₂ B₁₂ 10⁹')).toBe('paco2 b12 109');
  });
});
