local Whole = {} Whole.__index = Whole
function Whole.new(v) return setmetatable({v = v}, Whole) end
function Whole:weight() return self.v + 1 end
local Part = {} Part.__index = Part
function Part:weight() return 2 end
local i, total, d = 0, 0, setmetatable({}, Part)
while i < 1000000 do total = total + Whole.new(i):weight() + d:weight(); i = i + 1 end
print(string.format("%d", total))
