<?php
$a = range(1, 100000);
usort($a, function ($x, $y) { return ($x * 7919) % 100003 <=> ($y * 7919) % 100003; });
echo implode(', ', $a), "\n";
