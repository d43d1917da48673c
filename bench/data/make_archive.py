# Writes the archive zip_read.vessa reads: ENTRIES entries of MB_EACH MB of
# text made from a seeded word stream (deflated about 3:1), to the path given.
import random
import sys
import zipfile

path, entries, mb_each = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = [("w%d" % k).encode() * (1 + k % 4) for k in range(5000)]
rng = random.Random(1)
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    for e in range(entries):
        parts, size = [], 0
        while size < mb_each << 20:
            line = b" ".join(rng.choices(words, k=12)) + b"\n"
            parts.append(line)
            size += len(line)
        z.writestr("entry%03d.txt" % e, b"".join(parts)[: mb_each << 20])
