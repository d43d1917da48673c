<?php
class Whole { public $v; function __construct($v) { $this->v = $v; } function weight() { return $this->v + 1; } }
class Part { function weight() { return 2; } }
$i = 0; $total = 0; $d = new Part();
while ($i < 1000000) { $total += (new Whole($i))->weight() + $d->weight(); $i += 1; }
echo $total, "\n";
