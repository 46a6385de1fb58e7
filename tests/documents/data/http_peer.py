"""An HTTP peer for the document reader's tests, on 127.0.0.1 only.

    http_peer.py FOLDER   serves until its standard input closes; prints its
                          port on the first line of standard output.

/charset       the request's Accept-Charset header as the body
/missing       404 Not Found
/silent        accepts and never answers
/big           2 MiB of "x"
/files/NAME    the bytes of FOLDER/NAME
"""
import http.server
import os
import sys
import threading
import time

FOLDER = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/charset":
            self.answer(self.headers.get("Accept-Charset", "(none)").encode("latin-1"))
        elif self.path == "/missing":
            self.answer(b"gone", 404)
        elif self.path == "/silent":
            time.sleep(30)
        elif self.path == "/big":
            self.answer(b"x" * (2 << 20))
        elif self.path.startswith("/files/"):
            name = os.path.basename(self.path[len("/files/"):])
            with open(os.path.join(FOLDER, name), "rb") as f:
                self.answer(f.read())
        else:
            self.answer(b"", 400)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
os._exit(0)
