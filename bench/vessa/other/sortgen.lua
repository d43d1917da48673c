local a = {}
local x = 1
for i = 1, 1000000 do
  x = (x * 48271) % 2147483647
  a[i] = x * 1048576
end
local all = 0
for _, v in ipairs(a) do all = all + v // 1048576 end
print(all)
