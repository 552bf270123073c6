"""A scripted HTTPS peer for end-to-end tests that need exact answers.

The stand-in service answers like a real service; this stub answers whatever a
test tells it to, on the port and base path that the tool was built for, with
a throwaway authority made by the openssl command at start.

class HttpsStub(port, base_path="/", answers=None)
    A context manager: `with HttpsStub(port, "/", {...}) as stub:` listens on
    127.0.0.1:<port> and stops on leaving (its thread is a daemon thread, so
    it never outlives the test process either).
    answers: route -> (status, body, headers) where route is "register"
        (PUT machines/<login>/<name>), "key" (POST key) or "configuration"
        (PATCH configuration); body is bytes, str, or a dict/list sent as
        JSON; headers an optional dict. A route without an answer, or any
        other path, gets 404.
    Attributes once started: ca_path (the authority to trust), requests (a
        list of Request, in arrival order).
    client_env(base) -> dict
        A copy of `base` with SSL_CERT_FILE set to the authority.

class Request: method, path (as received), route, headers (a dict with
    lower-case names), body (bytes), basic (the decoded (login, password)
    pair of the Authorization header, or None).
"""

import base64
import http.server
import json
import pathlib
import shutil
import ssl
import subprocess
import tempfile
import threading

from . import target

_ROUTES = {("PUT", "machines/"): "register", ("POST", "key"): "key",
           ("PATCH", "configuration"): "configuration"}


def make_authority(folder, authority=None):
    """Writes ca.pem, server.pem and server-key.pem (localhost, 127.0.0.1)
    into `folder` and returns their paths. With `authority`, a pair of paths
    (ca.pem, ca-key.pem), the server certificate is signed by that authority
    instead of a new one."""
    folder = pathlib.Path(folder)
    ca_key, ca = folder / "ca-key.pem", folder / "ca.pem"
    if authority is not None:
        shutil.copyfile(authority[0], ca)
        shutil.copyfile(authority[1], ca_key)
    key, csr, cert = folder / "server-key.pem", folder / "server.csr", folder / "server.pem"
    ext = folder / "server.ext"
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                   "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    make_ca = [] if authority is not None else [
        ["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2",
         "-subj", "/CN=elvano e2e stub authority",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"]]
    commands = make_ca + [
        ["openssl", "req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=localhost"],
        ["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext],
    ]
    for command in commands:
        subprocess.run([str(part) for part in command], check=True, capture_output=True,
                       timeout=60)
    return ca, cert, key


class Request:
    def __init__(self, method, path, route, headers, body):
        self.method = method
        self.path = path
        self.route = route
        self.headers = headers
        self.body = body
        self.basic = None
        value = headers.get("authorization", "")
        if value.startswith("Basic "):
            login, _, password = base64.b64decode(value[6:]).decode("utf-8").partition(":")
            self.basic = (login, password)

    def __repr__(self):
        return "Request(%s %s)" % (self.method, self.path)


class HttpsStub:
    def __init__(self, port, base_path="/", answers=None):
        self.port = port
        self.base_path = base_path
        self.answers = dict(answers or {})
        self.requests = []
        self._scratch = tempfile.mkdtemp(prefix="elvano-https-stub-")
        self.ca_path = None
        self._server = None
        self._thread = None

    def start(self):
        self.ca_path, cert, key = make_authority(self._scratch, target.authority())
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                route = stub._route(self.command, self.path)
                stub.requests.append(Request(
                    self.command, self.path, route,
                    {name.lower(): value for name, value in self.headers.items()}, body))
                status, payload, headers = stub.answers.get(route, (404, b"", None))
                if isinstance(payload, (dict, list)) or payload is None:
                    payload = json.dumps(payload).encode("utf-8")
                elif isinstance(payload, str):
                    payload = payload.encode("utf-8")
                self.send_response(status)
                for name, value in (headers or {"Content-Type": "application/json"}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(payload)
                self.close_connection = True

            do_GET = do_PUT = do_POST = do_PATCH = do_DELETE = handle_any

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def get_request(self):
                connection, address = self.socket.accept()
                connection.settimeout(30)
                return context.wrap_socket(connection, server_side=True), address

        self._server = Server(("127.0.0.1", self.port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        return self

    def _route(self, method, path):
        if not path.startswith(self.base_path):
            return None
        relative = path[len(self.base_path):]
        for (verb, start), route in _ROUTES.items():
            if method == verb and (relative == start or
                                   (start.endswith("/") and relative.startswith(start))):
                return route
        return None

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(10)
            self._server = None

    def client_env(self, base):
        env = dict(base)
        env["SSL_CERT_FILE"] = str(self.ca_path)
        return env

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            shutil.rmtree(self._scratch, ignore_errors=True)
            raise

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            shutil.rmtree(self._scratch, ignore_errors=True)
        return False
