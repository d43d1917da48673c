n = 10000000
total = 0
for i in range(1, n + 1):
    total += i
print(total)
i = 0
s = 0
while i < n:
    i += 1
    s += i
print(s)
text = 'x' * (n // 10)
chars = 0
for c in text:
    chars += 1
print(chars)
