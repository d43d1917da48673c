print(', '.join(str(x) for x in sorted(range(1, 100001), key=lambda x: (x * 7919) % 100003)))
