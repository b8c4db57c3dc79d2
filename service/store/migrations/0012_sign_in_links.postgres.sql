-- 0012_sign_in_links.sql with bigint times and a bytea digest.
CREATE TABLE sign_in_links (
  token_hash bytea PRIMARY KEY,
  user_id bigint NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  device_id text NOT NULL,
  created_at bigint NOT NULL,
  expires_at bigint NOT NULL,
  used_at bigint,
  let_in_until bigint
);
CREATE INDEX sign_in_links_user ON sign_in_links (user_id, created_at);
