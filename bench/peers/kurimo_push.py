#!/usr/bin/env python3
"""A hostile data-server peer for bench/comms_hostile.cpp (standard
library only). Listens on a free 127.0.0.1 port, prints "port N", takes one
connection and then, by its first argument:

  push MB        writes MB megabytes of keep-alive packets (36 bytes each,
                 whole packets only) as fast as the connection takes them,
                 prints "pushed BYTES SECONDS" and waits for the close
  endless SIZE   reads the first job and answers it with binary chunks of
                 SIZE bytes under its Id, none of them last, as fast as the
                 connection takes them, until the client goes; prints
                 "endless SENT_BYTES SECONDS"
  trickle SIZE   reads the first job and answers it with a binary chunk of
                 SIZE bytes under its Id every second, none of them last,
                 until the client goes; prints "trickle CHUNKS SECONDS"
  junk MB        writes MB megabytes of packets with a 16-byte payload
                 under Id 7, which no handler of the client takes, as fast
                 as the connection takes them; prints "junk BYTES SECONDS"
                 and waits for the close
"""
import socket
import struct
import sys
import time

PF_KEEPALIVE, PF_BINARY = 0x01, 0x08


def header(flags, pid, length):
    return struct.pack(">BBBBqqqq", 0x32, 0, flags, 0, pid, length, length, 0)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port %d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    mode, arg = sys.argv[1], int(sys.argv[2])
    started = time.monotonic()
    if mode in ("push", "junk"):
        if mode == "push":
            block = header(PF_KEEPALIVE, 0, 0) * ((1 << 20) // 36)
        else:
            block = (header(0, 7, 16) + b"j" * 16) * ((1 << 20) // 52)
        total = (arg << 20) // len(block) * len(block)
        sent = 0
        while sent < total:
            conn.sendall(block)
            sent += len(block)
        print("%s %d %.2f" % ("pushed" if mode == "push" else "junk", sent, time.monotonic() - started),
              flush=True)
        conn.recv(1)
        return
    buf = b""
    while len(buf) < 36:
        buf += conn.recv(65536)
    pid = struct.unpack(">q", buf[4:12])[0]
    chunk = header(PF_BINARY, pid, arg) + bytes(16) + b"b" * arg
    if mode == "trickle":
        conn.setblocking(False)
        chunks = 0
        try:
            while True:
                conn.sendall(chunk)
                chunks += 1
                until = time.monotonic() + 1
                while time.monotonic() < until:
                    try:
                        if conn.recv(65536) == b"":
                            raise OSError("closed")
                    except BlockingIOError:
                        pass
                    time.sleep(0.05)
        except OSError:
            pass
        print("trickle %d %.2f" % (chunks, time.monotonic() - started), flush=True)
        return
    sent = 0
    try:
        while True:
            conn.sendall(chunk)
            sent += arg
    except OSError:
        pass
    print("endless %d %.2f" % (sent, time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main()
