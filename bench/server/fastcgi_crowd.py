#!/usr/bin/env python3
# Many FastCGI connections to one server at once, for bench/server/memory.sh:
#   fastcgi_crowd.py HOST:PORT burst SCRIPT N
#       N connections opened together, one request each (flags 0), every
#       answer read to END_REQUEST; prints the count of 200 answers.
#   fastcgi_crowd.py HOST:PORT hold SCRIPT N
#       N connections, one FCGI_KEEP_CONN request each, answers read; prints
#       "held N" and keeps them open until standard input ends.
import selectors
import socket
import struct
import sys


def record(kind, content):
    return struct.pack(">BBHHBB", 1, kind, 1, len(content), 0, 0) + content


def pair(name, value):
    name, value = name.encode(), value.encode()
    return bytes([len(name), len(value)]) + name + value


def request(script, keep):
    params = pair("SCRIPT_FILENAME", script) + pair("REQUEST_METHOD", "GET") + pair("QUERY_STRING", "")
    params += pair("CONTENT_LENGTH", "0")
    begin = struct.pack(">HB5x", 1, 1 if keep else 0)
    return record(1, begin) + record(4, params) + record(4, b"") + record(5, b"")


class Answer:
    def __init__(self):
        self.data = b""
        self.stdout = b""
        self.ended = False

    # Takes bytes read; true once END_REQUEST has come.
    def feed(self, chunk):
        self.data += chunk
        while len(self.data) >= 8:
            _, kind, _, length, padding, _ = struct.unpack(">BBHHBB", self.data[:8])
            if len(self.data) < 8 + length + padding:
                break
            if kind == 6:
                self.stdout += self.data[8 : 8 + length]
            if kind == 3:
                self.ended = True
            self.data = self.data[8 + length + padding :]
        return self.ended

    def ok(self):
        return self.ended and (self.stdout.startswith(b"Status: 200") or not self.stdout.startswith(b"Status:"))


def crowd(address, script, n, keep):
    host, port = address.rsplit(":", 1)
    sel = selectors.DefaultSelector()
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex((host, int(port)))
        socks.append(s)
        sel.register(s, selectors.EVENT_WRITE, Answer())
    pending = n
    ok = 0
    while pending:
        for key, events in sel.select(timeout=60) or [(None, 0)]:
            if key is None:
                raise SystemExit("the server stopped answering with %d answers missing" % pending)
            s, answer = key.fileobj, key.data
            if events & selectors.EVENT_WRITE:
                s.setblocking(True)
                s.sendall(request(script, keep))
                s.setblocking(False)
                sel.modify(s, selectors.EVENT_READ, answer)
                continue
            try:
                chunk = s.recv(65536)
            except ConnectionError:
                chunk = b""
            if (chunk and answer.feed(chunk)) or not chunk:
                ok += answer.ok()
                pending -= 1
                sel.unregister(s)
                if not keep:
                    s.close()
    return ok, socks


def main():
    address, mode, script, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if mode == "burst":
        ok, _ = crowd(address, script, n, False)
        print(ok)
    elif mode == "hold":
        ok, socks = crowd(address, script, n, True)
        print("held", ok, flush=True)
        sys.stdin.read()
        for s in socks:
            s.close()
    else:
        raise SystemExit("unknown mode " + mode)


main()
