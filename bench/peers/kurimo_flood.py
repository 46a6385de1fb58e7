#!/usr/bin/env python3
"""Hostile data-server clients for bench/kurimo_probes.py (standard library
only): many connections to 127.0.0.1:PORT, each from a local address of its
own (all of 127.0.0.0/8 is the loopback), served by one thread. Runs for
SECONDS, then prints one line of counts and ends.

  kurimo_flood.py PORT MODE N SECONDS [NET [PER]]

  fresh    N attackers, one address each: on one connection, a hello for a
           name never used before, a wrong proof, its answer, and again;
           a connection the server closes is opened again
  close    the same, but each connection closes right after sending its
           proof (the next name comes on a new connection)
  partial  N connections, 16 from each address: each sends a packet header
           announcing 16,384 bytes (the most a connection may
           send before its login) and 16,383 of them, then nothing; one the
           server closes is opened again
  hold     N connections, one from each address, that send nothing; one the
           server closes is opened again
  churn    N connections, 16 from each address: each sends a hello for a
           name of its own and then nothing; one the server closes is
           opened again at once

The addresses are NET.x.y (NET: default 127.20) plus the attacker's number;
PER (default 16 for partial and churn, else 1) connections share one.
Prints "flood mode=M hellos=H proofs=P wrong=W busy=B other=O opened=C
closed=K" (wrong and busy: the answers to proofs; other: answers neither
wrong nor busy; closed: connections the server closed).
"""
import errno
import hashlib
import re
import selectors
import socket
import struct
import sys
import time
import zlib

WRONG = b"Unknown/invalid account/password"


def packet(pid, xml):
    data = zlib.compress(xml)
    return struct.pack(">BBBBqqqq", 0x32, 0, 0, 1, pid, len(xml), len(data), 0) + data


def address(net, i, per):
    n = i // per
    return "%s.%d.%d" % (net, n // 250, n % 250 + 1)


class Conn:
    def __init__(self, owner, i):
        self.owner, self.i = owner, i
        self.sock = None
        self.buf = b""
        self.state = "idle"
        self.name = ""
        self.out = b""

    def open(self):
        o = self.owner
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((address(o.net, self.i, o.per), 0))
            s.connect_ex(("127.0.0.1", o.port))
        except OSError:
            s.close()
            self.sock = None
            self.state = "idle"
            return
        self.sock = s
        self.buf = b""
        self.out = b""
        self.state = "connecting"
        o.opened += 1
        o.sel.register(s, selectors.EVENT_WRITE, self)

    def drop(self, by_server):
        o = self.owner
        if self.sock is not None:
            try:
                o.sel.unregister(self.sock)
            except (KeyError, ValueError):
                pass
            self.sock.close()
        self.sock = None
        self.state = "idle"
        if by_server:
            o.closed += 1
        o.again.append(self)

    def send(self, data):
        self.out += data
        self.flush()

    def flush(self):
        try:
            while self.out:
                n = self.sock.send(self.out)
                self.out = self.out[n:]
        except BlockingIOError:
            pass
        except OSError:
            self.drop(True)
            return
        if self.sock is not None:
            self.owner.sel.modify(self.sock, selectors.EVENT_READ | (selectors.EVENT_WRITE if self.out else 0), self)

    def hello(self):
        o = self.owner
        o.names += 1
        self.name = "x%dn%d" % (self.i, o.names)
        o.hellos += 1
        self.state = "hello"
        self.send(packet(1, b'<job _select="login"><login>' + self.name.encode() + b"</login></job>"))

    def start(self):
        o = self.owner
        if o.mode == "churn":
            self.state = "holding"
            o.hellos += 1
            self.send(packet(1, b'<job _select="login"><login>c%d</login></job>' % self.i))
        elif o.mode == "partial":
            self.state = "holding"
            self.send(struct.pack(">BBBBqqqq", 0x32, 0, 0, 0, 1, 16384, 16384, 0) + bytes(16383))
        elif o.mode == "hold":
            self.state = "holding"
        else:
            self.hello()

    def replies(self):
        while len(self.buf) >= 36:
            paylen = struct.unpack(">q", self.buf[20:28])[0]
            hdr = 52 if self.buf[2] & 0x08 else 36
            if len(self.buf) < hdr + paylen:
                return
            payload = self.buf[hdr:hdr + paylen]
            comp = self.buf[3]
            self.buf = self.buf[hdr + paylen:]
            if paylen:
                yield zlib.decompress(payload) if comp == 1 else payload

    def readable(self):
        o = self.owner
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.drop(True)
            return
        self.buf += chunk
        for r in self.replies():
            if self.state == "hello":
                challenge = re.search(rb"<challenge>(\d+)</challenge>", r)
                token = re.search(rb"<token>(\d+)</token>", r)
                if not challenge or not token:
                    o.other += 1
                    self.hello()
                    continue
                h1 = hashlib.md5(challenge.group(1) + self.name.encode() + b"guess" + token.group(1)).hexdigest()
                proof = hashlib.md5(h1.encode() + b"guess").hexdigest()
                o.proofs += 1
                self.send(packet(2, b"<job _select=\"login\"><token>" + token.group(1) + b"</token><password>" +
                                 proof.encode() + b"</password></job>"))
                if self.sock is None:
                    return
                if o.mode == "close":
                    self.drop(False)
                    return
                self.state = "proof"
            elif self.state == "proof":
                if WRONG in r:
                    o.wrong += 1
                elif b"<error>" in r:
                    o.busy += 1
                else:
                    o.other += 1
                self.hello()
            if self.sock is None:
                return

    def writable(self):
        if self.state == "connecting":
            err = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if err:
                self.drop(err != errno.ECONNREFUSED)
                return
            self.owner.sel.modify(self.sock, selectors.EVENT_READ, self)
            self.start()
        else:
            self.flush()


class Flood:
    def __init__(self, port, mode, n, net, per=0):
        self.port, self.mode, self.net = port, mode, net
        self.per = per or (16 if mode in ("partial", "churn") else 1)
        self.sel = selectors.DefaultSelector()
        self.conns = [Conn(self, i) for i in range(n)]
        self.again = []
        self.names = self.hellos = self.proofs = self.wrong = self.busy = self.other = 0
        self.opened = self.closed = 0

    def run(self, seconds):
        end = time.monotonic() + seconds
        # Connections open a few hundred at a time, so that the server's
        # accept queue is not what the probe measures.
        pending = list(self.conns)
        while time.monotonic() < end:
            for c in pending[:200]:
                c.open()
            pending = pending[200:]
            for key, ev in self.sel.select(timeout=0.05):
                c = key.data
                if c.sock is None:
                    continue
                if ev & selectors.EVENT_WRITE:
                    c.writable()
                if c.sock is not None and ev & selectors.EVENT_READ:
                    c.readable()
            pending += self.again
            self.again = []
        print("flood mode=%s hellos=%d proofs=%d wrong=%d busy=%d other=%d opened=%d closed=%d" %
              (self.mode, self.hellos, self.proofs, self.wrong, self.busy, self.other, self.opened, self.closed),
              flush=True)


def main():
    if len(sys.argv) < 5:
        print(__doc__)
        return 64
    net = sys.argv[5] if len(sys.argv) > 5 else "127.20"
    per = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    Flood(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), net, per).run(float(sys.argv[4]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
