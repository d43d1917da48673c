-- Instances whose enabled column holds each of its possible texts, and
-- host patterns stored out of their ordering.
CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances VALUES (1, 'one', 'first', 'Y', 'u1', 'g1', 'http://one/', '/srv/inst/', '/src/one');
INSERT INTO vessa9_instances VALUES (2, 'two', NULL, 'y', NULL, NULL, NULL, '/srv/two', NULL);
INSERT INTO vessa9_instances VALUES (3, 'three', NULL, 'N', NULL, NULL, NULL, '/srv/three', NULL);
INSERT INTO vessa9_instances VALUES (4, 'four', NULL, '', NULL, NULL, NULL, '/srv/four', NULL);
INSERT INTO vessa9_instances VALUES (5, 'five', NULL, NULL, NULL, NULL, NULL, '/srv/five', NULL);
CREATE TABLE host_criteria (id INTEGER PRIMARY KEY, instance_id NUMBER, host_pattern TEXT, ordering INTEGER, UNIQUE(instance_id,host_pattern));
INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES (1, 'b.example', 2);
INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES (1, 'a.example', 1);
INSERT INTO host_criteria (instance_id, host_pattern, ordering) VALUES (2, 'two.example', 1);
