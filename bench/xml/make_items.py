"""Writes XML I's benchmark document: 100 000 item elements, each with an id
and 80 characters of text, one a line (about 10 MB). Usage: make_items.py PATH"""
import sys

payload = 'abcdefghij' * 8
with open(sys.argv[1], 'w') as out:
    out.write('<items>\n')
    for i in range(100000):
        out.write('<item id="' + str(i) + '">' + payload + '</item>\n')
    out.write('</items>\n')
