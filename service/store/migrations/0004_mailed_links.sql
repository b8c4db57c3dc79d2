-- A verification link is mailed only after its account is committed, so a crash in
-- between can leave a link nobody received. Until `mailed_at` is set, the link does not
-- stop a sign-in from mailing a fresh one. Links made before this step were all mailed.

ALTER TABLE email_verifications ADD COLUMN mailed_at INTEGER;
UPDATE email_verifications SET mailed_at = created_at;
