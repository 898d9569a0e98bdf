"""A small HTTP/1.1 server on loopback for the HTTP client's tests.

Routes, for any method:
  /echo...     200; body "METHOD PATH\\nCONTENT-TYPE\\n" ("-" when the request
               had none), then the request's body byte for byte
  /bytes/N     200; N bytes, byte i being i % 251, written 16384 at a time
  /empty       200 with an empty body
  /binary      200; the bytes of BINARY (NUL bytes inside)
  /hang        never answers (until the server stops)
  /endless     200; a chunked body of 16384-byte chunks that goes on until
               the client leaves (or 1 GiB has gone, or the server stops)
  /drip        200; a chunked body of one byte every 50 ms, until the
               client leaves (or 30 s have gone, or the server stops)
  /redirect    302 to /empty
  /scores      GET: 200 with two lines of scores; other methods: 201 "stored"
  anything else: 404 with the body "not found: PATH"

Requests for absolute URLs, as a proxy receives them, are served by their
path, so the server also works as the http_proxy of a game.

Run as a program, it prints its port on the first line and serves until its
standard input closes.
"""
import http.server
import sys
import threading
import urllib.parse

BINARY = b"a\x00b\x00\xff\x00end"
SCORES = b"ada 120\nbob 95\n"
CHUNK = 16384


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps connections open between requests
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        for start in range(0, len(body), CHUNK):
            self.wfile.write(body[start:start + CHUNK])

    def chunked(self, chunk, count, pause):
        """Sends count chunks with pause seconds before each; stops early
        when the client leaves or the server stops."""
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        try:
            for _ in range(count):
                if self.server.stopping.wait(pause):
                    return
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client went away

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/echo"):
            head = "%s %s\n%s\n" % (self.command, path, self.headers.get("Content-Type", "-"))
            self.reply(200, head.encode() + data)
        elif path.startswith("/bytes/"):
            n = int(path[len("/bytes/"):])
            pattern = bytes(range(251))
            self.reply(200, (pattern * (n // 251 + 1))[:n])
        elif path == "/empty":
            self.reply(200, b"")
        elif path == "/binary":
            self.reply(200, BINARY)
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/empty")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/endless":
            self.chunked(b"x" * CHUNK, 1 << 16, 0)
        elif path == "/drip":
            self.chunked(b"x", 600, 0.05)
        elif path == "/hang":
            self.server.stopping.wait()
            self.close_connection = True
        elif path == "/scores":
            if self.command == "GET":
                self.reply(200, SCORES)
            else:
                self.reply(201, b"stored")
        else:
            self.reply(404, b"not found: " + path.encode())

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)

    @property
    def port(self):
        return self.server_address[1]

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.shutdown()
        self.server_close()


if __name__ == "__main__":
    server = Server().start()
    print(server.port, flush=True)
    sys.stdin.read()
    server.stop()
