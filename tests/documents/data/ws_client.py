#!/usr/bin/env python3
"""An independent client of the local HTTP server, from the standard library.

  ws_client.py http PORT METHOD PATH BODY [METHOD PATH BODY ...]
      sends the requests over one http.client connection ("-" for no body;
      a body is sent as a form); for each answer prints
      "<status> <reason>", then "port <client port>", the headers
      "name: value" in small letters and sorted, a blank line, the body and
      a line "=====".
  ws_client.py raw PORT TEXT [TEXT ...]
      sends each TEXT ("\\r\\n" written as \\r\\n) over a plain socket of
      its own and prints the first line that comes back, one line each.
  ws_client.py listen PORT [PORT ...]
      listens on 127.0.0.1 on each port, prints "ready" and keeps them until
      standard input closes.
"""
import http.client
import socket
import sys


def http_mode(port, args):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    out = sys.stdout.buffer
    for i in range(0, len(args), 3):
        method, path, body = args[i], args[i + 1], args[i + 2]
        headers = {}
        data = None
        if body != "-":
            data = body.encode("latin-1")
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method, path, body=data, headers=headers)
        res = conn.getresponse()
        payload = res.read()
        local = conn.sock.getsockname()[1] if conn.sock else 0
        out.write(("%d %s\n" % (res.status, res.reason)).encode("latin-1"))
        out.write(("port %d\n" % local).encode())
        for name, value in sorted((k.lower(), v) for k, v in res.getheaders()):
            out.write(("%s: %s\n" % (name, value)).encode("latin-1"))
        out.write(b"\n" + payload + b"\n=====\n")
    conn.close()


def raw_mode(port, texts):
    for text in texts:
        raw_one(port, text)


def raw_one(port, text):
    data = text.replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(data)
        got = b""
        while b"\r\n" not in got:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    sys.stdout.buffer.write(got.split(b"\r\n")[0] + b"\n")


def listen_mode(ports):
    socks = []
    for p in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", p))
        s.listen(1)
        socks.append(s)
    print("ready", flush=True)
    sys.stdin.read()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "http":
        http_mode(port, sys.argv[3:])
    elif mode == "raw":
        raw_mode(port, sys.argv[3:])
    else:
        listen_mode([port] + [int(p) for p in sys.argv[3:]])


if __name__ == "__main__":
    main()
