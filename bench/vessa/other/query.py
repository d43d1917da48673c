print(sum(x * 2 for x in range(1, 1000001) if x % 3 == 0))
