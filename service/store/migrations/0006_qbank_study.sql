-- QBank content and each learner's study history.
--
-- Questions are keyed by their bank and the id their author gave them, so a re-import
-- updates them in place. A question that leaves its bank is retired, never deleted: the
-- answers that point at it are a learner's history.

CREATE TABLE questions (
  id INTEGER PRIMARY KEY,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  external_id TEXT NOT NULL,
  subject TEXT NOT NULL,
  system TEXT NOT NULL,
  stem TEXT NOT NULL,
  option_a TEXT NOT NULL,
  option_b TEXT NOT NULL,
  option_c TEXT NOT NULL,
  option_d TEXT NOT NULL,
  option_e TEXT NOT NULL,
  answer TEXT NOT NULL CHECK (answer IN ('A', 'B', 'C', 'D', 'E')),
  explanation TEXT NOT NULL,
  objective TEXT NOT NULL,
  images TEXT NOT NULL DEFAULT '[]',  -- JSON array of the relative names, in file order
  retired INTEGER NOT NULL DEFAULT 0 CHECK (retired IN (0, 1)),
  UNIQUE (qbank_id, external_id)
);
-- The builder's counts and the pools group live questions by subject and system.
CREATE INDEX questions_live ON questions (qbank_id, retired, subject, system);

-- Which banks came from the sample content shipped with the service.
CREATE TABLE qbank_content (
  qbank_id INTEGER PRIMARY KEY REFERENCES qbanks (id),
  sample INTEGER NOT NULL CHECK (sample IN (0, 1)),
  imported_at INTEGER NOT NULL
);

-- A test: its questions are fixed when it is created, in order. The clock of a timed
-- test lives here so that neither a restart nor another device can stop it: `used_ms`
-- is the time used before `running_since` (NULL while suspended or ended).
CREATE TABLE tests (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  mode TEXT NOT NULL CHECK (mode IN ('tutor', 'timed')),
  pool TEXT NOT NULL CHECK (pool IN ('unused', 'incorrect', 'marked', 'all')),
  subjects TEXT NOT NULL DEFAULT '[]',  -- JSON arrays, as asked; empty meaning all
  systems TEXT NOT NULL DEFAULT '[]',
  item_count INTEGER NOT NULL CHECK (item_count BETWEEN 1 AND 40),
  time_limit_ms INTEGER,  -- timed tests only
  created_at INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'suspended', 'ended')),
  used_ms INTEGER NOT NULL DEFAULT 0,
  running_since INTEGER,
  ended_at INTEGER
);
CREATE INDEX tests_by_owner ON tests (user_id, qbank_id, created_at DESC);

CREATE TABLE test_items (
  test_id INTEGER NOT NULL REFERENCES tests (id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK (position >= 1),
  question_id INTEGER NOT NULL REFERENCES questions (id),
  PRIMARY KEY (test_id, position)
) WITHOUT ROWID;
CREATE INDEX test_items_question ON test_items (question_id);

-- One answer per item. user_id, qbank_id and question_id repeat what the item says, so
-- that pools and performance read one table through its indexes instead of joining tests.
CREATE TABLE answers (
  test_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  question_id INTEGER NOT NULL REFERENCES questions (id),
  choice TEXT NOT NULL CHECK (choice IN ('A', 'B', 'C', 'D', 'E')),
  correct INTEGER NOT NULL CHECK (correct IN (0, 1)),
  answered_at INTEGER NOT NULL,
  time_ms INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (test_id, position),
  FOREIGN KEY (test_id, position) REFERENCES test_items (test_id, position) ON DELETE CASCADE
) WITHOUT ROWID;
-- A learner's history in a bank (used, incorrect), newest answer last.
CREATE INDEX answers_by_learner ON answers (user_id, qbank_id, question_id, answered_at);
-- Every learner's choices on one question, for the share per option.
CREATE INDEX answers_by_question ON answers (question_id, choice);

-- Marks are per item; a question counts as marked while its latest mark stands.
CREATE TABLE item_marks (
  test_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  question_id INTEGER NOT NULL REFERENCES questions (id),
  marked_at INTEGER NOT NULL,
  PRIMARY KEY (test_id, position),
  FOREIGN KEY (test_id, position) REFERENCES test_items (test_id, position) ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX item_marks_by_learner ON item_marks (user_id, qbank_id, question_id);
