"""A scripted HTTPS peer for end-to-end tests that need exact answers.

The stand-in service answers like a real service; this stub answers whatever a
test tells it to, on the port and base path that the tool was built for, with
a throwaway authority made by the openssl command at start.

class HttpsStub(port, base_path="/", answers=None, tls=None, address="127.0.0.1",
          names=("localhost",))
    A context manager: `with HttpsStub(port, "/", {...}) as stub:` listens on
    <address>:<port> and stops on leaving (its thread is a daemon thread, so
    it never outlives the test process either). Its certificate names the
    host names `names` and the address.
    answers: route -> (status, body, headers) where route is "register"
        (PUT machines/<login>/<name>), "key" (POST key) or "configuration"
        (PATCH configuration); body is bytes, str, or a dict/list sent as
        JSON, or a Script that writes the body itself (a broken or hostile
        peer); headers an optional dict. A list of such answers is given one
        per request, in order, the last one to every later request. An answer
        may also be a callable that takes the Request and gives such a triple
        (an answer that depends on who asks, or that waits). A route without
        an answer, or any other path, gets 404.
    tls: an optional (ca, certificate, key) triple of paths to serve with
        instead of a throwaway authority (one a client already trusts).
    Attributes once started: ca_path (the authority to trust), requests (a
        list of Request, in arrival order).
    client_env(base) -> dict
        A copy of `base` with SSL_CERT_FILE set to the authority.

class Request: method, path (as received), route, headers (a dict with
    lower-case names), body (bytes), basic (the decoded (login, password)
    pair of the Authorization header, or None).

Scripts, for answers that do not come as they should. The head goes out with
the headers given and, unless they name one, the Content-Length the script
announces:
    never_comes(length)     announces `length` bytes and sends none; holds the
                            connection until the client closes it
    cut_short(data, length) announces `length` bytes, sends `data` (shorter)
                            and closes
    drip(data, interval)    sends `data` one byte every `interval` seconds
    stream(prefix, filler, size, suffix)
                            sends prefix, then filler bytes up to `size` bytes
                            in all, then suffix, made as it goes (a huge body
                            that is never held in memory)
    gzip_bomb(size)         zeros that inflate to `size` bytes (a multiple of
                            1 MiB), sent with Content-Encoding: gzip
    endless(filler, chunk_line=False)
                            filler bytes without end and without a length
                            (the body ends when the connection does), until
                            the client stops reading or 10 GiB; with
                            chunk_line, a chunked body whose first chunk line
                            never ends (an extension of filler bytes), so
                            that no body byte ever comes
    unfinished_chunks(data) a chunked body: `data` as one chunk, then the
                            connection closed without the last chunk
    raw(data)               writes `data` and closes, with no head of the
                            stub's own: a peer that closes before or inside
                            its status line
    Script.sent             the number of body bytes written before the
                            client stopped reading (or all of them)
"""

import base64
import dataclasses
import http.server
import select
import json
import pathlib
import shutil
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from . import target

_ROUTES = {("PUT", "machines/"): "register", ("POST", "key"): "key",
           ("PATCH", "configuration"): "configuration"}


def make_authority(folder, authority=None, names=("localhost",), address="127.0.0.1"):
    """Writes ca.pem, server.pem and server-key.pem (for the host names
    `names` and `address`) into `folder` and returns their paths. With
    `authority`, a pair of paths (ca.pem, ca-key.pem), the server certificate
    is signed by that authority instead of a new one."""
    folder = pathlib.Path(folder)
    ca_key, ca = folder / "ca-key.pem", folder / "ca.pem"
    if authority is not None:
        shutil.copyfile(authority[0], ca)
        shutil.copyfile(authority[1], ca_key)
    key, csr, cert = folder / "server-key.pem", folder / "server.csr", folder / "server.pem"
    ext = folder / "server.ext"
    alt_names = ",".join(["DNS:" + name for name in names] + ["IP:" + address])
    ext.write_text("subjectAltName=%s\n" % alt_names +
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
        ["openssl", "req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0]],
        ["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext],
    ]
    for command in commands:
        subprocess.run([str(part) for part in command], check=True, capture_output=True,
                       timeout=60)
    return ca, cert, key


class Script:
    """A body written by the stub bit by bit; see the module's help."""

    def __init__(self, length, chunks, headers=None, hold=False, raw=False):
        self.length = length          # announced in Content-Length
        self._chunks = chunks         # a callable giving an iterator of (bytes, pause)
        self.headers = headers or {}
        self.hold = hold              # after writing, wait for the client to close
        self.raw = raw                # the stub writes no status line nor headers
        self.sent = 0

    def write(self, connection, wfile):
        try:
            for chunk, pause in self._chunks():
                if chunk:
                    wfile.write(chunk)
                    wfile.flush()
                    self.sent += len(chunk)
                if pause:
                    time.sleep(pause)
            if self.hold:
                # Until the client closes (readable with nothing to read) or 60 s.
                end = time.monotonic() + 60
                while time.monotonic() < end:
                    ready, _, _ = select.select([connection], [], [], 0.2)
                    if ready and not connection.recv(1):
                        break
        except (OSError, ValueError):
            pass  # the client went away, as it should from a broken peer


def never_comes(length):
    return Script(length, lambda: iter(()), hold=True)


def cut_short(data, length):
    return Script(length, lambda: iter([(data, 0)]))


def drip(data, interval):
    return Script(len(data), lambda: ((data[i:i + 1], interval) for i in range(len(data))))


def stream(prefix, filler, size, suffix):
    def chunks():
        yield prefix, 0
        left = size - len(prefix) - len(suffix)
        block = filler * (65536 // len(filler))
        while left > 0:
            part = block[:left]
            left -= len(part)
            yield part, 0
        yield suffix, 0
    return Script(size, chunks)


def gzip_bomb(size):
    # One MiB of zeros deflated and flushed so that it needs no earlier bytes,
    # repeated: a valid gzip body made without deflating `size` bytes.
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(1 << 20)
    block = packer.compress(zeros) + packer.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(zeros, crc)
    body = (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + block * (size >> 20)
            + packer.flush() + struct.pack("<II", crc, size & 0xFFFFFFFF))
    return Script(len(body), lambda: ((body[i:i + 65536], 0) for i in range(0, len(body), 65536)),
                  headers={"Content-Encoding": "gzip"})


def endless(filler, chunk_line=False):
    def chunks():
        if chunk_line:
            yield b"10;x=", 0
        block = filler * (65536 // len(filler))
        for _ in range((10 << 30) // len(block)):
            yield block, 0
    return Script(None, chunks, headers={"Transfer-Encoding": "chunked"} if chunk_line else None)


def unfinished_chunks(data):
    return Script(None, lambda: iter([(b"%x\r\n%s\r\n" % (len(data), data), 0)]),
                  headers={"Transfer-Encoding": "chunked"})


def raw(data):
    return Script(None, lambda: iter([(data, 0)]), raw=True)


@dataclasses.dataclass(eq=False, repr=False)
class Request:
    """One request the stub took: headers by lower-case name; `basic` holds
    (login, password) of a Basic authorization, else None."""

    method: str
    path: str
    route: str
    headers: dict
    body: bytes

    def __post_init__(self):
        self.basic = None
        value = self.headers.get("authorization", "")
        if value.startswith("Basic "):
            login, _, password = base64.b64decode(value[6:]).decode("utf-8").partition(":")
            self.basic = (login, password)

    def __repr__(self):
        return "Request(%s %s)" % (self.method, self.path)


class ScratchPeer:
    """What a test peer with its own authority in a scratch folder shares:
    the client's environment that trusts it, and a `with` block that starts
    it and, whatever happens, stops it and removes the folder. A subclass has
    start(), stop(), ca_path and _scratch."""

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


class HttpsStub(ScratchPeer):
    def __init__(self, port, base_path="/", answers=None, tls=None, address="127.0.0.1",
                 names=("localhost",)):
        self.port = port
        self._tls = tls
        self.address = address
        self.names = tuple(names)
        self.base_path = base_path
        self.answers = dict(answers or {})
        self.requests = []
        self._scratch = tempfile.mkdtemp(prefix="elvano-https-stub-")
        self.ca_path = None
        self._server = None
        self._thread = None

    def start(self):
        self.ca_path, cert, key = self._tls or make_authority(
            self._scratch, target.authority(), self.names, self.address)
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
                request = Request(
                    self.command, self.path, route,
                    {name.lower(): value for name, value in self.headers.items()}, body)
                stub.requests.append(request)
                status, payload, headers = stub._answer(route, request)
                if isinstance(payload, Script) and payload.raw:
                    payload.write(self.connection, self.wfile)
                    self.close_connection = True
                    return
                if isinstance(payload, Script):
                    self.send_response(status)
                    sent = dict(headers or {"Content-Type": "application/json"})
                    sent.update(payload.headers)
                    if payload.length is not None:
                        sent.setdefault("Content-Length", str(payload.length))
                    for name, value in sent.items():
                        self.send_header(name, value)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.flush()
                    payload.write(self.connection, self.wfile)
                    self.close_connection = True
                    return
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

        self._server = Server((self.address, self.port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        return self

    def _answer(self, route, request):
        answer = self.answers.get(route, (404, b"", None))
        if isinstance(answer, list):
            answer = answer.pop(0) if len(answer) > 1 else answer[0]
        return answer(request) if callable(answer) else answer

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

