m = {}
x = 1
for i in range(400000):
    x = (x * 48271) % 2147483647
    m["k" + str(x)] = i
print(len(m))
