#!/usr/bin/env python3
"""A scripted data-server peer for the channel tests (standard library only).

Listens on a free 127.0.0.1 port and prints "port N". Every connection,
packet and close is printed as one line of key=value fields:

  connect
  packet flags=F compression=C id=I datalen=D paylen=P ts=T header=HEX data=HEX
  close

where data is the inflated payload for compression 1. Commands, one a line
on standard input, each answered by "done <command>":

  send id=I flags=F [compression=C] [ts=T] [data=HEX] [datalen=D] [paylen=P] [extra=HEX] [cut=N]
      writes one packet (compression 1 deflates data; datalen and paylen
      override the header fields; extra follows the 36 header bytes; with
      cut only the first N bytes are written, the rest by "rest")
  rest             writes what a cut send held back
  raw HEX          writes the bytes as they are
  echo 0|1         answers every packet with payload with the same packet, pfLast added
  reply [flags=F] [compression=C] data=HEX
                   queues an answer: the next job (a packet with payload that
                   echo does not answer) gets it under its own Id (flags
                   default pfLast; 66 = pfError|pfLast answers an error text)
  binary chunks=N size=S [delay=MS] [pre=HEX]
                   queues a binary answer: N chunks of S bytes (byte j of
                   chunk i is (i*S+j) % 251) flagged pfBinary, the last also
                   pfLast; each chunk after the first goes only when the
                   previous one is acknowledged (pfAck), MS ms later; with pre,
                   a plain packet with those bytes goes first
A job with nothing queued and echo off gets no answer (silence); a peer that
answers prints "answered id=I" and, for binary chunks, "chunk id=I index=K".
  stopread         stops reading the connection (the client's writes back up)
  flood n=N        writes N keep-alive packets in one go
  endless size=S   queues an answer without end: the next job gets binary
                   chunks of S bytes, none of them last, as fast as the
                   connection takes them and whatever is acknowledged, until
                   the client goes
  reset            closes the current connection with a reset (RST)
  close            closes the current connection
  quit

With "--auto-binary N S" every job with nothing queued gets N binary chunks
of S bytes as "binary" sends them (for benchmarks; the peer's output may
then go to a file).

With "--tls CERT KEY CA" every connection speaks TLS with CERT and KEY and
requires a client certificate issued by CA; after the handshake the peer
prints "tls version=V subject=CN=..." before "connect", and "tlsfail
reason=..." for a handshake that failed.
With "account ..." the peer also serves the login, never printing a
password, token or proof (such packets print as "login ..." lines):
  account login=NAME pw=HEX [salt=S] [expired=N] [authcode=CODE]
          [userinfo=HEX] [appinfo=HEX]
      with a salt the peer keeps only MD5-crypt(S, pw) (from "openssl passwd
      -1") and checks the proof against it; without, it keeps the plain
      password and expects the scrambled login name. userinfo and appinfo
      are raw XML put into the reply's user-info and app-info.
  forget N         the next N jobs of other services answer "Missing login"
A job "log" prints "log type=T event=E [start=..] [end=..] [tagK=..]" and gets
no answer; "change-password" stores the new MD5-crypt text (its salt taken
from it) and prints "login kind=change result=ok|fail".
"""
import hashlib
import re
import secrets
import select
import subprocess
import xml.etree.ElementTree as ET
import socket
import ssl
import struct
import sys
import zlib

import time

MAGIC = 0x32
PF_LAST, PF_BINARY, PF_ACK = 0x02, 0x08, 0x20


def out(line):
    try:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # The test has gone: nobody reads any more.
        sys.stdout = open("/dev/null", "w")


def header(flags, compression, pid, datalen, paylen, ts):
    return struct.pack(">BBBBqqqq", MAGIC, 0, flags, compression, pid, datalen, paylen, ts)


def md5crypt(salt, password):
    r = subprocess.run(["openssl", "passwd", "-1", "-salt", salt, "-stdin"], input=password + b"\n",
                       stdout=subprocess.PIPE, check=True)
    return r.stdout.strip()


def md5hex(b):
    return hashlib.md5(b).hexdigest().encode()


def parse_job(data):
    text = data.decode("cp1250", "replace")
    text = re.sub(r"^<\?xml[^>]*\?>", "", text.strip())
    try:
        return ET.fromstring(text)
    except ET.ParseError:
        return None


def child(e, name):
    c = e.find(name)
    return (c.text or "") if c is not None else None


class LoginService:
    """The data server's login, change-password and log services."""

    def __init__(self):
        self.account = None
        self.sessions = {}   # token -> {"challenge", "login"}
        self.valid = set()   # tokens of finished logins
        self.forget = 0

    def set_account(self, f):
        pw = bytes.fromhex(f["pw"])
        salt = f.get("salt", "")
        self.account = {"login": f["login"], "salt": salt,
                        "stored": md5crypt(salt, pw) if salt else pw,
                        "expired": f.get("expired"), "authcode": f.get("authcode"),
                        "userinfo": bytes.fromhex(f.get("userinfo", "")).decode("cp1250"),
                        "appinfo": bytes.fromhex(f.get("appinfo", "")).decode("cp1250")}

    def handle(self, job):
        """The reply bytes (None: no reply) when the job is this service's, else False."""
        sel = job.get("_select")
        a = self.account
        if sel == "login" and job.find("logout") is not None:
            self.valid.discard(child(job, "token"))
            out("login kind=logout")
            return None
        if sel == "login" and job.find("password") is None:
            token, challenge = secrets.token_hex(8), secrets.token_hex(8)
            self.sessions[token] = {"challenge": challenge, "login": child(job, "login") or ""}
            out("login kind=hello auto=%s" % (child(job, "auto") or ""))
            salt = "<salt>%s</salt>" % a["salt"] if a["salt"] else ""
            return ("<job>%s<token>%s</token><challenge>%s</challenge></job>" % (salt, token, challenge)).encode()
        if sel == "login":
            token = child(job, "token") or ""
            s = self.sessions.get(token)
            ok = s is not None
            if ok:
                ch = s["challenge"].encode()
                login = s["login"]
                if not a["salt"]:
                    seed = hashlib.md5(ch).digest()
                    raw = bytes.fromhex(child(job, "login") or "")
                    login = bytes(b ^ seed[i % 16] for i, b in enumerate(raw)).decode("cp1250")
                p = a["stored"]
                h1 = md5hex(ch + login.encode("cp1250") + p + token.encode())
                ok = login == a["login"] and (child(job, "password") or "").encode() == md5hex(h1 + p)
            if ok and a["authcode"] and child(job, "auth-code") != a["authcode"]:
                out("login kind=auth result=code")
                return b"<job><authorizer-message>auth-code</authorizer-message></job>"
            out("login kind=auth result=%s" % ("ok" if ok else "fail"))
            if not ok:
                return b"<job><error>Bad login</error></job>"
            self.valid.add(token)
            expired = "<expired>%s</expired>" % a["expired"] if a["expired"] is not None else ""
            app = "<app-info>%s</app-info>" % a["appinfo"] if a["appinfo"] else ""
            return ("<job>%s<user-info>%s%s</user-info></job>" % (app, a["userinfo"], expired)).encode("cp1250")
        if sel == "change-password":
            token = child(job, "token") or ""
            new = (child(job, "new-password") or "").encode()
            m = re.match(rb"^\$1\$([^$]{1,8})\$", new)
            ok = token in self.valid and m is not None
            out("login kind=change result=%s" % ("ok" if ok else "fail"))
            if not ok:
                return b"<job><error>Change refused</error></job>"
            a["stored"], a["salt"] = new, m.group(1).decode()
            return b"<job/>"
        if sel == "log":
            fields = ["type=" + (child(job, "type") or "").replace(" ", "_"),
                      "event=" + (child(job, "event") or "").replace(" ", "_")]
            for k in ("start", "end", "tag1", "tag2", "tag3", "tag4"):
                v = child(job, k)
                if v is not None:
                    fields.append("%s=%s" % (k, v.replace(" ", "_")))
            fields.append("data=%d" % (1 if job.find("data") is not None else 0))
            out("log " + " ".join(fields))
            return None
        if self.forget > 0:
            self.forget -= 1
            out("login kind=forgotten")
            return b"<job><error>Missing login</error></job>"
        if child(job, "token") is not None and child(job, "token") not in self.valid:
            return b"<job><error>Missing login</error></job>"
        return False


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    tls = None
    auto_binary = None
    if len(sys.argv) > 3 and sys.argv[1] == "--auto-binary":
        auto_binary = {"kind": "binary", "chunks": int(sys.argv[2]), "size": int(sys.argv[3]), "delay": 0.0,
                       "pre": b""}
    if len(sys.argv) > 4 and sys.argv[1] == "--tls":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(sys.argv[2], sys.argv[3])
        tls.load_verify_locations(sys.argv[4])
        tls.verify_mode = ssl.CERT_REQUIRED
    out("port %d" % listener.getsockname()[1])
    conn = None
    reading = True
    echo = False
    buf = b""
    held = b""
    stdin = sys.stdin.buffer
    pending_cmd = b""
    answers = []      # queued answers, oldest first
    transfer = None   # the binary answer under way
    period = bytes(range(251))
    filler = {"size": -1, "bytes": b""}
    service = LoginService()

    def chunk_bytes(i, size):
        # Byte j of chunk i is (i*size+j) % 251: a slice of one buffer of
        # repeated periods, made once per chunk size.
        if filler["size"] != size:
            filler["size"] = size
            filler["bytes"] = period * (size // 251 + 2)
        start = (i * size) % 251
        return memoryview(filler["bytes"])[start:start + size]

    def send_chunk(t):
        i = t["next"]
        data = chunk_bytes(i, t["size"])
        flags = PF_BINARY | (PF_LAST if i == t["chunks"] - 1 else 0)
        conn.sendall(header(flags, 0, t["id"], len(data), len(data), 0) + bytes(16))
        conn.sendall(data)
        out("chunk id=%d index=%d" % (t["id"], i))
        t["next"] = i + 1
        t["due"] = None

    endless = None   # {"id", "size", "sent"}: the answer without end under way

    while True:
        rlist = [stdin, listener]
        if conn is not None and reading:
            rlist.append(conn)
        wait = None
        if transfer is not None and transfer["due"] is not None:
            wait = max(0.0, transfer["due"] - time.monotonic())
        wlist = []
        if endless is not None and conn is not None:
            wlist.append(conn)
        ready, writable, _ = select.select(rlist, wlist, [], wait)
        if endless is not None and conn is not None and conn in writable:
            data = chunk_bytes(endless["sent"], endless["size"])
            try:
                conn.sendall(header(PF_BINARY, 0, endless["id"], len(data), len(data), 0) + bytes(16) + bytes(data))
                endless["sent"] += 1
            except OSError:
                out("endless sent=%d" % endless["sent"])
                endless = None
                conn.close()
                conn = None
                out("close")
                continue
        if transfer is not None and transfer["due"] is not None and time.monotonic() >= transfer["due"]:
            if conn is not None:
                send_chunk(transfer)
            if transfer["next"] >= transfer["chunks"]:
                transfer = None
        if listener in ready:
            c, _ = listener.accept()
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if tls is not None:
                try:
                    c.settimeout(10)
                    c = tls.wrap_socket(c, server_side=True)
                    c.settimeout(None)
                    subject = dict(x[0] for x in c.getpeercert()["subject"])
                    out("tls version=%s subject=CN=%s" % (c.version(), subject.get("commonName", "")))
                except (ssl.SSLError, OSError) as e:
                    out("tlsfail reason=%s" % str(e).replace(" ", "_"))
                    c.close()
                    c = None
            if c is not None:
                if conn is not None:
                    conn.close()
                conn, buf, reading = c, b"", True
                out("connect")
        if conn is not None and conn in ready:
            try:
                chunk = conn.recv(1 << 20)
                # Decrypted bytes the socket no longer signals.
                while chunk and isinstance(conn, ssl.SSLSocket) and conn.pending():
                    chunk += conn.recv(conn.pending())
            except OSError:
                chunk = b""
            if not chunk:
                if endless is not None:
                    out("endless sent=%d" % endless["sent"])
                    endless = None
                conn.close()
                conn = None
                out("close")
            else:
                buf += chunk
                while len(buf) >= 36 and buf[0] == MAGIC:
                    _, _, flags, comp, pid, datalen, paylen, ts = struct.unpack(">BBBBqqqq", buf[:36])
                    hlen = 52 if flags & PF_BINARY else 36
                    if len(buf) < hlen + paylen:
                        break
                    payload = buf[hlen:hlen + paylen]
                    head = buf[:36]
                    buf = buf[hlen + paylen:]
                    data = zlib.decompress(payload) if comp == 1 and payload else payload
                    if service.account is not None and paylen > 0 and not flags & PF_ACK:
                        job = parse_job(data)
                        answer = service.handle(job) if job is not None else False
                        if answer is not False:
                            if answer is not None:
                                conn.sendall(header(PF_LAST, 0, pid, len(answer), len(answer), 0) + answer)
                            continue
                    out("packet flags=%d compression=%d id=%d datalen=%d paylen=%d ts=%d header=%s data=%s" %
                        (flags, comp, pid, datalen, paylen, ts, head.hex(), data.hex()))
                    if echo and paylen > 0:
                        conn.sendall(header(flags | PF_LAST, comp, pid, datalen, paylen, 0) + payload)
                    elif flags & PF_ACK and transfer is not None and pid == transfer["id"]:
                        transfer["due"] = time.monotonic() + transfer["delay"]
                    elif paylen > 0 and (answers or auto_binary):
                        a = answers.pop(0) if answers else auto_binary
                        if a["kind"] == "endless":
                            endless = {"id": pid, "size": a["size"], "sent": 0}
                        elif a["kind"] == "reply":
                            body = zlib.compress(a["data"]) if a["comp"] == 1 else a["data"]
                            conn.sendall(header(a["flags"], a["comp"], pid, len(a["data"]), len(body), 0) + body)
                        else:
                            if a["pre"]:
                                conn.sendall(header(0, 0, pid, len(a["pre"]), len(a["pre"]), 0) + a["pre"])
                            transfer = {"id": pid, "chunks": a["chunks"], "size": a["size"],
                                        "delay": a["delay"], "next": 0, "due": None}
                            send_chunk(transfer)
                            if transfer["next"] >= transfer["chunks"]:
                                transfer = None
                        out("answered id=%d" % pid)
        if stdin in ready:
            chunk = stdin.read1(65536)
            if not chunk:
                return
            pending_cmd += chunk
            while b"\n" in pending_cmd:
                line, pending_cmd = pending_cmd.split(b"\n", 1)
                words = line.decode().split()
                if not words:
                    continue
                cmd, args = words[0], words[1:]
                if cmd == "quit":
                    return
                elif cmd == "echo":
                    echo = args[0] == "1"
                elif cmd in ("reply", "binary"):
                    f = dict(w.split("=", 1) for w in args)
                    if cmd == "reply":
                        answers.append({"kind": "reply", "flags": int(f.get("flags", str(PF_LAST))),
                                        "comp": int(f.get("compression", "0")),
                                        "data": bytes.fromhex(f.get("data", ""))})
                    else:
                        answers.append({"kind": "binary", "chunks": int(f["chunks"]), "size": int(f["size"]),
                                        "delay": int(f.get("delay", "0")) / 1000.0,
                                        "pre": bytes.fromhex(f.get("pre", ""))})
                elif cmd == "endless":
                    f = dict(w.split("=", 1) for w in args)
                    answers.append({"kind": "endless", "size": int(f["size"])})
                elif cmd == "flood" and conn is not None:
                    f = dict(w.split("=", 1) for w in args)
                    conn.sendall(header(1, 0, 0, 0, 0, 0) * int(f["n"]))
                elif cmd == "reset" and conn is not None:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                    conn = None
                elif cmd == "account":
                    service.set_account(dict(w.split("=", 1) for w in args))
                elif cmd == "forget":
                    service.forget = int(args[0])
                elif cmd == "stopread":
                    reading = False
                elif cmd == "close":
                    if conn is not None:
                        conn.close()
                        conn = None
                elif cmd == "raw" and conn is not None:
                    conn.sendall(bytes.fromhex(args[0]))
                elif cmd == "rest" and conn is not None:
                    conn.sendall(held)
                    held = b""
                elif cmd == "send" and conn is not None:
                    f = dict(w.split("=", 1) for w in args)
                    data = bytes.fromhex(f.get("data", ""))
                    comp = int(f.get("compression", "0"))
                    payload = zlib.compress(data) if comp == 1 else data
                    datalen = int(f.get("datalen", len(data)))
                    paylen = int(f.get("paylen", len(payload)))
                    extra = bytes.fromhex(f.get("extra", ""))
                    packet = header(int(f["flags"]), comp, int(f["id"]), datalen, paylen,
                                    int(f.get("ts", "0"))) + extra + payload
                    cut = int(f.get("cut", len(packet)))
                    conn.sendall(packet[:cut])
                    held = packet[cut:]
                out("done " + cmd)


if __name__ == "__main__":
    main()
