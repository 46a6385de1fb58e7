#!/usr/bin/env python3
"""kurimo_clients.py NYSCRIPT SCRIPT N: starts the script runner on SCRIPT
(a data server, see data/kurimo_server_frees.pas) with a main loop, reads
"port P" from it, lets N clients each do one job on a connection of its own
and go, then asks the server how many of the connections it served can still
be read, every 100 ms for at most 10 s until none can. Prints
"alive K of N" (K as last answered), stops the server and exits with its
status (1 when it gave no port)."""
import socket
import struct
import subprocess
import sys
import time
import zlib


def packet(pid, xml):
    data = zlib.compress(xml.encode())
    return struct.pack(">BBBBqqqq", 0x32, 0, 0, 1, pid, len(xml), len(data), 0) + data


def job(port, ask):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(packet(1, '<job _select="hello"><ask>%s</ask></job>' % ask))
        buf = b""
        while True:
            if len(buf) >= 36:
                n = struct.unpack(">q", buf[20:28])[0]
                if len(buf) >= 36 + n:
                    return buf[36:36 + n].decode()
            more = s.recv(65536)
            if not more:
                return ""
            buf += more


def main():
    nyscript, script, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server = subprocess.Popen([nyscript, script, "--events", "120000"], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().strip()
    if not line.startswith("port "):
        print("no port: [%s]" % line)
        server.kill()
        return 1
    port = int(line[5:])
    for _ in range(n):
        job(port, "")
    answer = ""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        answer = job(port, "alive")
        if answer == "alive 0":
            break
        time.sleep(0.1)
    print("%s of %d" % (answer, n))
    job(port, "stop")
    return server.wait(timeout=60)


if __name__ == "__main__":
    sys.exit(main())
