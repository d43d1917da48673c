<?php
// The peer of datasource_mysql.vessa in PHP's mysqli: the same statements
// on one connection, each phase timed around its loop.
$n = (int) getenv('BENCH_N');
$rows = (int) getenv('BENCH_ROWS');
$db = getenv('MARIADB_DATABASE');
$m = new mysqli('127.0.0.1', getenv('MARIADB_USER'), getenv('MARIADB_PASSWORD'), $db, (int) getenv('MARIADB_PORT'));
$m->set_charset('utf8mb4');
$m->multi_query('drop table if exists bench; create table bench (id int auto_increment primary key, a varchar(40), n int)');
while ($m->more_results()) { $m->next_result(); }
$us = fn($t) => intdiv(hrtime(true) - $t, 1000);

$t = hrtime(true);
for ($i = 1; $i <= $n; $i++) {
  $m->query("INSERT INTO `$db`.`bench` (`a`,`n`) VALUES ('" . $m->real_escape_string("row $i") . "','" . $m->real_escape_string((string) $i) . "')");
  $id = $m->insert_id;
}
echo 'insert ', $us($t), "\n";

$found = 0;
$t = hrtime(true);
for ($i = 1; $i <= $n; $i++) {
  $r = $m->query("SELECT * FROM `$db`.`bench` WHERE `id` = '" . $m->real_escape_string((string) $i) . "' LIMIT 0,1");
  $found += count($r->fetch_all());
  $r->free();
}
echo 'lookup ', $us($t), "\n";
if ($found != $n) { fwrite(STDERR, "lookups found $found\n"); exit(1); }

$m->query("insert into bench (a, n) select concat('row ', seq), seq from seq_1_to_" . ($rows - $n));
$t = hrtime(true);
$r = $m->query("SELECT * FROM `$db`.`bench` LIMIT 0,2147483647");
$all = [];
while ($row = $r->fetch_row()) { $all[] = [(int) $row[0], $row[1], (int) $row[2]]; }
echo 'findall ', $us($t), "\n";
if (count($all) != $rows) { fwrite(STDERR, 'find-all found ' . count($all) . "\n"); exit(1); }
$m->close();
