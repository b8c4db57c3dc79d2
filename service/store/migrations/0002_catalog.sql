-- The QBanks on offer and each account's library. `recency` orders a library, newest
-- first; adding a QBank that is already there raises it to the top again.

CREATE TABLE qbanks (
  id INTEGER PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  accent TEXT NOT NULL CHECK (accent GLOB '#[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]'),
  position INTEGER NOT NULL
);

CREATE TABLE library (
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  added_at INTEGER NOT NULL,
  recency INTEGER NOT NULL,
  PRIMARY KEY (user_id, qbank_id)
) WITHOUT ROWID;
CREATE INDEX library_recent ON library (user_id, recency DESC);

INSERT INTO qbanks (id, slug, title, description, accent, position) VALUES
  (1, 'tarnwick-step-1', 'Tarnwick Step 1',
   'Foundational sciences: anatomy, physiology, biochemistry and pathology.', '#0d9488', 1),
  (2, 'tarnwick-step-2', 'Tarnwick Step 2',
   'Clinical knowledge across the core clerkships.', '#2563eb', 2),
  (3, 'tarnwick-step-3', 'Tarnwick Step 3',
   'Advanced patient management and clinical decision making.', '#c2410c', 3),
  (4, 'halden-pharmacology', 'Halden Pharmacology',
   'Drug mechanisms, interactions and adverse effects, system by system.', '#7c3aed', 4);
