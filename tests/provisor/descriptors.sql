CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances (id, name, home_path) VALUES (1, 'one', '/proc/self/cwd/homes/one');
