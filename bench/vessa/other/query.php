<?php
$total = 0;
for ($x = 1; $x <= 1000000; $x++) { if ($x % 3 == 0) { $total += $x * 2; } }
echo $total, "\n";
