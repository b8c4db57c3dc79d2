-- Failed sign-ins get an id of their own, as they have on PostgreSQL, so that one
-- statement finds a row on both. INTEGER PRIMARY KEY is the rowid under a name, so every
-- row keeps the number an attempt in progress may hold for it.
CREATE TABLE login_failures_with_ids (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  at INTEGER NOT NULL,
  pending INTEGER NOT NULL DEFAULT 0
);
INSERT INTO login_failures_with_ids (id, key, at, pending)
  SELECT rowid, key, at, pending FROM login_failures;
DROP TABLE login_failures;
ALTER TABLE login_failures_with_ids RENAME TO login_failures;
CREATE INDEX login_failures_key ON login_failures (key, at);
