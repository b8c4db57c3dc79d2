-- Failed sign-ins have had an id of their own here from the start: nothing to do.
SELECT 1;
