import sys

# This file's own name would hide the standard library's xml package.
del sys.path[0]
import xml.etree.ElementTree as ET  # noqa: E402

payload = 'abcdefghij' * 8
parts = ['<items>\n']
for i in range(100000):
    parts.append('<item id="' + str(i) + '">' + payload + '</item>\n')
parts.append('</items>\n')
text = ''.join(parts).encode()
total = 0
for _ in range(5):
    for child in ET.fromstring(text):
        if child.tag == 'item':
            total += 1
print(len(text))
print(total)
