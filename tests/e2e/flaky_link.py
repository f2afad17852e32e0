"""An unreliable Wi-Fi link in front of a receiver, on 127.0.0.1: it holds
some requests back (latency spikes), can go down (answers 503 and forwards
nothing, as a phone whose app is closed) or refuse chosen requests the same
way, can play a phone app without the read, and records how many requests
were in flight at once and what it forwarded and refused."""
import http.client
import json
import http.server
import threading
import time


class FlakyLink:
    def __init__(self, target, hold=lambda n: 0.0):
        self.target = target  # "127.0.0.1:port" of the receiver; None for a link kept down
        self.hold = hold      # seconds to hold request number n (from 1)
        self.down = False
        # refuse(n, path): answer request number n to `path` with 503 instead.
        self.refuse = lambda n, path: False
        self.forwarded = []  # (path, body without the signed envelope), in order
        self.refused = []    # the same, of the requests answered 503
        self.reads = True    # False: a phone app without the read (POST /text answers 404)
        self.count = 0
        self.in_flight = 0
        self.most_in_flight = 0
        self._lock = threading.Lock()
        link = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with link._lock:
                    link.count += 1
                    n = link.count
                    link.in_flight += 1
                    link.most_in_flight = max(link.most_in_flight, link.in_flight)
                try:
                    time.sleep(link.hold(n))
                    fields = json.loads(body)
                    for envelope in ("keyId", "ts", "nonce", "sig"):
                        fields.pop(envelope, None)
                    if link.down or link.refuse(n, self.path):
                        status, reason, answer = 503, "Service Unavailable", b"down\n"
                        with link._lock:
                            link.refused.append((self.path, fields))
                    elif self.path == "/text" and not link.reads:
                        status, reason, answer = 404, "Not Found", b"unknown path\n"
                    else:
                        with link._lock:
                            link.forwarded.append((self.path, fields))
                        conn = http.client.HTTPConnection(link.target, timeout=5)
                        conn.request("POST", self.path, body, {"Content-Type": self.headers["Content-Type"]})
                        r = conn.getresponse()
                        status, reason, answer = r.status, r.reason, r.read()
                        conn.close()
                finally:
                    with link._lock:
                        link.in_flight -= 1
                self.send_response(status, reason)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.address = f"127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
