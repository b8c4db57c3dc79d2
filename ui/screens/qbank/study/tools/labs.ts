// The lab values tool's data and search. The values are in lab-values.json, one file
// written for this app from standard published reference intervals (its sources are
// named in it); values are kept as the text to show, so "5.0" keeps its precision.

import data from './lab-values.json';

export interface LabBounds {
  /** Null when only an upper bound is given ("< high"). */
  low: string | null;
  /** Null when only a lower bound is given ("≥ low"). */
  high: string | null;
  unit: string;
}

export interface LabRow {
  name: string;
  conventional: LabBounds;
  si: LabBounds;
  /** SI = conventional × factor; null where the two scales are not proportional. */
  factor: number | null;
  /** Other names and abbreviations the search finds it by. */
  also?: string[];
  note?: string;
}

export interface LabSection {
  title: string;
  rows: LabRow[];
}

export const labSources: readonly string[] = data.sources;
export const labAbout: string = data.about;
export const labSections: readonly LabSection[] = data.sections as LabSection[];

/** A range as shown: "3.5–5.0 mEq/L", "< 200 mg/dL", "≥ 40 mg/dL" or "7.35–7.45". */
export function rangeText(bounds: LabBounds): string {
  const unit = bounds.unit ? ` ${bounds.unit}` : '';
  if (bounds.low === null) return `< ${bounds.high}${unit}`;
  if (bounds.high === null) return `≥ ${bounds.low}${unit}`;
  // A typographic minus, so "−2–2" does not read as a double dash.
  const low = bounds.low.replace(/^-/, '−');
  return `${low}–${bounds.high}${unit}`;
}

// Searches ignore case, accents and the marks of sub- and superscripts: "paco2" finds
// "PaCO₂", "b12" finds "Vitamin B₁₂".
const digitsBelow = '₀₁₂₃₄₅₆₇₈₉';
const digitsAbove = '⁰¹²³⁴⁵⁶⁷⁸⁹';

export function foldText(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[₀-₉]/g, (c) => String(digitsBelow.indexOf(c)))
    .replace(/[⁰-⁹]/g, (c) => String(digitsAbove.indexOf(c)))
    .toLowerCase();
}

/**
 * The sections with the rows whose name, other names or section title hold every word
 * of `query`; sections left empty are dropped. An empty query gives everything.
 */
export function searchLabs(query: string, sections: readonly LabSection[] = labSections) {
  const words = foldText(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return sections.map((s) => ({ ...s }));
  const found: LabSection[] = [];
  for (const section of sections) {
    const rows = section.rows.filter((row) => {
      const haystack = foldText([section.title, row.name, ...(row.also ?? [])].join(' '));
      return words.every((word) => haystack.includes(word));
    });
    if (rows.length > 0) found.push({ title: section.title, rows });
  }
  return found;
}
