-- Sign-ups counted per client address and overall, before any password is hashed.
-- Times are Unix milliseconds.

CREATE TABLE signup_attempts (
  key TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX signup_attempts_key ON signup_attempts (key, at);
