"""A local HTTPS server for the update test and the pictures: a CA made for the run (the room tests' way) and
a certificate for localhost signed by it; Python's http.server over TLS on a free loopback port, each
request in a thread of its own. Every path answers what the caller put there: whole, or cut off after half
of it with the whole length announced. Requests are counted by path."""
import http.server
import os
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "room"))
from with_room_servers import make_certificates  # noqa: E402


class UpdateServer:
    def __init__(self, workdir):
        self.ca_pem, self.ca_der, pem, key = make_certificates(os.path.join(workdir, "update-tls"))
        self.files = {}  # path -> (bytes, cut)
        self.hits = {}
        self.lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.hits[self.path] = owner.hits.get(self.path, 0) + 1
                    found = owner.files.get(self.path)
                if found is None:
                    self.send_error(404)
                    return
                data, cut = found
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:len(data) // 2] if cut else data)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            # The handshake in the request's thread, so one slow client holds up no other.
            def finish_request(self, request, client_address):
                try:
                    request = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                super().finish_request(request, client_address)

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://localhost:{self.port}{path}"

    def put(self, path, data, cut=False):
        with self.lock:
            self.files[path] = (data, cut)

    def hit_count(self, path):
        with self.lock:
            return self.hits.get(path, 0)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
