"""The support trace of network failures: every way a request fails ends
with the same output and exit code whether ELVANO_TRACE is set or not, and the
trace tells the underlying reason (the library's code and text, the status,
our own bound), never a credential."""

import base64
import contextlib
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from support import target
from support import trace as tr
from support.https_stub import HttpsStub, Script, make_authority, never_comes, stream
from support.tool import clean_env, command, environment, port_is_free, service_address

import test_transport as transport_suite

PORT, BASE_PATH = service_address()
LOGIN, PASSWORD = "alice", "s3cret-Pa55 w0rd"
SCRIPTED = ["-u", LOGIN, "-s", PASSWORD, "-m", "PC-01", "--json"]
REGISTERED = (201, {"iduser": "m-stub", "idmac": "PC-01", "token": "t0ken"}, None)
KEYS = (200, {"public": "ssh-ed25519 AAAAstub stub\n",
              "private": "-----BEGIN STUB-----\nx\n-----END STUB-----\n"}, None)
TOKEN_PREFIX = b'{"iduser":"m-stub","token":"'
WINE = target.is_wine()

# What each library says for the failures below: its code (a tuple: any of
# them), and for libcurl the words of its error buffer or of the system under
# it. WinHTTP: ERROR_WINHTTP_CANNOT_CONNECT; an untrusted chain is
# ERROR_WINHTTP_SECURE_FAILURE on Windows, ERROR_WINHTTP_SECURE_CHANNEL_ERROR
# from Wine's.
REFUSED = ({"error_code": 12029,
            "error_detail": "WinHttpSendRequest: ERROR_WINHTTP_CANNOT_CONNECT"} if WINE else
           {"error_code": 7, "system_error": "Connection refused"})
UNTRUSTED = ({"error_code": (12175, 12157),
              "error_detail": ("WinHttpSendRequest: ERROR_WINHTTP_SECURE_FAILURE",
                               "WinHttpSendRequest: ERROR_WINHTTP_SECURE_CHANNEL_ERROR")}
             if WINE else
             {"error_code": 60})
UNTRUSTED_TEXT = None if WINE else "SSL certificate problem: "
# The resolver's code names, getaddrinfo's or Winsock's.
NO_SUCH_NAME = "WSAHOST_NOT_FOUND " if WINE else "EAI_NONAME: "
TRY_AGAIN = "WSATRY_AGAIN " if WINE else "EAI_AGAIN: "


class TracedFailures(unittest.TestCase):
    """Runs the tool twice against a scripted peer (or none), with and without
    the trace, each time in a fresh data folder."""

    def traced(self, answers=None, args=(), tls=None, trust=None, timeout=120):
        """`tls`: the stub's (authority, certificate, key), by default the
        one the tool trusts; `trust`: another authority for the tool to trust
        in its place."""
        if not port_is_free(PORT):
            raise AssertionError("port %d (from ELVANO_SERVICE_URL) is in use" % PORT)
        with contextlib.ExitStack() as scope:
            stub = None
            if answers is not None:
                stub = scope.enter_context(HttpsStub(PORT, BASE_PATH, answers, tls=tls))

            def prepare():
                folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-data-"))
                self.addCleanup(shutil.rmtree, folder, True)
                env = clean_env(PROGRAMDATA=str(folder))
                if trust is not None:
                    env["SSL_CERT_FILE"] = str(trust)
                    return env
                return stub.client_env(env) if stub is not None else env

            done = tr.run_with_and_without(self, [*SCRIPTED, *args], prepare=prepare,
                                           timeout=timeout)
        tr.assert_no_secret(self, done.text, [PASSWORD, "t0ken"],
                            literal=tr.basic_forms(LOGIN, PASSWORD))
        return done

    def assertRequestFailed(self, done, fields, text=None):
        """The last request of the registration failed with these fields
        (and this text anywhere in the trace), and the transport failure
        was written."""
        report = done.text
        requests = done.named("request")
        self.assertTrue(requests, report)
        last = requests[-1]
        for key, value in fields.items():
            self.assertEqual(last.get(key), value, report)
        if text is not None:
            self.assertTrue(done.holds(text), report)
        self.assertTrue(done.named("transport_failure"), report)

    def test_each_failure_keeps_its_output_and_tells_its_reason(self):
        # A peer whose authority the tool does not trust (under Wine the
        # host store trusts the service's authority alone).
        folders = [pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-tls-")) for _ in range(2)]
        for folder in folders:
            self.addCleanup(shutil.rmtree, folder, True)
        stranger = make_authority(folders[0])
        trusted_elsewhere = make_authority(folders[1])[0]
        huge = stream(TOKEN_PREFIX, b"a", 200 * 1000 * 1000, b'"}')
        cases = [
            # name, answers (None: nothing listens), the peer's certificate, exit code,
            # fields of the last request, text the trace holds, whether the
            # transport failed (an answer such as 401 or 500 is no failure)
            ("refused connection", None, None, 50, REFUSED, None, True),
            ("untrusted certificate", {"register": REGISTERED}, stranger, 50, UNTRUSTED,
             UNTRUSTED_TEXT, True),
            ("answer over 1 MiB", {"register": (201, huge, None)}, None, 50,
             # No system error: the connection itself was sound.
             {"status": 201, "reason": "answer body over 1 MiB", "system_error": None}, None,
             True),
            ("401", {"register": (401, never_comes(100), None)}, None, 40,
             {"status": 401, "received_bytes": 0}, None, False),
            ("500", {"register": (500, never_comes(100), None)}, None, 50,
             {"status": 500}, None, False),
            ("key request 500", {"register": REGISTERED, "key": (500, b"", None)}, None, 51,
             {"status": 500, "method": "POST", "credentials": True}, None, False),
        ]
        for name, answers, tls, code, fields, text, failed in cases:
            with self.subTest(name):
                done = self.traced(answers, tls=tls,
                                   trust=trusted_elsewhere if tls is not None else None)
                report = done.text
                self.assertEqual(done.plain.returncode, code, done.plain.stdout)
                requests = done.named("request")
                self.assertTrue(requests, report)
                for key, value in fields.items():
                    self.assertIn(requests[-1].get(key),
                                  value if isinstance(value, tuple) else (value,), report)
                if text is not None:
                    self.assertTrue(done.holds(text), report)
                self.assertEqual(len(done.named("transport_failure")), 1 if failed else 0,
                                 report)
                # Where each request went: the service, by its name and port.
                for request in requests:
                    self.assertTrue(request["url"].startswith("https://localhost:%d/" % PORT),
                                    request)

    def test_a_broken_answer_names_no_system_error(self):
        """The service's name gives ::1, where nothing listens, before
        127.0.0.1: the refused attempt is no reason for an answer that came
        broken over the connection that worked."""
        bad_chunk = Script(None, lambda: iter([(b"zz\r\n{}\r\n0\r\n\r\n", 0)]),
                           headers={"Transfer-Encoding": "chunked"})
        fill = {"X-Fill-%03d" % i: "a" * 1000 for i in range(400)}
        # A body that breaks off after the head is an answer cut short (its
        # value is not whole: PARSE_ERROR); a head too large is no answer.
        for name, answer, failures in [("malformed chunk size", (201, bad_chunk, None), 0),
                                       ("400 KB of headers", (201, b"{}", fill), 1)]:
            with self.subTest(name):
                done = self.traced({"register": answer})
                self.assertEqual(done.plain.returncode, 50, done.plain.stdout)
                requests = done.named("request")
                self.assertTrue(requests, done.text)
                self.assertNotIn("system_error", requests[-1], done.text)
                self.assertEqual(len(done.named("transport_failure")), failures, done.text)

    def test_context_with_a_line_break_is_refused_and_says_why(self):
        done = self.traced({"register": REGISTERED, "key": KEYS},
                           ["--ctx", "x\r\nAuthorization: Basic ZXZpbDpldmls"])
        self.assertEqual(done.plain.returncode, 50)
        self.assertEqual(done.named("request"), [], done.text)
        self.assertEqual(
            [f.get("reason") for f in done.named("transport_failure")],
            ["header refused: a name or value holds CR, LF or NUL"], done.text)

    def test_success_names_each_request_with_its_timings_and_bytes(self):
        done = self.traced({"register": REGISTERED, "key": KEYS})
        self.assertEqual(done.plain.returncode, 0, done.plain.stdout)
        requests = done.named("request")
        self.assertEqual([(r["status"], r["credentials"]) for r in requests],
                         [(201, True), (200, True)], done.text)
        for request in requests:
            for timing in ("lookup_ms", "connect_ms", "tls_ms", "first_byte_ms", "total_ms"):
                self.assertIsInstance(request.get(timing), (int, float), (timing, request))
            self.assertGreater(request["received_bytes"], 0, request)
            self.assertGreater(request["sent_bytes"], 0, request)
        self.assertEqual(done.named("transport_failure"), [], done.text)

    # Two minutes of waiting: run by the Linux suite always, under Wine on request.
    @unittest.skipIf(target.is_wine() and not os.environ.get("ELVANO_E2E_SLOW"),
                     "waits out the 60 s stall bound twice; set ELVANO_E2E_SLOW=1 to run")
    def test_stalled_peer(self):
        # The head, then nothing for 70 s: the tool gives up after 60.
        silent = Script(100, lambda: iter([(b"", 70)]))
        done = self.traced({"register": (201, silent, None)}, timeout=200)
        self.assertEqual(done.plain.returncode, 50)
        self.assertRequestFailed(done, {"status": 201, "reason": "stalled: no byte for 60 s",
                                        "system_error": None})


    # A peer that puts what it was sent into the addresses it redirects to:
    # the trace is handed to other people, so none of it may show there, in
    # any letter case.
    TOKEN = "Tok3n-9f8e7d"

    def assertHoldsNoSecret(self, done):
        token_basic = base64.b64encode(("m-stub:" + self.TOKEN).encode()).decode()
        forms = [*tr.secret_forms(PASSWORD), *tr.secret_forms(self.TOKEN),
                 *tr.basic_forms(LOGIN, PASSWORD), *tr.basic_forms("m-stub", self.TOKEN),
                 urllib.parse.quote(PASSWORD, safe=""), urllib.parse.quote(token_basic, safe="")]
        text = done.text.lower()
        for number, form in enumerate(forms):
            self.assertNotIn(form.lower(), text, "form #%d of a secret is in the trace" % number)

    def test_secrets_echoed_into_redirects_are_masked(self):
        def echo_credentials(request):
            # The Authorization value, and the password it carries, as path segments.
            sent = request.headers["authorization"]
            return (307, b"", {"Location": "%sapi/x/%s/%s" % (
                BASE_PATH, urllib.parse.quote(sent, safe=""),
                urllib.parse.quote(request.basic[1], safe=""))})

        def echo_token_path(request):
            sent = request.headers["authorization"]
            return (307, b"", {"Location": "%sapi/key/%s/%s" % (
                BASE_PATH, self.TOKEN, urllib.parse.quote(sent, safe=""))})

        def echo_token_host(request):
            return (307, b"", {"Location": "https://%s.other.example:%d/" % (self.TOKEN, PORT)})

        registered = (201, {"iduser": "m-stub", "idmac": "PC-01", "token": self.TOKEN}, None)
        cases = [
            # name, answers, exit code, event that carried the echo, its field
            ("password and its Basic value", {"register": echo_credentials}, 50, "redirect",
             "to"),
            ("token and its Basic value in a path", {"register": registered,
                                                     "key": echo_token_path}, 51, "request",
             "url"),
            ("token as a host name", {"register": registered, "key": echo_token_host}, 51,
             "lookup", "host"),
        ]
        for name, answers, code, event, field in cases:
            with self.subTest(name):
                done = self.traced(answers)
                self.assertEqual(done.plain.returncode, code, done.plain.stdout)
                self.assertHoldsNoSecret(done)
                # The echo was traced, masked, not left out.
                self.assertTrue([e for e in done.named(event) if "***" in e.get(field, "")],
                                done.text)


@unittest.skipUnless(transport_suite.can_stage_a_resolver(),
                     "needs root and private mount namespaces to give the tool its own "
                     "/etc/resolv.conf")
class TracedLookups(unittest.TestCase):
    """The lookup failures of the transport suite, traced: the redirect to a
    name only the test's own name servers answer for."""

    NAME = transport_suite.NameResolution.NAME

    def lookup(self, nameservers):
        helper = transport_suite.NameResolution("run")
        prefix = helper.resolver(nameservers, "timeout:1 attempts:1")
        self.addCleanup(helper.doCleanups)
        location = "https://%s:%d%smachines/x" % (self.NAME, PORT, BASE_PATH)
        trace_path = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-")) / "trace.jsonl"
        self.addCleanup(shutil.rmtree, trace_path.parent, True)
        runs = []
        with HttpsStub(PORT, BASE_PATH, {"register": (307, b"", {"Location": location})}) as stub:
            for traced in (False, True):
                folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-data-"))
                self.addCleanup(shutil.rmtree, folder, True)
                env = environment(stub.client_env(clean_env(PROGRAMDATA=str(folder))))
                if traced:
                    env = tr.trace_env(env, trace_path)
                runs.append(subprocess.run([*prefix, *command(SCRIPTED)],
                                           stdin=subprocess.DEVNULL, capture_output=True,
                                           env=env, timeout=target.run_timeout(60)))
        plain, traced = runs
        self.assertEqual((plain.returncode, plain.stdout, plain.stderr),
                         (traced.returncode, traced.stdout, traced.stderr))
        self.assertEqual(plain.returncode, 50)
        done = tr.Traced(plain, traced, trace_path)
        tr.assert_no_secret(self, done.text, [PASSWORD], literal=tr.basic_forms(LOGIN, PASSWORD))
        lookups = done.named("lookup", host=self.NAME)
        self.assertEqual(len(lookups), 1, done.text)
        self.assertEqual([(h["status"], h["credentials"]) for h in done.named("redirect")],
                         [(307, False)], done.text)
        return lookups[0]

    def test_name_that_does_not_exist(self):
        helper = transport_suite.NameResolution("run")
        server = transport_suite.NameServer(helper.free_address(2))
        self.addCleanup(server.close)
        lookup = self.lookup(["127.83.0.2"])
        self.assertEqual(lookup["answer"], "no_such_name")
        self.assertTrue(lookup["reason"].startswith(NO_SUCH_NAME), lookup)

    def test_no_name_server_reachable(self):
        helper = transport_suite.NameResolution("run")
        lookup = self.lookup([helper.free_address(1)])
        self.assertEqual(lookup["answer"], "passing")
        self.assertTrue(lookup["reason"].startswith(TRY_AGAIN), lookup)


if __name__ == "__main__":
    unittest.main()
