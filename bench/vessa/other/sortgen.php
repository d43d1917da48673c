<?php
$a = [];
$x = 1;
for ($i = 0; $i < 1000000; $i++) { $x = ($x * 48271) % 2147483647; $a[] = $x * 1048576; }
$all = 0;
foreach ($a as $v) { $all += intdiv($v, 1048576); }
echo $all, "\n";
