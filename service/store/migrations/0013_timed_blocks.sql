-- A timed test is a block as on the exam: a choice may be changed until the block ends, so
-- an answer row of a running timed test is replaced in place (its verdict with it) and the
-- test's tally of right answers follows the change. Tests and answers already stored need
-- nothing: an answer is still one row per item.
CREATE TRIGGER answers_retally AFTER UPDATE OF correct ON answers BEGIN
  UPDATE tests SET tally_correct = tally_correct - OLD.correct + NEW.correct
  WHERE id = NEW.test_id;
END;

-- The time spent on each item, summed over its visits as the client reports them and held
-- within the test's own clock. Items of older tests start at 0: their time was never kept.
ALTER TABLE test_items ADD COLUMN time_ms INTEGER NOT NULL DEFAULT 0;
-- Every other learner's time on one question, for the median shown beside one's own.
CREATE INDEX test_items_time ON test_items (question_id, time_ms);
