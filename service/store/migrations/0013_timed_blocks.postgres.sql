-- 0013_timed_blocks.sql with its trigger in PL/pgSQL.
CREATE FUNCTION answers_retally() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE tests SET tally_correct = tally_correct - OLD.correct + NEW.correct
  WHERE id = NEW.test_id;
  RETURN NULL;
END;
$$;
CREATE TRIGGER answers_retally AFTER UPDATE OF correct ON answers FOR EACH ROW
  EXECUTE FUNCTION answers_retally();

ALTER TABLE test_items ADD COLUMN time_ms bigint NOT NULL DEFAULT 0;
CREATE INDEX test_items_time ON test_items (question_id, time_ms);
