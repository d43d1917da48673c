// Not written yet.
