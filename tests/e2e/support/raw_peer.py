"""A peer that breaks the exchange where the scripted HTTPS peer (https_stub)
cannot: below HTTP (a TLS handshake that never starts or crawls), or with an
answer that is not the HTTP/1.1 that Python's server writes (another version
in the status line, a head without end, HTTP/2 frames).

class RawPeer(port, behaviour, address="127.0.0.1", names=("localhost",))
    A context manager like HttpsStub: listens on <address>:<port> and serves
    every connection with `behaviour`, on a daemon thread of its own, until
    the client closes or the peer stops. Its certificate, from the authority
    the target trusts (support/target.py), names `names` and the address.
    Attributes once started: ca_path (the authority to trust), connections
    (how many were accepted), requests (how many request heads arrived).
    client_env(base) -> dict
        A copy of `base` with SSL_CERT_FILE set to the authority.

Behaviours:
    no_tls()                accepts and reads, never answers: no TLS handshake
                            ever starts
    dripped_handshake(interval)
                            a TLS handshake whose every byte from the peer
                            comes `interval` seconds after the one before
    raw_answer(chunks)      a TLS handshake, the request read whole, then the
                            answer as the callable `chunks` gives it (an
                            iterator of (bytes, pause)), then the connection
                            closed; the answer is the whole of what is sent,
                            status line included
"""

import select
import socket
import ssl
import tempfile
import threading
import time

from . import target
from .https_stub import ScratchPeer, make_authority

# How long a connection is held at most when the client keeps it open.
_HOLD_SECONDS = 200


class Behaviour:
    def __init__(self, kind, interval=0.0, chunks=None):
        self.kind = kind
        self.interval = interval
        self.chunks = chunks

    def __repr__(self):
        return "Behaviour(%s)" % self.kind


def no_tls():
    return Behaviour("no_tls")


def dripped_handshake(interval):
    return Behaviour("dripped_handshake", interval=interval)


def raw_answer(chunks):
    return Behaviour("raw_answer", chunks=chunks)


class RawPeer(ScratchPeer):
    def __init__(self, port, behaviour, address="127.0.0.1", names=("localhost",)):
        self.port = port
        self.behaviour = behaviour
        self.address = address
        self.names = tuple(names)
        self.connections = 0
        self.requests = 0
        self.ca_path = None
        self._scratch = tempfile.mkdtemp(prefix="elvano-raw-peer-")
        self._listener = None
        self._context = None
        self._stopping = threading.Event()
        self._open = []
        self._lock = threading.Lock()

    # Serving -----------------------------------------------------------------

    def start(self):
        self.ca_path, cert, key = make_authority(self._scratch, target.authority(), self.names,
                                                 self.address)
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(cert, key)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((self.address, self.port))
        self._listener.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def _accept(self):
        while not self._stopping.is_set():
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                self._open.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        try:
            getattr(self, "_" + self.behaviour.kind)(connection)
        except (OSError, ssl.SSLError, ValueError):
            pass  # the client went away, as it should from a broken peer
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def _hold(self, connection, received=None):
        """Reads until the client closes, the peer stops or the hold ends."""
        end = time.monotonic() + _HOLD_SECONDS
        while not self._stopping.is_set() and time.monotonic() < end:
            ready, _, _ = select.select([connection], [], [], 0.2)
            if ready:
                data = connection.recv(65536)
                if not data:
                    return
                if received is not None:
                    received.write(data)

    def _no_tls(self, connection):
        self._hold(connection)

    def _dripped_handshake(self, connection):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self._context.wrap_bio(incoming, outgoing, server_side=True)
        pending = b""
        end = time.monotonic() + _HOLD_SECONDS
        while not self._stopping.is_set() and time.monotonic() < end:
            ready, _, _ = select.select([connection], [], [], 0 if pending else 0.2)
            if ready:
                data = connection.recv(65536)
                if not data:
                    return
                incoming.write(data)
            try:
                tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            pending += outgoing.read()
            if pending:
                connection.sendall(pending[:1])
                pending = pending[1:]
                time.sleep(self.behaviour.interval)

    def _raw_answer(self, connection):
        connection.settimeout(30)
        tls = self._context.wrap_socket(connection, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            data = tls.recv(65536)
            if not data:
                return
            head += data
        head, _, body = head.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            data = tls.recv(65536)
            if not data:
                return
            body += data
        with self._lock:
            self.requests += 1
        for chunk, pause in self.behaviour.chunks():
            if self._stopping.is_set():
                return
            if chunk:
                tls.sendall(chunk)
            if pause:
                time.sleep(pause)
        # The TLS close, without waiting long for the client's own.
        tls.settimeout(1)
        try:
            tls.unwrap()
        except (OSError, ssl.SSLError, ValueError):
            pass

    def stop(self):
        self._stopping.set()
        if self._listener is not None:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)  # ends the accept() under way
            except OSError:
                pass
            self._listener.close()
            self._listener = None
        with self._lock:
            for connection in self._open:
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

