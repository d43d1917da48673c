i = 0; total = 0
while i < 10000000 do total += i; i += 1 end
puts total
