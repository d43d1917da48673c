<?php
$n = 0;
for ($i = 0; $i < 1000000; $i++) {
  $n += strlen(number_format($i * 7919));
  $n += strlen(number_format($i * 0.01 + 0.003, 2, '.', ''));
}
echo $n, "\n";
