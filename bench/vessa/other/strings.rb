s = +""
i = 0
while i < 1000000 do s << "piece"; i += 1 end
puts s.length
