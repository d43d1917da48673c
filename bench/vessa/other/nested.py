# The texts of a list and of a dict nested 10 000 deep, each made once and
# read back as its number of levels.
import sys
sys.setrecursionlimit(1_100_000)
n = 10000
a = []
at = a
m = {}
for i in range(1, n):
    inner = []
    at.append(inner)
    at = inner
    m = {1: m}
print(len(repr(a)) // 2, (len(repr(m)) - 2) // 5 + 1)
