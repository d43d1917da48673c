let i = 0, total = 0;
while (i < 10000000) { total += i; i += 1; }
console.log(total);
