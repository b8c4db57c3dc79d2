-- 0004_mailed_links.sql with a bigint time.
ALTER TABLE email_verifications ADD COLUMN mailed_at bigint;
UPDATE email_verifications SET mailed_at = created_at;
