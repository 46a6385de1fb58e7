#!/usr/bin/env python3
"""An independent data-server client for the server tests (standard library only).

Usage: kurimo_client.py PORT. Prints "port PORT", then carries out commands,
one a line on standard input, each answered by "done <command>":

  connect               connects to 127.0.0.1:PORT
  job id=I xml=HEX [token=1] [wait=MS]
                        sends the job (deflated); with token=1 the token of
                        the last login is added as <token>. Then waits for
                        the packet with Id I (wait ms, default 3000) and prints
                          packet id=I flags=F hdr=N datalen=D data=HEX
                        (hdr: the header length read, 52 for pfBinary; data
                        inflated), or "none id=I" when nothing came.
  login name=N pw=HEX [id=I] [wait=MS]
                        the whole login: a hello, then the proof (with a salt
                        the password is first MD5-crypted by "openssl passwd
                        -1"), each answer awaited wait ms (default 3000).
                        Prints "login ok=1 ranges=NAME:V,V|NAME:V" or
                        "login ok=0 error=HEX" (or "login ok=0 hello=none").
  raw HEX               writes the bytes as they are
  close                 closes the connection
  partial conns=N size=S
                        opens N more connections; each sends a packet header
                        announcing S payload bytes, then S bytes in pieces
                        until the server closes it. Prints "partial closed=K
                        sent=B" (K connections the server closed, B bytes
                        the slowest of them got out)
  bomb size=S           on a new connection, a login job padded with S zero
                        bytes, deflated; prints "bomb closed=0|1"
  idle conns=N          opens N more connections that send nothing; prints
                        "idle opened=K"
  idleclose             closes them; prints "idle closed=K" (K the server had
                        closed already)
  churn conns=N net=A.B
                        in the background, N connections that send nothing,
                        from the addresses A.B.x.y (one each), each opened
                        again as soon as the server closes it; prints "churn
                        opened=N"
  churnstop             ends them; prints "churn reopened=K"
  quit
No password, token or proof is ever printed.
"""
import hashlib
import re
import selectors
import socket
import struct
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zlib

MAGIC = 0x32
PF_LAST, PF_BINARY, PF_ERROR = 0x02, 0x08, 0x40


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def md5hex(b):
    return hashlib.md5(b).hexdigest().encode()


def md5crypt(salt, password):
    r = subprocess.run(["openssl", "passwd", "-1", "-salt", salt, "-stdin"], input=password + b"\n",
                       stdout=subprocess.PIPE, check=True)
    return r.stdout.strip()


def parse(data):
    text = data.decode("cp1250", "replace")
    text = re.sub(r"^<\?xml[^>]*\?>", "", text.strip())
    return ET.fromstring(text)


class Client:
    def __init__(self, port):
        self.port = port
        self.sock = None
        self.buf = b""
        self.token = None
        self.pending = []   # packets read but not asked for yet

    def connect(self):
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        self.buf = b""

    def send(self, pid, data, flags=0):
        payload = zlib.compress(data)
        self.sock.sendall(struct.pack(">BBBBqqqq", MAGIC, 0, flags, 1, pid, len(data), len(payload), 0) + payload)

    def read_packet(self, deadline):
        while True:
            if len(self.buf) >= 36:
                flags, comp = self.buf[2], self.buf[3]
                pid, datalen, paylen, _ts = struct.unpack(">qqqq", self.buf[4:36])
                hdr = 52 if flags & PF_BINARY else 36
                if len(self.buf) >= hdr + paylen:
                    payload = self.buf[hdr:hdr + paylen]
                    self.buf = self.buf[hdr + paylen:]
                    data = zlib.decompress(payload) if comp == 1 and payload else payload
                    return {"id": pid, "flags": flags, "hdr": hdr, "datalen": datalen, "data": data}
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buf += chunk

    def wait_for(self, pid, wait_ms):
        for p in self.pending:
            if p["id"] == pid:
                self.pending.remove(p)
                return p
        deadline = time.monotonic() + wait_ms / 1000.0
        while True:
            p = self.read_packet(deadline)
            if p is None or p["id"] == pid:
                return p
            if p["id"] != 0:
                self.pending.append(p)

    def job(self, pid, xml, add_token, wait_ms):
        if add_token and self.token is not None:
            root = parse(xml)
            t = ET.SubElement(root, "token")
            t.text = self.token
            xml = ET.tostring(root, encoding="windows-1250")
        self.send(pid, xml)
        return self.wait_for(pid, wait_ms)

    def login(self, name, pw, pid, wait_ms=3000):
        hello = self.job(pid, ("<job _select=\"login\"><login>%s</login></job>" % name).encode("cp1250"), False,
                         wait_ms)
        if hello is None:
            return "login ok=0 hello=none"
        r = parse(hello["data"])
        token, challenge, salt = r.findtext("token") or "", r.findtext("challenge") or "", r.findtext("salt") or ""
        p = md5crypt(salt, pw) if salt else pw
        h1 = md5hex(challenge.encode() + name.encode("cp1250") + p + token.encode())
        proof = md5hex(h1 + p).decode()
        auth = ("<job _select=\"login\"><token>%s</token><password>%s</password></job>" % (token, proof)).encode()
        rep = self.job(pid + 1, auth, False, wait_ms)
        if rep is None:
            return "login ok=0 auth=none"
        r = parse(rep["data"])
        err = r.findtext("error")
        if err:
            self.token = None
            return "login ok=0 error=" + err.encode("cp1250").hex()
        self.token = token
        ranges = []
        for rg in r.findall("./user-info/ranges/range"):
            ranges.append(rg.get("name") + ":" + ",".join(v.text or "" for v in rg.findall("value")))
        return "login ok=1 ranges=" + "|".join(ranges)


def fields(words):
    f = {}
    for w in words:
        k, _, v = w.partition("=")
        f[k] = v
    return f


def closed_by_server(sock, wait):
    """Whether the server closes sock within wait seconds (reading what comes)."""
    sock.settimeout(wait)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


def partial(port, conns, size):
    socks = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(conns)]
    closed, least = 0, None
    for s in socks:
        sent = 0
        try:
            s.sendall(struct.pack(">BBBBqqqq", MAGIC, 0, 0, 0, 1, size, size, 0))
            piece = bytes(65536)
            while sent < size:
                s.settimeout(5)
                sent += s.send(piece[:min(len(piece), size - sent)])
        except OSError:
            pass
        if closed_by_server(s, 5):
            closed += 1
        least = sent if least is None else min(least, sent)
        s.close()
    return "partial closed=%d sent=%d" % (closed, least or 0)


def bomb(port, size):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    data = b"<job _select=\"login\"><login>" + bytes(size) + b"</login></job>"
    payload = zlib.compress(data, 9)
    try:
        s.sendall(struct.pack(">BBBBqqqq", MAGIC, 0, 0, 1, 1, len(data), len(payload), 0) + payload)
    except OSError:
        pass
    closed = closed_by_server(s, 10)
    s.close()
    return "bomb closed=%d paylen=%d" % (1 if closed else 0, len(payload))


class Churn:
    """Connections that hold a place without a word and come back when closed."""

    def __init__(self, port, conns, net):
        self.port = port
        self.sources = ["%s.%d.%d" % (net, 1 + i // 250, 1 + i % 250) for i in range(conns)]
        self.sel = selectors.DefaultSelector()
        self.reopened = 0
        self.stop = threading.Event()
        for src in self.sources:
            self.open(src)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self, src):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((src, 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", self.port))
        s.setblocking(False)
        self.sel.register(s, selectors.EVENT_READ, src)

    def run(self):
        while not self.stop.is_set():
            for key, _ in self.sel.select(0.05):
                s, src = key.fileobj, key.data
                try:
                    if s.recv(65536):
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                self.sel.unregister(s)
                s.close()
                try:
                    self.open(src)
                    self.reopened += 1
                except OSError:
                    pass

    def end(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        return self.reopened


def main():
    port = int(sys.argv[1])
    c = Client(port)
    idle = []
    churn = None
    out("port %d" % port)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, f = words[0], fields(words[1:])
        try:
            if cmd == "quit":
                break
            elif cmd == "connect":
                c.connect()
            elif cmd == "job":
                pid = int(f["id"])
                p = c.job(pid, bytes.fromhex(f["xml"]), f.get("token") == "1", int(f.get("wait", "3000")))
                if p is None:
                    out("none id=%d" % pid)
                else:
                    out("packet id=%d flags=%d hdr=%d datalen=%d data=%s" %
                        (p["id"], p["flags"], p["hdr"], p["datalen"], p["data"].hex()))
            elif cmd == "login":
                out(c.login(f["name"], bytes.fromhex(f["pw"]), int(f.get("id", "1")), int(f.get("wait", "3000"))))
            elif cmd == "raw":
                c.sock.sendall(bytes.fromhex(words[1]))
            elif cmd == "close":
                c.sock.close()
            elif cmd == "partial":
                out(partial(port, int(f["conns"]), int(f["size"])))
            elif cmd == "bomb":
                out(bomb(port, int(f["size"])))
            elif cmd == "idle":
                for _ in range(int(f["conns"])):
                    try:
                        idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
                    except OSError:
                        break
                out("idle opened=%d" % len(idle))
            elif cmd == "churn":
                churn = Churn(port, int(f["conns"]), f["net"])
                out("churn opened=%d" % len(churn.sources))
            elif cmd == "churnstop":
                out("churn reopened=%d" % (churn.end() if churn else 0))
                churn = None
            elif cmd == "idleclose":
                gone = 0
                for s in idle:
                    if closed_by_server(s, 0.01):
                        gone += 1
                    s.close()
                idle = []
                out("idle closed=%d" % gone)
        except Exception as e:  # reported, the client goes on
            out("fail reason=%s" % type(e).__name__)
        out("done " + cmd)


if __name__ == "__main__":
    main()
