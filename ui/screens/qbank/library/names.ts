// The names of the fixed subject and system lists, as the counts answer gives them: the
// library shows names where articles carry codes. One request per visit, shared by the
// screens of the section; a failure leaves the codes in words.

import * as study from '$core/study';

export interface Names {
  systems: Map<string, string>;
  subjects: Map<string, string>;
}

export async function loadNames(slug: string): Promise<Names> {
  const counts = await study.getQbankCounts(slug);
  return {
    systems: new Map(counts.systems.map((g) => [g.code, g.name])),
    subjects: new Map(counts.subjects.map((g) => [g.code, g.name])),
  };
}

export const noNames: Names = { systems: new Map(), subjects: new Map() };
