-- 0005_signup_attempts.sql with a bigint time.
CREATE TABLE signup_attempts (
  key text NOT NULL,
  at bigint NOT NULL
);
CREATE INDEX signup_attempts_key ON signup_attempts (key, at);
