-- Number 16 is the flashcards' step, which comes from another line of work; this stands in
-- for it until the two meet, and goes then.
SELECT 1;
