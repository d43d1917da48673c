-- A registry left by an earlier run, with one table of another shape: the
-- module body must change neither rows nor columns.
CREATE TABLE vessa9_instances (id INTEGER PRIMARY KEY, name TEXT, description TEXT, enabled TEXT DEFAULT 'Y', run_user TEXT, run_group TEXT, url TEXT, home_path TEXT, src_path TEXT);
INSERT INTO vessa9_instances (id, name, home_path) VALUES (7, 'kept', '/srv/kept');
CREATE TABLE prov_settings (name TEXT, value TEXT, extra TEXT);
INSERT INTO prov_settings VALUES ('server_name', 'example.org', 'x');
