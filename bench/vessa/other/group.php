<?php
$groups = [];
for ($x = 1; $x <= 100000; $x++) {
  $groups[$x % 100][] = $x;
}
$parts = [];
foreach ($groups as $k => $v) {
  $parts[] = $k . ':' . array_sum($v);
}
echo implode(', ', $parts), "\n";
$sum = 0;
for ($u = 1; $u <= 1000; $u++) {
  for ($v = 1; $v <= 1000; $v++) {
    if ($u == 1001 - $v) {
      $sum += $u * $v;
    }
  }
}
echo $sum, "\n";
