-- The learner's highlights in the stem of a test item: character ranges [start, end) of
-- the stem's text as the page shows it (after Markdown), so no markup can cut a range in
-- two. A JSON array of [start, end] pairs, sorted and merged; one row per item, replaced
-- whole, and gone with its test.
CREATE TABLE item_highlights (
  test_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  ranges TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (test_id, position),
  FOREIGN KEY (test_id, position) REFERENCES test_items (test_id, position) ON DELETE CASCADE
) WITHOUT ROWID;
