def report(s):
    print(sum(s[:10]), s[len(s) // 2 - 1], s[-1])

n = 1000000
x = 1
random = []
saw = []
for i in range(n):
    x = (x * 48271) % 2147483647
    random.append(x)
    saw.append(i % 1000)
report(sorted(random, key=lambda e: e % 1000000))
report(sorted(saw, key=lambda e: e))
