"""The WinHTTP transport under Wine against broken and hostile peers: the
scripted peer of the end-to-end tests, serving with the stand-in service's
certificate, which the host store trusts for the run."""

import base64
import gzip
import json
import pathlib
import shutil
import time
import unittest

from support import wine
from support.https_stub import (HttpsStub, cut_short, endless, gzip_bomb, never_comes,
                                stream)
from support.tool import service_address

PASSWORD = "s3cret-Pa55"
SCRIPTED = ["--json", "-u", "alice", "-s", PASSWORD, "-m", "WIN-PEER"]
REGISTERED = (201, {"iduser": "m-stub", "idmac": "WIN-PEER", "token": "t0ken"}, None)
KEYS = (200, {"public": "ssh-ed25519 AAAAstub stub\n",
              "private": "-----BEGIN STUB-----\nx\n-----END STUB-----\n"}, None)
MiB = 1 << 20
PORT = service_address()[0]


def setUpModule():
    wine.start_server()
    wine.point_program_data()


def tearDownModule():
    wine.stop_server()


def errors(done):
    records = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
    return [r["message"] for r in records if r["type"] == "error"]


class WinHttpPeer(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(wine.data_dir(), ignore_errors=True)

    def run_against(self, answers, args=()):
        shutil.rmtree(wine.data_dir(), ignore_errors=True)
        state = wine.service_state()
        tls = (state / "ca.pem", state / "server.pem", state / "server-key.pem")
        with HttpsStub(PORT, "/", answers, tls=tls) as stub:
            done = wine.run([*SCRIPTED, *args], timeout=200)
            return done, list(stub.requests)

    def config_args(self):
        source = (pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config"
                  / "valid_two_jobs.json")
        config = wine.run_dir() / "valid_two_jobs.json"
        shutil.copy(source, config)
        return ["--conf", wine.windows_path(config)]

    def test_status_is_acted_on_without_waiting_for_the_body(self):
        cases = [
            ("register", 401, False, 40, ["invalid_credentials"]),
            ("register", 500, False, 50, ["machine_registration_error: ERR_AUTH_REQ 500"]),
            ("key", 500, False, 51, ["keys_sync_error: ERR_KEYS_REQ 500"]),
            ("configuration", 200, True, 0, []),
        ]
        for route, status, upload, code, expected in cases:
            with self.subTest(route=route, status=status):
                answers = {"register": REGISTERED, "key": KEYS}
                answers[route] = (status, never_comes(100), None)
                done, requests = self.run_against(answers, self.config_args() if upload else [])
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertEqual(errors(done), expected)
                self.assertEqual(requests[-1].route, route)

    def test_accepted_upload_with_a_body_cut_short_succeeds(self):
        answers = {"register": REGISTERED, "key": KEYS,
                   "configuration": (200, cut_short(b'{"ok":', 100), None)}
        done, _ = self.run_against(answers, self.config_args())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_success_body_cut_or_too_big(self):
        # A value cut in the middle is an answer that cannot be decoded; a body
        # past the bound is a transport failure.
        prefix = b'{"iduser":"m-stub","token":"'
        cases = [
            ({"register": (201, cut_short(prefix, 200), None)}, 50,
             "machine_registration_error: PARSE_ERROR"),
            ({"register": (201, stream(prefix, b"a", 200 * 1000 * 1000, b'"}'), None)}, 50,
             "machine_registration_error: UNKNOWN_NET_ERROR"),
            ({"register": REGISTERED, "key": (200, gzip_bomb(1024 * MiB), None)}, 51,
             "keys_sync_error: UNKNOWN_NET_ERROR"),
        ]
        for answers, code, error in cases:
            with self.subTest(code=code, routes=sorted(answers)):
                done, _ = self.run_against(answers)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertEqual(errors(done), [error])
                self.assertEqual((wine.data_dir() / "config" / "auth.conf").exists(),
                                 "key" in answers)

    def test_endless_answer_ends_within_the_bounds(self):
        # No length and no end. A body is cut once it passes 1 MiB, in
        # seconds; bytes that WinHTTP takes in without handing any over (a
        # chunk line that never ends) hold one read until the 120 s bound on
        # the whole request, and no longer.
        for name, chunk_line, bound in [("body", False, 30), ("chunk line", True, 150)]:
            with self.subTest(name):
                body = endless(b"a", chunk_line=chunk_line)
                start = time.monotonic()
                done, _ = self.run_against({"register": REGISTERED, "key": (200, body, None)})
                took = time.monotonic() - start
                self.assertEqual(done.returncode, 51, done.stdout + done.stderr)
                if chunk_line:
                    # Wine's WinHTTP either holds the read (the deadline ends
                    # it) or, depending on timing, gives up on the line and
                    # hands over what it has, which is no key pair.
                    self.assertIn(errors(done), (["keys_sync_error: UNKNOWN_NET_ERROR"],
                                                 ["keys_sync_error: PARSE_ERROR"]))
                else:
                    self.assertEqual(errors(done), ["keys_sync_error: UNKNOWN_NET_ERROR"])
                self.assertLess(took, bound)
                if not chunk_line:
                    self.assertLess(body.sent, 64 * MiB)
                self.assertFalse((wine.data_dir() / "ssh" / "sshkey").exists())

    def test_odd_but_valid_json_and_credentials_sent_whole(self):
        cases = [
            (b'{"iduser":"m-stub","token":"t\\ud800x","big":1e400,"n":' + b"9" * 400 + b'}',
             "Basic " + base64.b64encode("m-stub:t\ufffdx".encode()).decode()),
            (b"{}", "Basic Og=="),
            (b'{"iduser":"ma\\u0000ch","token":"t"}',
             "Basic " + base64.b64encode(b"ma\x00ch:t").decode()),
        ]
        for answer, authorization in cases:
            with self.subTest(answer=answer[:40]):
                done, requests = self.run_against({"register": (201, answer, None), "key": KEYS})
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(requests[1].headers.get("authorization"), authorization)
                self.assertTrue(requests[0].headers.get("user-agent", "")
                                .startswith("elvano-registration/"), requests[0].headers)

    def test_context_with_a_line_break_is_refused_before_anything_is_sent(self):
        done, requests = self.run_against({"register": REGISTERED, "key": KEYS},
                                          ["--ctx", "x\r\nAuthorization: Basic ZXZpbDpldmls"])
        self.assertEqual(done.returncode, 50, done.stdout + done.stderr)
        self.assertEqual(errors(done), ["machine_registration_error: UNKNOWN_NET_ERROR"])
        self.assertEqual(requests, [])

    def test_gzip_answer_is_inflated(self):
        keys = json.dumps(KEYS[1]).encode()
        answers = {"register": REGISTERED,
                   "key": (200, gzip.compress(keys), {"Content-Type": "application/json",
                                                      "Content-Encoding": "gzip"})}
        done, requests = self.run_against(answers)
        if "gzip" not in requests[1].headers.get("accept-encoding", ""):
            self.skipTest("this WinHTTP does not offer gzip (nor inflate it)")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual((wine.data_dir() / "ssh" / "sshkey").read_bytes(),
                         KEYS[1]["private"].encode())
