-- Each test's number of answers and of right ones, kept as the answers arrive, so that the
-- list of tests and the score-over-time figures read one row per test instead of every
-- answer. Answers are never changed or removed on their own (one per item, for good), so
-- counting inserts is the whole rule.
ALTER TABLE tests ADD COLUMN tally_answered INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tests ADD COLUMN tally_correct INTEGER NOT NULL DEFAULT 0;
UPDATE tests SET
  tally_answered = (SELECT COUNT(*) FROM answers a WHERE a.test_id = tests.id),
  tally_correct = (SELECT COALESCE(SUM(a.correct), 0) FROM answers a WHERE a.test_id = tests.id);
CREATE TRIGGER answers_tally AFTER INSERT ON answers BEGIN
  UPDATE tests SET tally_answered = tally_answered + 1, tally_correct = tally_correct + NEW.correct
  WHERE id = NEW.test_id;
END;
