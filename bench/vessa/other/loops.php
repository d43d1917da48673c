<?php
$n = 10000000;
$total = 0;
for ($i = 1; $i <= $n; $i++) { $total += $i; }
echo $total, "\n";
$i = 0; $sum = 0;
while ($i < $n) { $i += 1; $sum += $i; }
echo $sum, "\n";
$s = str_repeat('x', intdiv($n, 10));
$chars = 0;
$len = strlen($s);
for ($k = 0; $k < $len; $k++) { $c = $s[$k]; $chars += 1; }
echo $chars, "\n";
