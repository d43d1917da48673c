groups = {}
for x in range(1, 100001):
    groups.setdefault(x % 100, []).append(x)
print(', '.join(f'{k}:{sum(v)}' for k, v in groups.items()))
print(sum(u * v for u in range(1, 1001) for v in range(1, 1001) if u == 1001 - v))
