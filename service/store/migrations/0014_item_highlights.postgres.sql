-- 0014_item_highlights.sql with PostgreSQL's key types and without WITHOUT ROWID.
CREATE TABLE item_highlights (
  test_id bigint NOT NULL,
  position INTEGER NOT NULL,
  ranges TEXT NOT NULL,
  updated_at bigint NOT NULL,
  PRIMARY KEY (test_id, position),
  FOREIGN KEY (test_id, position) REFERENCES test_items (test_id, position) ON DELETE CASCADE
);
