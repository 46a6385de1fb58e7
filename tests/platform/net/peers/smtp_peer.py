#!/usr/bin/env python3
"""An SMTP server for the client tests (standard library only).

  smtp_peer.py CERT KEY [notls] [quiet] [refuse-rcpt=ADDR] [port=N]

Listens on 127.0.0.1 (port N, else a free one) and prints "port N". Offers STARTTLS with
CERT and KEY unless notls is given. Each accepted message is printed as one
line "mail " + JSON {from, to, data (latin-1 text of the bytes), tls}, and
each session's commands as "cmds " + JSON when it ends; quiet prints
neither (for long runs whose output nobody reads).
"""
import json
import socket
import ssl
import sys
import threading


QUIET = "quiet" in sys.argv[3:]


def say(line):
    if not QUIET:
        print(line, flush=True)


def serve(conn, ctx, refuse):
    f = conn.makefile("rb")
    tls = False
    cmds = []
    mail_from, rcpts = None, []

    def send(line):
        conn.sendall(line.encode() + b"\r\n")

    send("220 peer ready")
    while True:
        line = f.readline()
        if not line:
            break
        cmd = line.rstrip(b"\r\n").decode("latin-1")
        cmds.append(cmd)
        up = cmd.upper()
        if up.startswith("EHLO"):
            if ctx and not tls:
                send("250-peer")
                send("250-8BITMIME")
                send("250 STARTTLS")
            else:
                send("250-peer")
                send("250 8BITMIME")
        elif up == "STARTTLS" and ctx and not tls:
            send("220 go ahead")
            try:
                conn = ctx.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                break
            f = conn.makefile("rb")
            tls = True
        elif up.startswith("MAIL FROM:"):
            mail_from, rcpts = cmd[10:].strip("<>"), []
            send("250 ok")
        elif up.startswith("RCPT TO:"):
            addr = cmd[8:].strip("<>")
            if addr == refuse:
                send("550 5.1.1 no such user")
            else:
                rcpts.append(addr)
                send("250 ok")
        elif up == "DATA":
            send("354 go on")
            data = b""
            while True:
                l = f.readline()
                if not l or l == b".\r\n":
                    break
                data += l[1:] if l.startswith(b".") else l
            say("mail " + json.dumps({"from": mail_from, "to": rcpts, "data": data.decode("latin-1"),
                                      "tls": tls}))
            send("250 queued")
        elif up == "QUIT":
            send("221 bye")
            break
        else:
            send("502 unknown")
    say("cmds " + json.dumps(cmds))
    try:
        conn.close()
    except OSError:
        pass


def main():
    cert, key = sys.argv[1:3]
    extra = sys.argv[3:]
    ctx = None
    if "notls" not in extra:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
    refuse = None
    port = 0
    for a in extra:
        if a.startswith("port="):
            port = int(a[5:])
        if a.startswith("refuse-rcpt="):
            refuse = a[12:]
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.listen(8)
    print("port %d" % s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c, ctx, refuse), daemon=True).start()


main()
