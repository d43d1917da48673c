-- Three instances with hosts, notes and variables; their homes are laid
-- out by delete.sh below the case's working folder, the scratch home.
CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances (id, name, home_path) VALUES (1, 'one', '/proc/self/cwd/homes/one');
INSERT INTO vessa9_instances (id, name, home_path) VALUES (2, 'two', '/proc/self/cwd/homes/two');
INSERT INTO vessa9_instances (id, name, home_path) VALUES (3, 'three', '/proc/self/cwd/homes/three');
CREATE TABLE host_criteria (id INTEGER PRIMARY KEY, instance_id NUMBER, host_pattern TEXT, ordering INTEGER, UNIQUE(instance_id,host_pattern));
CREATE TABLE prov_vars (id INTEGER PRIMARY KEY, instance_id NUMBER, var TEXT);
CREATE TABLE prov_notes (id INTEGER PRIMARY KEY, instance_id NUMBER, note TEXT, date TEXT);
INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES (1, 'one.example', 1), (2, 'two.example', 1), (3, 'three.example', 1);
INSERT INTO prov_vars (instance_id, var) VALUES (1, 'A=1'), (2, 'B=2'), (3, 'C=3');
INSERT INTO prov_notes (instance_id, note, date) VALUES (1, 'n1', 'd'), (2, 'n2', 'd'), (3, 'n3', 'd');
