<?php
// The same SQL as datasource_sqlite.vessa through PDO sqlite: key lookups,
// inserts in one transaction, one read of the big table.
$n = (int)getenv('BENCH_N');
$big = (int)getenv('BENCH_BIG');
$db = new PDO('sqlite:' . getenv('BENCH_DIR') . '/bench.db');
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$db->exec('create table t(id integer primary key, v text); create table big(id integer primary key, v text)');
$db->exec("insert into big(v) with recursive c(i) as (select 1 union all select i + 1 from c where i < $big) select 'row ' || i from c");
$micros = fn() => (int)(hrtime(true) / 1000);

$start = $micros();
$db->exec('BEGIN');
for ($i = 1; $i <= $n; $i++) $db->exec("INSERT INTO `t` (`v`) VALUES ('value $i')");
$db->exec('COMMIT');
echo "inserts $n ", $micros() - $start, "\n";

$rows = 0;
$start = $micros();
for ($i = 1; $i <= $n; $i++) $rows += count($db->query("SELECT * FROM `t` WHERE `id` = '$i'")->fetchAll(PDO::FETCH_NUM));
echo "lookups $rows ", $micros() - $start, "\n";

$start = $micros();
$all = $db->query('SELECT * FROM `big`')->fetchAll(PDO::FETCH_NUM);
echo 'findall ', count($all), ' ', $micros() - $start, "\n";
