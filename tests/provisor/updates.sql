CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances (id, name, enabled, url, home_path) VALUES (1, 'one', 'Y', 'http://old/', '/srv/one');
INSERT INTO vessa9_instances (id, name, enabled, home_path) VALUES (2, 'two', 'N', '/srv/two');
CREATE TABLE host_criteria (id INTEGER PRIMARY KEY, instance_id NUMBER, host_pattern TEXT, ordering INTEGER, UNIQUE(instance_id,host_pattern));
INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES (1, 'old.example', 1);
INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES (2, 'two.example', 1);
