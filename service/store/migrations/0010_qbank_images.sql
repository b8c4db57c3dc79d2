-- The images that questions show, stored with their bank so that the service serves them
-- from the database alone: nothing on disk is read once a bank is imported. Keyed by the
-- name the bank gives them (relative, may hold '/'); a re-import replaces them by name.
CREATE TABLE qbank_images (
  id INTEGER PRIMARY KEY,
  qbank_id INTEGER NOT NULL REFERENCES qbanks (id),
  name TEXT NOT NULL,
  media_type TEXT NOT NULL
    CHECK (media_type IN ('image/png', 'image/jpeg', 'image/gif', 'image/webp')),
  size INTEGER NOT NULL,
  bytes BLOB NOT NULL CHECK (length(bytes) = size),
  UNIQUE (qbank_id, name)
);
