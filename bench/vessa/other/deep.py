import sys
sys.setrecursionlimit(1_100_000)
def down(n):
    if n == 0:
        return 0
    return 1 + down(n - 1)
print(down(1000000))
