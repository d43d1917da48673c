class Whole:
    def __init__(self, v): self.v = v
    def weight(self): return self.v + 1
class Part:
    def weight(self): return 2
i = 0
total = 0
d = Part()
while i < 1000000:
    total += Whole(i).weight() + d.weight()
    i += 1
print(total)
