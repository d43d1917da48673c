parts = []
for i in range(1000000):
    parts.append("piece")
s = "".join(parts)
print(len(s))
