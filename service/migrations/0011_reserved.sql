-- Holds the place of a step numbered 11 that is made on another line of work; it changes
-- nothing. Where that step exists, it takes this file's place.
SELECT 1;
