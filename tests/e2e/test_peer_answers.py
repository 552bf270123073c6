"""One answer per peer behaviour: the Linux and the Windows program end the
same way, with the same exit code and text, against the same odd or hostile
peer, and within the same bounds (connecting and the TLS handshake 30 s, no
byte for 60 s, the whole request 120 s). The table runs against either
program (support/target.py); under Wine through run_scenarios.py."""

import dataclasses
import json
import os
import struct
import subprocess
import time
import unittest
import zlib
from collections.abc import Callable

from support.data_folder import DataFolder
from support.https_stub import HttpsStub, Script
from support.raw_peer import RawPeer, dripped_handshake, no_tls, raw_answer
from support import target
from support.tool import clean_env, command, environment, port_is_free, service_address

PORT, BASE_PATH = service_address()
LOGIN, PASSWORD = "alice", "s3cret-Pa55 w0rd"
MACHINE = "PC-01"
SCRIPTED = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--json"]
REGISTERED_BODY = {"iduser": "m-stub", "idmac": MACHINE, "token": "t0ken"}
REGISTERED = (201, REGISTERED_BODY, None)
KEYS = (200, {"public": "ssh-ed25519 AAAAstub stub\n",
              "private": "-----BEGIN STUB-----\nx\n-----END STUB-----\n"}, None)

REGISTER_FAILED = "machine_registration_error: UNKNOWN_NET_ERROR"
REGISTER_UNREADABLE = "machine_registration_error: PARSE_ERROR"

# The rows that wait for a bound of the transport: run by the Linux suite
# always, under Wine on request (ELVANO_E2E_SLOW=1), as the other slow cases.
RUN_SLOW = not target.is_wine() or bool(os.environ.get("ELVANO_E2E_SLOW"))


def json_answer(status_line, body, headers=()):
    """An HTTP answer written byte for byte, with a Content-Length."""
    head = [status_line, "Content-Type: application/json", "Content-Length: %d" % len(body),
            "Connection: close", *headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def once(data):
    return lambda: iter([(data, 0)])


def endless_head():
    """A status line, then header lines without end (100 MB at most)."""
    def chunks():
        yield b"HTTP/1.1 201 Created\r\n", 0
        line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
        block = line * 64
        for _ in range(100 * 1000 * 1000 // len(block)):
            yield block, 0
    return chunks


def http2_frames(then_wait=0):
    """What an HTTP/2 server writes first (its SETTINGS), then a GOAWAY; then
    `then_wait` seconds before the connection is closed."""
    settings = struct.pack(">IH", 3, 100)  # at most 100 streams at once
    goaway = struct.pack(">II", 0, 1)  # last stream 0, PROTOCOL_ERROR
    frame = lambda kind, payload: (struct.pack(">I", len(payload))[1:] + bytes([kind, 0])
                                   + struct.pack(">I", 0) + payload)
    return lambda: iter([(frame(4, settings) + frame(7, goaway), then_wait)])


def zstd_frame(data):
    """A zstd frame holding `data` (under 256 bytes) in one raw block."""
    assert len(data) < 256
    block_header = (1 | (0 << 1) | (len(data) << 3)).to_bytes(3, "little")  # last, raw
    return b"\x28\xb5\x2f\xfd" + bytes([0x20, len(data)]) + block_header + data


def encoded(coding, body):
    return (201, body, {"Content-Type": "application/json", "Content-Encoding": coding})


def chunked_and_cut(data):
    """A chunked body that announces one chunk, sends `data` as part of it
    and closes: the chunk and the body never end."""
    return Script(None, once(b"%x\r\n" % (len(data) + 40) + data),
                  headers={"Transfer-Encoding": "chunked"})


def moved(location):
    return (307, b"", {"Location": location})


@dataclasses.dataclass
class Row:
    """One peer behaviour and the one answer both programs give to it.
    peer: "stub" (answers: the scripted HTTPS peer's table) or a raw_peer
    behaviour; within: the seconds a run may take at most, for the rows that
    meet a bound (a margin over the bound, not a measure of it: 45 for the
    30 s bounds, 85 for the 60 s ones)."""

    name: str
    peer: str
    code: int
    errors: list
    within: int | None = None
    answers: dict | None = None
    check: Callable | None = None  # check(test, requests) after the run

    @property
    def slow(self):
        return self.within is not None


def rows():
    registered = json.dumps(REGISTERED_BODY).encode()
    service = "https://localhost:%d%smachines/%s/moved" % (PORT, BASE_PATH, LOGIN)

    def followed_with_credentials(test, requests):
        test.assertEqual([(r.route, r.basic) for r in requests],
                         [("register", (LOGIN, PASSWORD))] * 2
                         + [("key", ("m-stub", "t0ken"))])
        test.assertEqual(requests[1].path, "%smachines/%s/moved" % (BASE_PATH, LOGIN))

    return [
        # A redirect whose Location is empty has no target: it is an answer
        # like any other status (as one without a Location).
        Row("empty Location", "stub", 50, ["machine_registration_error: ERR_AUTH_REQ 307"],
            answers={"register": moved("")}),
        # Blanks around a header value are not part of it: the Location is
        # the address between them.
        Row("Location between spaces", "stub", 0, [],
            answers={"register": [moved("  %s  " % service), REGISTERED], "key": KEYS},
            check=followed_with_credentials),
        Row("Location between tabs", "stub", 0, [],
            answers={"register": [moved("\t%s\t" % service), REGISTERED], "key": KEYS},
            check=followed_with_credentials),
        # Only gzip is asked for: any other coding comes as it was sent, and
        # the JSON value in it decides.
        Row("deflate, not asked for", "stub", 50, [REGISTER_UNREADABLE],
            answers={"register": encoded("deflate", zlib.compress(registered)), "key": KEYS}),
        Row("zstd, not asked for", "stub", 50, [REGISTER_UNREADABLE],
            answers={"register": encoded("zstd", zstd_frame(registered)), "key": KEYS}),
        Row("unknown coding over plain JSON", "stub", 0, [],
            answers={"register": encoded("x-elvano", registered), "key": KEYS}),
        # HTTP/1.1 is spoken: a status line of another version is no answer.
        Row("HTTP/7.1 200", raw_answer(once(json_answer("HTTP/7.1 200 OK", registered))),
            50, [REGISTER_FAILED]),
        Row("HTTP/7.x 200", raw_answer(once(json_answer("HTTP/7.x 200 OK", registered))),
            50, [REGISTER_FAILED]),
        # A value cut in the middle is an answer that cannot be decoded.
        Row("chunked body cut in its value", "stub", 50, [REGISTER_UNREADABLE],
            answers={"register": (201, chunked_and_cut(registered[:20]), None)}),
        # The bounds. Connecting takes the TLS handshake in: 30 s.
        Row("no TLS start", no_tls(), 50, [REGISTER_FAILED], within=45),
        Row("handshake dripped a byte every 0.2 s", dripped_handshake(0.2), 50,
            [REGISTER_FAILED], within=45),
        # The head of the answer: at most 300 KiB (libcurl's bound; the
        # Windows program holds it as a head not whole within 60 s where
        # WinHTTP sets no bound of its own, as under Wine).
        Row("endless header lines", raw_answer(endless_head()), 50, [REGISTER_FAILED],
            within=85),
        # No status line: no answer, whether the peer then closes or stalls.
        # libcurl knows it from the first bytes; WinHTTP gives nothing before
        # the line ends, so the Windows program ends a stall at the 60 s bound
        # on the head.
        Row("HTTP/2 frames then close", raw_answer(http2_frames()), 50, [REGISTER_FAILED],
            within=45),
        Row("HTTP/2 frames then nothing", raw_answer(http2_frames(then_wait=100)), 50,
            [REGISTER_FAILED], within=85),
    ]


def error_records(done):
    records = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
    return [r["message"] for r in records if r["type"] == "error"]


class OneAnswerPerPeer(unittest.TestCase):

    def run_row(self, row):
        if not port_is_free(PORT):
            raise AssertionError("port %d (from ELVANO_SERVICE_URL) is in use" % PORT)
        data = DataFolder(self)
        peer = (HttpsStub(PORT, BASE_PATH, row.answers) if row.peer == "stub"
                else RawPeer(PORT, row.peer))
        with peer:
            env = environment(peer.client_env(clean_env(PROGRAMDATA=str(data.root))))
            start = time.monotonic()
            done = subprocess.run(command(SCRIPTED), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                  timeout=target.run_timeout(200))
            took = time.monotonic() - start
            done.stderr = target.program_stderr(done.stderr)
            requests = list(peer.requests) if row.peer == "stub" else peer.requests
        return done, requests, took

    def check_rows(self, slow):
        for row in rows():
            if row.slow != slow:
                continue
            with self.subTest(row.name):
                done, requests, took = self.run_row(row)
                report = "%s\nexit %d in %.1f s\n%s%s" % (
                    row.name, done.returncode, took, done.stdout.decode(errors="replace"),
                    done.stderr.decode(errors="replace"))
                self.assertEqual(done.returncode, row.code, report)
                self.assertEqual(error_records(done), row.errors, report)
                if row.within is not None:
                    # A margin for Wine's start, well under the 120 s that
                    # ends any request.
                    self.assertLess(took, row.within + (10 if target.is_wine() else 0), report)
                if row.check is not None:
                    row.check(self, requests)

    def test_odd_answers(self):
        self.check_rows(slow=False)

    @unittest.skipUnless(RUN_SLOW, "waits for the transport's bounds (up to 30 s a row); "
                                   "set ELVANO_E2E_SLOW=1 to run under Wine")
    def test_bounds(self):
        self.check_rows(slow=True)


if __name__ == "__main__":
    unittest.main()
