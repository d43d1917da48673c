class Whole; def initialize(v) = @v = v; def weight = @v + 1; end
class Part; def weight = 2; end
i = 0; total = 0; d = Part.new
while i < 1000000 do total += Whole.new(i).weight + d.weight; i += 1 end
puts total
