-- A new test is admitted on the account's creations of the last minutes, over every bank,
-- and on its tests in the bank that have not ended: each count reads only the rows it
-- counts, however long the account's history. The second also serves the running timed
-- tests that every study read settles first, and the hidden answers of the counts.
CREATE INDEX tests_by_creator ON tests (user_id, created_at);
CREATE INDEX tests_open ON tests (user_id, qbank_id) WHERE state <> 'ended';
