-- 0009_test_tallies.sql with its trigger in PL/pgSQL.
ALTER TABLE tests ADD COLUMN tally_answered integer NOT NULL DEFAULT 0;
ALTER TABLE tests ADD COLUMN tally_correct integer NOT NULL DEFAULT 0;
UPDATE tests SET
  tally_answered = (SELECT COUNT(*) FROM answers a WHERE a.test_id = tests.id),
  tally_correct = (SELECT COALESCE(SUM(a.correct), 0) FROM answers a WHERE a.test_id = tests.id);
CREATE FUNCTION answers_tally() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE tests SET tally_answered = tally_answered + 1, tally_correct = tally_correct + NEW.correct
  WHERE id = NEW.test_id;
  RETURN NULL;
END;
$$;
CREATE TRIGGER answers_tally AFTER INSERT ON answers FOR EACH ROW EXECUTE FUNCTION answers_tally();
