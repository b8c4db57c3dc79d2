-- A learner's notes in a QBank: one per question at most, and free notes beside them.
-- `version` counts the edits, so that an edit made from a stale copy is refused instead of
-- overwriting a newer one. Times are Unix milliseconds.
CREATE TABLE notes (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  question_id INTEGER REFERENCES questions (id),  -- NULL: a free note
  text TEXT NOT NULL,
  version INTEGER NOT NULL CHECK (version >= 1),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
-- NULLs are distinct here, so free notes are not limited to one.
CREATE UNIQUE INDEX notes_one_per_question ON notes (user_id, question_id);
-- The notebook of one bank, newest edit first.
CREATE INDEX notes_by_owner ON notes (user_id, qbank_id, updated_at DESC);

-- Full-text search over the notes' text, kept in step by the triggers below. unicode61
-- folds case and, with remove_diacritics 2, every accent; the prefix indexes answer the
-- word prefixes a learner types without scanning the whole vocabulary.
CREATE VIRTUAL TABLE notes_search USING fts5 (
  text,
  content = 'notes',
  content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '2 3 4'
);
CREATE TRIGGER notes_search_insert AFTER INSERT ON notes BEGIN
  INSERT INTO notes_search (rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER notes_search_delete AFTER DELETE ON notes BEGIN
  INSERT INTO notes_search (notes_search, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER notes_search_update AFTER UPDATE OF text ON notes BEGIN
  INSERT INTO notes_search (notes_search, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO notes_search (rowid, text) VALUES (new.id, new.text);
END;
