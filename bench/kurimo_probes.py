#!/usr/bin/env python3
"""Probes of what hostile data-server peers cost a server or a client run by
nyscript (loopback only, bounded in count and time; each stops the process
it measures once it holds more than 3 GB).

  kurimo_probes.py unread NYSCRIPT CONNS SECONDS [login [MB [big]]]
      the server of probes/kurimo_server.pas; CONNS connections, each from
      an address of its own, send keep-alives as fast as the server takes
      them (MB megabytes each at most) and read none of the answers, for
      SECONDS (with "login" each logs in first, as the one user jan; with
      "big" they send jobs of the service "big", whose answer is 64 KiB,
      in place of the keep-alives), while
      a user logs in again and again from new addresses. Prints the server's
      peak memory, its memory at the end and 5 s after the connections went,
      the megabytes sent and how many connections the server closed.
  connections NYSCRIPT N
      the same server; N clients one after another each connect, send one
      job, read its answer and go. Prints the server's memory after 0, N/4,
      N/2, 3N/4 and N clients.
  clientflood NYSCRIPT SECONDS [job]
      a client (probes/kurimo_client.pas) connected to bench/peers/
      kurimo_push.py junk, which writes packets no handler takes as fast as
      the client reads them, for SECONDS. Prints the client's peak memory.
      With "job" the client (probes/kurimo_clientjob.pas) waits for a job's
      answer in its main block meanwhile, before its loop runs.
  loginflood NYSCRIPT N SECONDS [close] [PER]
      the same server; N attackers of bench/peers/kurimo_flood.py (fresh
      names, an address each, or PER to an address; with "close" each
      connection closes right after its proof) for SECONDS, while two users
      log in again and again, each waiting at most 20 s for the whole login
      (as the program's client does): one from an address that has logged in
      before the flood, one from a new address each time. Prints each user's
      logins that got through, their times, the other outcomes (wrong, busy,
      timeout: no answer within the 20 s) and when the first got through,
      and the server's memory.
  churn NYSCRIPT N SECONDS
      the same server; N connections of kurimo_flood.py churn (16 from each
      address, a hello each, opened again as soon as the server closes them)
      for SECONDS, with the two users as above.
  guesser NYSCRIPT SECONDS
      the same server; a guesser at the user's address (127.9.0.5) sends a
      wrong proof for the name "x" every 3 s on a new connection, which it
      leaves open without reading the answer; after
      SECONDS the user at that address logs in 5 times, a second apart,
      while the guesser goes on. Prints the user's outcomes and times.
  typos NYSCRIPT
      the same server; the user sends 7 wrong passwords, one after the
      other, then the right one, and tries again (a second apart) until it
      gets in. Prints how long each answer took and when the user got in.
  nokey NYSCRIPT
      the same server with no password key in its settings: prints what it
      wrote on standard error and the answer to a right login.
  bigsettings NYSCRIPT
      the same server with a settings file of 200 MB (its key within):
      prints what the server said and whether the file is as it was.
  partialflood NYSCRIPT N SECONDS
      the same server; N connections of kurimo_flood.py partial (16 from
      each address, each holding 16,383 bytes of an unfinished packet) for
      SECONDS, with the two users as above; then the flood goes and the
      server's memory is read again after 5 s.
  fdshort NYSCRIPT N SECONDS
      the same server, allowed 256 descriptors; N connections of
      kurimo_flood.py hold (an address each, sending nothing, opened again
      when closed) for SECONDS, with the two users as above.
  proofclose NYSCRIPT N ROUNDS SECONDS
      the same server; ROUNDS rounds of N attackers of kurimo_flood.py close
      for SECONDS each, 3 s apart. Prints the server's memory after each
      round.
The attackers and users come from addresses of 127.0.0.0/8 (the loopback);
loginflood with 1,200 and partialflood with 16,400 connections need as
many descriptors in this process and in the server (the soft limit is
raised to the hard one for both).
With PROBE_TRACE=1 in the environment nyscript runs with --trace (its trace
on standard error), to see why a connection went.
"""
import hashlib
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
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
    return token if "<error" not in reply(s) else ""


def start(nyscript, script, events_ms, settings, descriptors=0, stderr=None):
    env = dict(os.environ, XDG_CONFIG_HOME=settings, ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=16")

    def limit():
        if descriptors:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
    p = subprocess.Popen([nyscript, script, "--events", str(events_ms)] + (["--trace"] if os.environ.get("PROBE_TRACE") else []), stdout=subprocess.PIPE, text=True, env=env, preexec_fn=limit, stderr=stderr)
    return p, p.stdout.readline().strip()


def settings_dir(key=True):
    d = tempfile.mkdtemp()
    os.makedirs(os.path.join(d, "Corvane"))
    with open(os.path.join(d, "Corvane", "nyscript.ini"), "w") as f:
        f.write("[KurimoServer]\nPasswordKey=Inst-Key-9\n" if key else "[Other]\nName=1\n")
    return d


def unread(nyscript, conns, seconds, logged_in, most_mb=0, big=False):
    raise_descriptors()
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), (seconds + 150) * 1000,
                         settings_dir())
    port = int(line.split()[1])
    base = status_kb(server.pid, "VmRSS")
    socks = []
    blocks = {}
    for i in range(conns):
        # Each from an address of its own, as many peers are.
        s = socket.create_connection(("127.0.0.1", port), source_address=("127.30.%d.%d" % (i // 250, i % 250 + 1), 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        token = login(s) if logged_in else ""
        if logged_in and not token:
            print("login failed")
            return 1
        if big:
            blocks[s] = packet(3, '<job _select="big"><token>%s</token></job>' % token) * 100
        s.setblocking(False)
        socks.append(s)
    block = packet(0, "", 1) * 30000
    user = User(port, False)
    user.start()
    sent, closed, open_ = 0, 0, list(socks)
    offset = {s: 0 for s in socks}  # whole packets only: a write the socket cut short goes on where it ended
    end = time.monotonic() + seconds
    peak = 0
    each = {s: 0 for s in socks}
    while time.monotonic() < end and open_:
        for s in list(open_):
            if most_mb and each[s] >= most_mb << 20:
                continue
            try:
                b = blocks.get(s, block)
                n = s.send(b[offset[s]:])
                sent += n
                each[s] += n
                offset[s] = (offset[s] + n) % len(b)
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
    user.stop.set()
    user.join(25)
    for s in socks:
        s.close()
    time.sleep(5)
    after = status_kb(server.pid, "VmRSS")
    print("unread conns=%d logged_in=%d%s seconds=%d: server %d MB at start, peak %d MB, %d MB at the end, "
          "%d MB 5 s after they went, %.0f MB sent, %d closed by the server" %
          (conns, logged_in, " big" if big else "", seconds, base >> 10, peak >> 10, rss >> 10, after >> 10, sent / 1048576, closed))
    print("  new user each time meanwhile: " + user.summary())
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


def clientflood(nyscript, seconds, job):
    peer = subprocess.Popen([sys.executable, "-I", os.path.join(HERE, "peers", "kurimo_push.py"), "junk", "100000"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = peer.stdout.readline().split()[1]
    with open(os.path.join(HERE, "probes", "kurimo_clientjob.pas" if job else "kurimo_client.pas")) as f:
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
    print("clientflood seconds=%d%s: client %d MB at start, peak %d MB" % (seconds, " job" if job else "", base >> 10,
                                                                         peak >> 10))
    return 0


def user_login(port, source, patience, password="heslo"):
    """One whole login of jan from the address source, within patience
    seconds: ("ok"|"wrong"|"busy"|"timeout"|"closed", seconds)."""
    started = time.monotonic()
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((source, 0))
        s.settimeout(patience)
        s.connect(("127.0.0.1", port))
        with s:
            def answer():
                left = patience - (time.monotonic() - started)
                if left <= 0:
                    raise socket.timeout()
                s.settimeout(left)
                return reply(s)
            s.sendall(packet(1, '<job _select="login"><login>jan</login></job>'))
            hello = answer()
            if not hello:
                return "closed", time.monotonic() - started
            challenge, token = value(hello, "challenge"), value(hello, "token")
            h1 = hashlib.md5((challenge + "jan" + password + token).encode()).hexdigest()
            proof = hashlib.md5((h1 + password).encode()).hexdigest()
            s.sendall(packet(2, '<job _select="login"><token>%s</token><password>%s</password></job>' % (token, proof)))
            r = answer()
    except socket.timeout:
        return "timeout", time.monotonic() - started
    except OSError:
        return "closed", time.monotonic() - started
    secs = time.monotonic() - started
    if not r:
        return "closed", secs
    if "<error" not in r:
        return "ok", secs
    return ("wrong" if "Unknown/invalid account/password" in r else "busy"), secs


class User(threading.Thread):
    """Logs in again and again (a second apart) until stopped."""

    def __init__(self, port, returning, patience=20.0):
        super().__init__(daemon=True)
        self.port, self.returning, self.patience = port, returning, patience
        self.stop = threading.Event()
        self.times, self.outcomes = [], {}
        self.n = 0
        self.first = None  # seconds from the start to the first login that got through

    def run(self):
        started = time.monotonic()
        while not self.stop.is_set():
            self.n += 1
            source = self.returning if isinstance(self.returning, str) else "127.9.0.1" if self.returning else "127.9.%d.%d" % (self.n // 250 + 1, self.n % 250 + 1)
            outcome, secs = user_login(self.port, source, self.patience)
            self.outcomes[outcome] = self.outcomes.get(outcome, 0) + 1
            if outcome == "ok":
                self.times.append(secs)
                if self.first is None:
                    self.first = time.monotonic() - started
            self.stop.wait(1.0)

    def summary(self):
        tries = sum(self.outcomes.values())
        t = sorted(self.times)
        times = "mean %.1f s, max %.1f s" % (sum(t) / len(t), t[-1]) if t else "-"
        rest = ", ".join("%s %d" % (k, v) for k, v in sorted(self.outcomes.items()) if k != "ok")
        first = "; the first after %.0f s" % self.first if self.first is not None else ""
        return "%d of %d in (%s)%s%s" % (len(t), tries, times, "; " + rest if rest else "", first)


def raise_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def flood_peer(port, mode, n, seconds, per=0):
    return subprocess.Popen([sys.executable, "-I", os.path.join(HERE, "peers", "kurimo_flood.py"), str(port), mode,
                             str(n), str(seconds), "127.20", str(per)], stdout=subprocess.PIPE, text=True)


def users_under(nyscript, mode, n, seconds, descriptors=0, per=0):
    raise_descriptors()
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), (seconds + 120) * 1000,
                         settings_dir(), descriptors)
    port = int(line.split()[1])
    base = status_kb(server.pid, "VmRSS")
    # The returning user has logged in from its address before.
    first = user_login(port, "127.9.0.1", 20.0)
    flood = flood_peer(port, mode, n, seconds, per)
    time.sleep(2)
    users = [User(port, True), User(port, False)]
    for u in users:
        u.start()
    peak = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end and server.poll() is None:
        peak = max(peak, status_kb(server.pid, "VmRSS"))
        if peak > CAP_KB:
            print("over 3 GB: stopped")
            break
        time.sleep(0.2)
    for u in users:
        u.stop.set()
    counts = flood.stdout.readline().strip()
    flood.wait()
    held = status_kb(server.pid, "VmRSS")
    for u in users:
        u.join(35)
    time.sleep(5)
    after = status_kb(server.pid, "VmRSS")
    print("%s n=%d per=%d seconds=%d: first login before the flood %s (%.1f s)" %
          (mode, n, per, seconds, first[0], first[1]))
    print("  returning user: " + users[0].summary())
    print("  new user each time: " + users[1].summary())
    print("  server %d MB at start, peak %d MB, %d MB when the flood ended, %d MB 5 s later" %
          (base >> 10, peak >> 10, held >> 10, after >> 10))
    print("  " + counts)
    server.kill()
    server.wait()
    return 0


def guess_once(port, source, name):
    """A hello and a wrong proof for name from source, on a connection of
    its own, left open without waiting for the answer; the socket (None
    when it failed)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((source, 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", port))
        s.sendall(packet(1, '<job _select="login"><login>%s</login></job>' % name))
        hello = reply(s)
        challenge, token = value(hello, "challenge"), value(hello, "token")
        h1 = hashlib.md5((challenge + name + "guess" + token).encode()).hexdigest()
        proof = hashlib.md5((h1 + "guess").encode()).hexdigest()
        s.sendall(packet(2, '<job _select="login"><token>%s</token><password>%s</password></job>' % (token, proof)))
        return s
    except OSError:
        s.close()
        return None


def guesser(nyscript, seconds):
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), (seconds + 120) * 1000,
                         settings_dir())
    port = int(line.split()[1])
    shared = "127.9.0.5"
    stop = threading.Event()

    held = []

    def guess():
        while not stop.is_set():
            s = guess_once(port, shared, "x")
            if s:
                held.append(s)
            stop.wait(3.0)
    g = threading.Thread(target=guess, daemon=True)
    g.start()
    time.sleep(seconds)
    outcomes = []
    for _ in range(5):
        outcomes.append(user_login(port, shared, 20.0))
        time.sleep(1)
    stop.set()
    g.join(10)
    for s in held:
        s.close()
    print("guesser seconds=%d: the user at the guesser's address: %s" %
          (seconds, ", ".join("%s %.1f s" % o for o in outcomes)))
    server.kill()
    server.wait()
    return 0


def typos(nyscript):
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), 180000, settings_dir())
    port = int(line.split()[1])
    source = "127.9.0.7"
    wrong = [user_login(port, source, 20.0, "hesl0") for _ in range(7)]
    started = time.monotonic()
    tries = []
    while time.monotonic() - started < 60:
        tries.append(user_login(port, source, 20.0))
        if tries[-1][0] == "ok":
            break
        time.sleep(1)
    print("typos: 7 wrong passwords answered %s" % ", ".join("%s %.1f s" % o for o in wrong))
    print("  then the right one: %s; in after %.1f s" % (", ".join("%s %.1f s" % o for o in tries),
                                                       time.monotonic() - started))
    server.kill()
    server.wait()
    return 0


def nokey(nyscript):
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), 20000, settings_dir(False),
                         stderr=subprocess.PIPE)
    port = int(line.split()[1])
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(packet(1, '<job _select="login"><login>jan</login></job>'))
        hello = reply(s)
        challenge, token = value(hello, "challenge"), value(hello, "token")
        h1 = hashlib.md5((challenge + "jan" + "heslo" + token).encode()).hexdigest()
        proof = hashlib.md5((h1 + "heslo").encode()).hexdigest()
        s.sendall(packet(2, '<job _select="login"><token>%s</token><password>%s</password></job>' % (token, proof)))
        answer = value(reply(s), "error")
    server.kill()
    _, err = server.communicate()
    print("nokey: standard error: %r" % err.strip()[:300])
    print("  a right login is answered: %r" % answer)
    return 0


def bigsettings(nyscript):
    d = tempfile.mkdtemp()
    os.makedirs(os.path.join(d, "Corvane"))
    ini = os.path.join(d, "Corvane", "nyscript.ini")
    with open(ini, "w") as f:
        f.write("[KurimoServer]\nPasswordKey=Inst-Key-9\n[Other]\n")
        f.truncate(200 << 20)
    before = os.stat(ini)
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"), 20000, d,
                         stderr=subprocess.PIPE)
    try:
        _, err = server.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        server.kill()
        _, err = server.communicate()
    after = os.stat(ini)
    said = [l for l in err.splitlines() if "settings" in l or "Data server" in l]
    print("bigsettings: the server printed %r; it said %r" % (line, said[:2]))
    print("  the file is %s" % ("as it was" if (before.st_size, before.st_mtime_ns) == (after.st_size, after.st_mtime_ns)
                                 else "changed"))
    os.unlink(ini)
    return 0


def proofclose(nyscript, n, rounds, seconds):
    raise_descriptors()
    server, line = start(nyscript, os.path.join(HERE, "probes", "kurimo_server.pas"),
                         (rounds * (seconds + 3) + 60) * 1000, settings_dir())
    port = int(line.split()[1])
    marks = ["start %d MB" % (status_kb(server.pid, "VmRSS") >> 10)]
    proofs = 0
    for r in range(rounds):
        flood = flood_peer(port, "close", n, seconds)
        counts = flood.stdout.readline().strip()
        flood.wait()
        proofs += int(re.search(r"proofs=(\d+)", counts).group(1))
        time.sleep(3)
        marks.append("round %d (%d proofs in all) %d MB" % (r + 1, proofs, status_kb(server.pid, "VmRSS") >> 10))
    print("proofclose n=%d: server memory %s" % (n, ", ".join(marks)))
    server.kill()
    server.wait()
    return 0


def main():
    what = sys.argv[1]
    if what == "unread":
        return unread(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), len(sys.argv) > 5 and sys.argv[5] == "login",
                      int(sys.argv[6]) if len(sys.argv) > 6 else 0, len(sys.argv) > 7 and sys.argv[7] == "big")
    if what == "connections":
        return connections(sys.argv[2], int(sys.argv[3]))
    if what == "clientflood":
        return clientflood(sys.argv[2], int(sys.argv[3]), len(sys.argv) > 4 and sys.argv[4] == "job")
    if what == "loginflood":
        rest = sys.argv[5:]
        mode = "close" if "close" in rest else "fresh"
        per = int(next((a for a in rest if a.isdigit()), "0"))
        return users_under(sys.argv[2], mode, int(sys.argv[3]), int(sys.argv[4]), per=per)
    if what == "churn":
        return users_under(sys.argv[2], "churn", int(sys.argv[3]), int(sys.argv[4]))
    if what == "guesser":
        return guesser(sys.argv[2], int(sys.argv[3]))
    if what == "typos":
        return typos(sys.argv[2])
    if what == "nokey":
        return nokey(sys.argv[2])
    if what == "bigsettings":
        return bigsettings(sys.argv[2])
    if what == "partialflood":
        return users_under(sys.argv[2], "partial", int(sys.argv[3]), int(sys.argv[4]))
    if what == "fdshort":
        return users_under(sys.argv[2], "hold", int(sys.argv[3]), int(sys.argv[4]), 256)
    if what == "proofclose":
        return proofclose(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    print(__doc__)
    return 64


if __name__ == "__main__":
    sys.exit(main())
