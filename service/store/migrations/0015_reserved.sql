-- Number 15 belongs to a migration made on another branch; this step does nothing and only
-- keeps the numbers unbroken until that one takes its place.
SELECT 1;
