"""The peers of query.vessa on the document at BENCH_XML, parsed once: python3's
xml.etree root.findall('.//item') and lxml's root.xpath('//item'), then lxml's
etree.iterparse reading the file's events (start and end of each element);
prints each one's count and the microseconds it took."""
import os
import time
import xml.etree.ElementTree as ET

from lxml import etree

path = os.environ['BENCH_XML']
with open(path, 'rb') as f:
    text = f.read()


def timed(name, work):
    started = time.perf_counter()
    count = work()
    print('%s %d us %d' % (name, count, (time.perf_counter() - started) * 1e6))


root = ET.fromstring(text)
timed('etree', lambda: len(root.findall('.//item')))
lroot = etree.fromstring(text)
timed('lxml', lambda: len(lroot.xpath('//item')))
timed('iterparse', lambda: sum(1 for _ in etree.iterparse(path, events=('start', 'end'))))
