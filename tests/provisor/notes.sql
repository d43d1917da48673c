CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances (id, name, home_path) VALUES (1, 'one', '/srv/one');
INSERT INTO vessa9_instances (id, name, home_path) VALUES (2, 'two', '/srv/two');
CREATE TABLE prov_notes (id INTEGER PRIMARY KEY, instance_id NUMBER, note TEXT, date TEXT);
INSERT INTO prov_notes (id, instance_id, note, date) VALUES (50, 2, 'other instance', '2000-01-01T00:00:00Z');
INSERT INTO prov_notes (id, instance_id, note, date) VALUES (51, 1, 'oldest', '1999-01-01T00:00:00Z');
CREATE TABLE prov_vars (id INTEGER PRIMARY KEY, instance_id NUMBER, var TEXT);
INSERT INTO prov_vars (id, instance_id, var) VALUES (60, 2, 'OTHER=1');
