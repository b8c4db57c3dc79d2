-- Number 13 belongs to the timed block's migration, made on another branch; this step
-- does nothing and only keeps the numbers unbroken until that one takes its place.
SELECT 1;
