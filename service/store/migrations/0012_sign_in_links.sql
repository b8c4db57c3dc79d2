-- While failed sign-ins slow an account down, its owner on a new device is mailed a
-- one-time link bound to that device. Opening it lets the device past the slow-down until
-- `let_in_until`. Like the verification links, only a digest of the token is kept. Times
-- are Unix milliseconds.

CREATE TABLE sign_in_links (
  token_hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER,
  let_in_until INTEGER
);
CREATE INDEX sign_in_links_user ON sign_in_links (user_id, created_at);
