a = []
x = 1
for i in range(1000000):
    x = (x * 48271) % 2147483647
    a.append(x * 1048576)
total = 0
for v in a:
    total += v // 1048576
print(total)
