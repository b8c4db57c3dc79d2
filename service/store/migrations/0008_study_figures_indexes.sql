-- The builder's counts and the performance figures read a learner's verdicts and every
-- learner's verdicts per question; with the verdict in the index they never visit the
-- table. Measured with bench/study.sh on 10,000 questions and 20,000 answers.
DROP INDEX answers_by_learner;  -- the next one begins with its columns
CREATE INDEX answers_learner_verdicts ON answers (user_id, qbank_id, question_id, answered_at, correct);
CREATE INDEX answers_question_verdicts ON answers (question_id, correct);
