n = 0
for i in range(1000000):
    n += len(format(i * 7919, ","))
    n += len(format(i * 0.01 + 0.003, ".2f"))
print(n)
