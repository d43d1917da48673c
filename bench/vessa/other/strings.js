let s = "";
for (let i = 0; i < 1000000; i++) { s += "piece"; }
console.log(s.length);
