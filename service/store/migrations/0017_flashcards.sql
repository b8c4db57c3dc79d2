-- Flashcards: what a learner writes in a QBank (a note), the cards it makes (one per cloze
-- number, or one), each card's FSRS state, the append-only log of its reviews, and each
-- deck's settings. Times are milliseconds since the epoch.

CREATE TABLE card_notes (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  front TEXT NOT NULL,
  back TEXT NOT NULL,
  tags TEXT NOT NULL DEFAULT '[]',  -- JSON array of texts, as the learner wrote them
  question_id INTEGER REFERENCES questions (id),  -- the question it came from, if any
  deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1)),  -- kept for undo
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

-- `deleted`: 0 live, 1 its cloze left the note, 2 deleted with its note (and back with it).
-- The memory state is FSRS's: `state` 0 new, 1 learning, 2 review, 3 relearning.
CREATE TABLE cards (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL REFERENCES card_notes (id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  cloze INTEGER CHECK (cloze >= 1),  -- NULL for a plain card
  state INTEGER NOT NULL DEFAULT 0 CHECK (state BETWEEN 0 AND 3),
  due INTEGER NOT NULL,
  stability REAL NOT NULL DEFAULT 0,
  difficulty REAL NOT NULL DEFAULT 0,
  scheduled_days INTEGER NOT NULL DEFAULT 0,
  learning_steps INTEGER NOT NULL DEFAULT 0,
  reps INTEGER NOT NULL DEFAULT 0,
  lapses INTEGER NOT NULL DEFAULT 0,
  last_review INTEGER,
  suspended INTEGER NOT NULL DEFAULT 0 CHECK (suspended IN (0, 1)),
  deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1, 2)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX cards_of_note ON cards (note_id);
-- The day's queue and counts read only the cards that can be shown, by state and due time;
-- the flags repeat the condition so that the counts read the index alone.
CREATE INDEX cards_due ON cards (user_id, qbank_id, state, due, deleted, suspended)
  WHERE deleted = 0 AND suspended = 0;
-- The card list, newest first.
CREATE INDEX cards_by_owner ON cards (user_id, qbank_id, created_at);

-- One row per grade, never changed; undo removes the last one of a card. The state before
-- is what undo restores, the state after what the scheduler computed.
CREATE TABLE card_reviews (
  id INTEGER PRIMARY KEY,
  card_id INTEGER NOT NULL REFERENCES cards (id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  review_id TEXT NOT NULL,  -- the client's id: a retried grade is the same review
  grade INTEGER NOT NULL CHECK (grade BETWEEN 1 AND 4),
  reviewed_at INTEGER NOT NULL,
  elapsed_days INTEGER NOT NULL,
  state_before INTEGER NOT NULL,
  due_before INTEGER NOT NULL,
  stability_before REAL NOT NULL,
  difficulty_before REAL NOT NULL,
  scheduled_days_before INTEGER NOT NULL,
  learning_steps_before INTEGER NOT NULL,
  reps_before INTEGER NOT NULL,
  lapses_before INTEGER NOT NULL,
  last_review_before INTEGER,
  state_after INTEGER NOT NULL,
  due_after INTEGER NOT NULL,
  stability_after REAL NOT NULL,
  difficulty_after REAL NOT NULL,
  scheduled_days_after INTEGER NOT NULL,
  learning_steps_after INTEGER NOT NULL,
  reps_after INTEGER NOT NULL,
  lapses_after INTEGER NOT NULL,
  UNIQUE (user_id, review_id)
);
CREATE INDEX card_reviews_of_card ON card_reviews (card_id, id);
-- Today's new and review counts, reviews per day and true retention of a deck.
CREATE INDEX card_reviews_by_day ON card_reviews (user_id, qbank_id, reviewed_at, state_before);

CREATE TABLE card_decks (
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  new_per_day INTEGER NOT NULL,
  reviews_per_day INTEGER NOT NULL,
  desired_retention REAL NOT NULL,
  parameters TEXT,  -- JSON array of the 21 FSRS weights; NULL: the defaults
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, qbank_id)
) WITHOUT ROWID;
