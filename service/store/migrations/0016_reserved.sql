-- Number 16 belongs to a change on another branch; this stands in for it until that is
-- merged, when its own file replaces this one.
SELECT 1;
