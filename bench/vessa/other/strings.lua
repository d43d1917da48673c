local parts = {}
for i = 1, 1000000 do parts[i] = "piece" end
local s = table.concat(parts)
print(#s)
