<?php
$s = "";
for ($i = 0; $i < 1000000; $i++) { $s .= "piece"; }
echo strlen($s), "\n";
