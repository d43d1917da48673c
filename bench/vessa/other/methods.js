class Whole { constructor(v) { this.v = v; } weight() { return this.v + 1; } }
class Part { weight() { return 2; } }
let i = 0, total = 0; const d = new Part();
while (i < 1000000) { total += new Whole(i).weight() + d.weight(); i += 1; }
console.log(total);
