#!/usr/bin/env python3
"""Peers of the messaging object's tests, in the standard library only.

Each command prints what it does as lines on standard output (data in hex)
and ends by itself after its work or after a bounded time:

  udp-send HOST PORT HEX [COUNT]          COUNT datagrams (default 1) to HOST:PORT,
                                          after "from PORT" (its own port)
  udp-recv                                binds 127.0.0.1, prints "port N", then
                                          "got HEX ADDR PORT" for the first datagram
  mcast-send GROUP PORT HEX               one datagram to the group (loopback on)
  discovery GROUP PORT HOST TCPPORT DELAYMS
                                          answers every "type=discovery" datagram
                                          after DELAYMS with host and tcpPort,
                                          unicast to the asker's PORT
  tcp-server MODE [HEX[*COUNT]]           asyncio server on 127.0.0.1: prints "port N",
                                          then per connection "request HEX"; MODE
                                          answer: reads the request up to "#EOF\\r\\n"
                                          (or the first data), sends HEX, closes;
                                          first: answers the first data it reads;
                                          silent: accepts and never answers;
                                          close: closes at once
  udp-flood HOST PORT SIZE COUNT          COUNT datagrams of SIZE bytes, as fast as
                                          the socket takes them, then "sent COUNT SECONDS"
"""
import asyncio
import socket
import struct
import sys
import time

import os

# Seconds any peer lives at most (a benchmark's server may ask for more).
LIMIT = float(os.environ.get("NY_NET_PEER_LIMIT", "20"))


def say(*words):
    print(*words, flush=True)


def udp_send(host, port, data, count=1):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    say("from", s.getsockname()[1])
    for _ in range(count):
        s.sendto(data, (host, port))
    say("sent", count)


def udp_recv():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(LIMIT)
    say("port", s.getsockname()[1])
    try:
        data, (addr, port) = s.recvfrom(65536)
    except socket.timeout:
        say("none")
        return
    say("got", data.hex() or "-", addr, port)


def mcast_send(group, port, data):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    s.sendto(data, (group, port))
    say("sent", 1)


def discovery(group, port, host, tcp_port, delay_ms):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    mreq = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0"))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    say("ready")
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            data, (addr, _) = s.recvfrom(65536)
        except socket.timeout:
            break
        if not data.startswith(b"type=discovery"):
            continue
        say("asked", data.hex(), addr)
        time.sleep(delay_ms / 1000.0)
        reply = ("host=%s\r\ntcpPort=%s\r\n" % (host, tcp_port)).encode()
        s.sendto(reply, (addr, port))
        say("answered", addr)


async def tcp_server(mode, reply):
    async def serve(reader, writer):
        if mode == "close":
            writer.close()
            say("request", "-")
            return
        if mode == "silent":
            await asyncio.sleep(LIMIT)
            writer.close()
            return
        data = b""
        try:
            while b"#EOF\r\n" not in data and not (mode == "first" and data):
                chunk = await asyncio.wait_for(reader.read(65536), 2.0)
                if not chunk:
                    break
                data += chunk
        except asyncio.TimeoutError:
            pass
        if mode != "first":
            say("request", data.hex() or "-")

        writer.write(reply)
        await writer.drain()
        writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    say("port", server.sockets[0].getsockname()[1])
    async with server:
        await asyncio.sleep(LIMIT)


def udp_flood(host, port, size, count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    payload = b"x" * size
    start = time.monotonic()
    for _ in range(count):
        s.sendto(payload, (host, port))
    say("sent", count, "%.6f" % (time.monotonic() - start))


def reply_bytes(text):
    """HEX, or HEX*COUNT for HEX repeated COUNT times."""
    if "*" in text:
        unit, count = text.split("*")
        return bytes.fromhex(unit) * int(count)
    return bytes.fromhex(text)


def main(argv):
    cmd = argv[1]
    if cmd == "udp-send":
        udp_send(argv[2], int(argv[3]), bytes.fromhex(argv[4]), int(argv[5]) if len(argv) > 5 else 1)
    elif cmd == "udp-recv":
        udp_recv()
    elif cmd == "mcast-send":
        mcast_send(argv[2], int(argv[3]), bytes.fromhex(argv[4]))
    elif cmd == "discovery":
        discovery(argv[2], int(argv[3]), argv[4], argv[5], int(argv[6]))
    elif cmd == "tcp-server":
        asyncio.run(tcp_server(argv[2], reply_bytes(argv[3]) if len(argv) > 3 else b""))
    elif cmd == "udp-flood":
        udp_flood(argv[2], int(argv[3]), int(argv[4]), int(argv[5]))
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
