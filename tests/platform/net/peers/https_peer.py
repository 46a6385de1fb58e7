#!/usr/bin/env python3
"""An HTTPS server for the client tests (standard library only).

  https_peer.py CERT KEY ROOT [tls10]

Serves the files under ROOT on a free 127.0.0.1 port with the certificate
CERT and key KEY, and prints "port N" once it listens. With tls10 it speaks
TLS 1.0 only.
"""
import functools
import http.server
import ssl
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    cert, key, root = sys.argv[1:4]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if len(sys.argv) > 4 and sys.argv[4] == "tls10":
        ctx.set_ciphers("DEFAULT@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
    ctx.load_cert_chain(cert, key)
    server = http.server.HTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("port %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
