// A small stand-in of the notes endpoints on the stub, for the looks of the notes
// screens: notes kept in memory, searched by word starts with case and accents ignored,
// versions that refuse a stale write as the reference service does.
import type { BankQuestion } from './study.ts';
import { reply, type RecordedRequest, type StubService } from './stub.ts';

export interface FakeNote {
  id: number;
  questionId: string | null;
  question: { id: string; firstLine: string } | null;
  text: string;
  version: number;
  createdAt: string;
  updatedAt: string;
}

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const words = (s: string) =>
  fold(s)
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);

export class FakeNotes {
  readonly notes: FakeNote[] = [];
  private next = 1;
  private clock = Date.parse('2026-12-16T08:00:00Z');

  constructor(
    private readonly stub: StubService,
    private readonly bank: BankQuestion[],
    readonly slug = 'tarnwick-step-2',
  ) {
    stub.on(`GET /api/qbanks/${slug}/notes`, (req) => reply.json({ notes: this.list(req) }));
    stub.on(`POST /api/qbanks/${slug}/notes`, (req) => {
      const body = req.json as { text: string; questionId?: string };
      const existing = this.notes.find((n) => body.questionId && n.questionId === body.questionId);
      if (existing) return reply.error(409, 'This question has a note already.', 'NOTE_EXISTS', { id: existing.id });
      return reply.json(this.add(body.text, body.questionId ?? null), 201);
    });
  }

  /** Adds a note as if written a minute after the last one. */
  add(text: string, questionId: string | null): FakeNote {
    const q = questionId ? this.bank.find((b) => b.id === questionId) : undefined;
    const line = q ? q.stem.split('\n')[0].replace(/[*_`]/g, '') : '';
    const at = new Date((this.clock += 60_000)).toISOString();
    const note: FakeNote = {
      id: this.next++,
      questionId,
      question: q ? { id: q.id, firstLine: line.length > 160 ? `${line.slice(0, 159)}…` : line } : null,
      text,
      version: 1,
      createdAt: at,
      updatedAt: at,
    };
    this.notes.push(note);
    this.route(note);
    return note;
  }

  /** Another device's edit. */
  editElsewhere(id: number, text: string): void {
    const note = this.notes.find((n) => n.id === id)!;
    note.text = text;
    note.version += 1;
    note.updatedAt = new Date((this.clock += 60_000)).toISOString();
  }

  private route(note: FakeNote): void {
    const path = `/api/notes/${note.id}`;
    const gone = () => reply.error(404, 'Not found.', 'NOT_FOUND');
    this.stub.on(`GET ${path}`, () => (this.notes.includes(note) ? reply.json(note) : gone()));
    this.stub.on(`PUT ${path}`, (req) => {
      if (!this.notes.includes(note)) return gone();
      const body = req.json as { text: string; version: number };
      if (body.version !== note.version) {
        return reply.error(409, 'This note was changed elsewhere.', 'NOTE_CONFLICT', {
          text: note.text,
          version: note.version,
        });
      }
      note.text = body.text;
      note.version += 1;
      note.updatedAt = new Date((this.clock += 60_000)).toISOString();
      return reply.json(note);
    });
    this.stub.on(`DELETE ${path}`, () => {
      const at = this.notes.indexOf(note);
      if (at < 0) return gone();
      this.notes.splice(at, 1);
      return reply.empty(204);
    });
  }

  private list(req: RecordedRequest): (FakeNote & { terms?: string[] })[] {
    const q = req.query.get('q') ?? '';
    const questionId = req.query.get('questionId');
    const terms = words(q);
    return this.notes
      .filter((n) => questionId === null || n.questionId === questionId)
      .filter((n) => {
        const has = words(n.text);
        return terms.every((t) => has.some((w) => w.startsWith(t)));
      })
      .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt))
      .map((n) => (terms.length > 0 ? { ...n, terms } : n));
  }
}
