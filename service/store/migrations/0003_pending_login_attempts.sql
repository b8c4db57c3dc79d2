-- A sign-in is written down as failed before its password is checked, so that
-- simultaneous guesses see each other. Until the check ends the row is pending: it holds
-- the next attempts back for a moment, but neither sets the lock nor is forgiven by
-- another attempt's success.

ALTER TABLE login_failures ADD COLUMN pending INTEGER NOT NULL DEFAULT 0;
