CREATE TABLE prov_settings (name TEXT, value TEXT);
INSERT INTO prov_settings VALUES ('two', 'a');
INSERT INTO prov_settings VALUES ('two', 'b');
