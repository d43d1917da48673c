<?php
$m = [];
for ($i = 0; $i < 1000000; $i++) { $m["k" . $i] = $i; }
$sum = 0;
for ($i = 0; $i < 1000000; $i++) { $sum += $m["k" . $i]; }
echo $sum, "\n";
