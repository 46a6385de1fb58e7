#!/usr/bin/env python3
"""Probes of what hostile data-server peers cost a server or a client run by
nyscript (loopback only, bounded in count and time; each stops the process
it measures once it holds more than 3 GB).

  kurimo_probes.py unread NYSCRIPT CONNS SECONDS [login]
      the server of probes/kurimo_server.pas; CONNS connections send
      keep-alives as fast as the server takes them and read none of the
      answers, for SECONDS (with "login" each logs in first). Prints the
      server's peak memory, its memory at the end, the megabytes sent and
      how many connections the server closed.
  connections NYSCRIPT N
      the same server; N clients one after another each connect, send one
      job, read its answer and go. Prints the server's memory after 0, N/4,
      N/2, 3N/4 and N clients.
  clientflood NYSCRIPT SECONDS
      a client (probes/kurimo_client.pas) connected to bench/peers/
      kurimo_push.py junk, which writes packets no handler takes as fast as
      the client reads them, for SECONDS. Prints the client's peak memory.
With PROBE_TRACE=1 in the environment nyscript runs with --trace (its trace
on standard error), to see why a connection went.
"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CAP_KB = 3 << 20


def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def packet(pid, xml, flags=0):
    data = zlib.compress(xml.encode()) if xml else b""
    return struct.pack(">BBBBqqqq", 0x32, 0, flags, 1 if xml else 0, pid, len(xml), len(data), 0) + data


def reply(s):
    buf = b""
    while True:
        if len(buf) >= 36:
            n = struct.unpack(">q", buf[20:28])[0]
            if len(buf) >= 36 + n:
                return zlib.decompress(buf[36:36 + n]).decode()
        more = s.recv(65536)
        if not more:
            return ""
        buf += more


def value(xml, name):
    a = xml.find("<%s>" % name)
    b = xml.find("</%s>" % name)
    return xml[a + len(name) + 2:b] if a >= 0 and b > a else ""


def login(s):
    s.sendall(packet(1, '<job _select="login"><login>jan</login></job>'))
    hello = reply(s)
    challenge, token = value(hello, "challenge"), value(hello, "token")
    h1 = hashlib.md5((challenge + "jan" + "heslo" + token).encode()).hexdigest()
    proof = hashlib.md5((h1 + "heslo").encode()).hexdigest()
    s.sendall(packet(2, '<job _select="login"><token>%s</token><password>%s</password></job>' % (token, proof)))
    return "<error" not in reply(s)


def start(nyscript, script, events_ms, settings):
    env = dict(os.environ, XDG_CONFIG_HOME=settings, ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=16")
    p = subprocess.Popen([nyscript, script, "--events", str(events_ms)] + (["--trace"] if os.environ.get("PROBE_TRACE") else []), stdout=subprocess.PIPE, text=True, env=env)
    return p, p.stdout.readline().strip()


def settings_dir():
    d = tempfile.mkdtemp()
    os.makedirs(os.path.join(d, "Corvane"))
    with open(os.path.join(d, "Corvane", "nyscript.ini"), "w") as f:
        f.write("[KurimoServer]\nPasswordKey=Inst-Key-9\n")
    return d


def unread(nyscript, conns, seconds, logged_in):
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), (seconds + 30) * 1000,
                         settings_dir())
    port = int(line.split()[1])
    base = status_kb(server.pid, "VmRSS")
    socks = []
    for _ in range(conns):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        if logged_in and not login(s):
            print("login failed")
            return 1
        s.setblocking(False)
        socks.append(s)
    block = packet(0, "", 1) * 30000
    sent, closed, open_ = 0, 0, list(socks)
    offset = {s: 0 for s in socks}  # whole packets only: a write the socket cut short goes on where it ended
    end = time.monotonic() + seconds
    peak = 0
    while time.monotonic() < end and open_:
        for s in list(open_):
            try:
                n = s.send(block[offset[s]:])
                sent += n
                offset[s] = (offset[s] + n) % len(block)
            except BlockingIOError:
                pass
            except OSError:
                open_.remove(s)
                closed += 1
        rss = status_kb(server.pid, "VmRSS")
        peak = max(peak, rss)
        if rss > CAP_KB:
            print("over 3 GB after %.1f s: stopped" % (seconds - (end - time.monotonic())))
            break
        time.sleep(0.002)
    peak = max(peak, status_kb(server.pid, "VmHWM"))
    rss = status_kb(server.pid, "VmRSS")
    print("unread conns=%d logged_in=%d seconds=%d: server %d MB at start, peak %d MB, %d MB at the end, "
          "%.0f MB sent, %d closed by the server" % (conns, logged_in, seconds, base >> 10, peak >> 10, rss >> 10,
                                                      sent / 1048576, closed))
    server.kill()
    server.wait()
    return 0


def connections(nyscript, n):
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), 600000, settings_dir())
    port = int(line.split()[1])
    marks = []
    started = time.monotonic()
    for i in range(n + 1):
        if i % (n // 4) == 0:
            time.sleep(0.5)
            marks.append("%d: %d MB" % (i, status_kb(server.pid, "VmRSS") >> 10))
        if i == n:
            break
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(packet(1, '<job _select="hello"/>'))
            reply(s)
    print("connections n=%d (%.0f s): server memory after %s" % (n, time.monotonic() - started, ", ".join(marks)))
    server.kill()
    server.wait()
    return 0


def clientflood(nyscript, seconds):
    peer = subprocess.Popen([sys.executable, "-I", os.path.join(HERE, "peers", "kurimo_push.py"), "junk", "100000"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = peer.stdout.readline().split()[1]
    with open(os.path.join(HERE, "probes", "kurimo_client.pas")) as f:
        text = f.read().replace("'PORT'", "'%s'" % port)
    with tempfile.NamedTemporaryFile("w", suffix=".pas", delete=False) as f:
        f.write(text)
    client, _ = start(nyscript, f.name, seconds * 1000, settings_dir())
    base = status_kb(client.pid, "VmRSS")
    peak = 0
    end = time.monotonic() + seconds
    while client.poll() is None and time.monotonic() < end:
        rss = status_kb(client.pid, "VmRSS")
        peak = max(peak, rss)
        if rss > CAP_KB:
            print("over 3 GB: stopped")
            break
        time.sleep(0.1)
    peak = max(peak, status_kb(client.pid, "VmHWM"))
    client.kill()
    client.wait()
    peer.kill()
    peer.wait()
    os.unlink(f.name)
    print("clientflood seconds=%d: client %d MB at start, peak %d MB" % (seconds, base >> 10, peak >> 10))
    return 0


def main():
    what = sys.argv[1]
    if what == "unread":
        return unread(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), len(sys.argv) > 5 and sys.argv[5] == "login")
    if what == "connections":
        return connections(sys.argv[2], int(sys.argv[3]))
    if what == "clientflood":
        return clientflood(sys.argv[2], int(sys.argv[3]))
    print(__doc__)
    return 64


if __name__ == "__main__":
    sys.exit(main())
