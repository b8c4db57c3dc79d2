-- 0002_catalog.sql in PostgreSQL's words: the QBanks keep the ids given here, so their
-- key is a plain bigint; the accent is checked by a regular expression instead of GLOB.

CREATE TABLE qbanks (
  id bigint PRIMARY KEY,
  slug text NOT NULL UNIQUE,
  title text NOT NULL,
  description text NOT NULL,
  accent text NOT NULL CHECK (accent ~ '^#[0-9a-f]{6}$'),
  position integer NOT NULL
);

CREATE TABLE library (
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  qbank_id bigint NOT NULL REFERENCES qbanks (id),
  added_at bigint NOT NULL,
  recency bigint NOT NULL,
  PRIMARY KEY (user_id, qbank_id)
);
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
