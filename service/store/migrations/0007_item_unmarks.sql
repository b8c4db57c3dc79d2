-- A mark can be taken back. Unmarking keeps the item's row with marked = 0 and the time of
-- the change, so that a question's latest change across all its tests decides whether it
-- is marked, and an unmark in a later test outweighs a mark in an earlier one.
ALTER TABLE item_marks ADD COLUMN marked INTEGER NOT NULL DEFAULT 1 CHECK (marked IN (0, 1));

