<?php
function report($s) {
    echo array_sum(array_slice($s, 0, 10)), ' ', $s[intdiv(count($s), 2) - 1], ' ', $s[count($s) - 1], "\n";
}
$n = 1000000;
$x = 1;
$random = [];
$saw = [];
for ($i = 0; $i < $n; $i++) {
    $x = ($x * 48271) % 2147483647;
    $random[] = $x;
    $saw[] = $i % 1000;
}
usort($random, function ($a, $b) { return $a % 1000000 <=> $b % 1000000; });
report($random);
usort($saw, function ($a, $b) { return $a <=> $b; });
report($saw);
