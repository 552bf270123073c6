"""The service transport against broken and hostile peers, run for real: the
built tool against a scripted HTTPS peer on the address compiled into it."""

import base64
import contextlib
import gzip
import json
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from support.data_folder import DataFolder
from support.https_stub import (HttpsStub, Script, cut_short, drip, gzip_bomb, make_authority,
                                never_comes, raw, stream, unfinished_chunks)
from support import target
from support.tool import (build_setting, clean_env, command, environment, port_is_free,
                          service_address)

PORT, BASE_PATH = service_address()
LOGIN, PASSWORD = "alice", "s3cret-Pa55 w0rd"
MACHINE = "PC-01"
SCRIPTED = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--json"]
CONF = ["--conf", str(pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config"
                      / "valid_two_jobs.json")]
REGISTERED = (201, {"iduser": "m-stub", "idmac": MACHINE, "token": "t0ken"}, None)
KEYS = (200, {"public": "ssh-ed25519 AAAAstub stub\n",
              "private": "-----BEGIN STUB-----\nx\n-----END STUB-----\n"}, None)
MiB = 1 << 20


# Under Wine these cases run in the Wine suite (tests/wine/test_wine_transport.py),
# against the same scripted peer, and are not run a second time here.
in_wine_suite = unittest.skipIf(target.is_wine(),
                                "under Wine: run by tests/wine/test_wine_transport.py")


def require_free_port():
    if not port_is_free(PORT):
        raise AssertionError("port %d (from ELVANO_SERVICE_URL) is in use" % PORT)


def errors(done):
    """The messages of the error records of a --json run."""
    records = [json.loads(line) for line in done.stdout.decode().splitlines() if line]
    return [r["message"] for r in records if r["type"] == "error"]


class Peer(unittest.TestCase):
    """Runs the tool once against a stub with the given answers."""

    def run_against(self, answers, args=(), prefix=(), timeout=200):
        require_free_port()
        self.data = DataFolder(self)
        with HttpsStub(PORT, BASE_PATH, answers) as stub:
            env = environment(stub.client_env(clean_env(PROGRAMDATA=str(self.data.root))))
            start = time.monotonic()
            done = subprocess.run([*prefix, *command([*SCRIPTED, *args])],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env,
                                  timeout=target.run_timeout(timeout))
            self.took = time.monotonic() - start  # the tool's run alone, in seconds
            done.stderr = target.program_stderr(done.stderr)
            requests = list(stub.requests)
        return done, requests

    def assertEnds(self, done, code, error=None):
        self.assertEqual(done.returncode, code, done.stdout.decode() + done.stderr.decode())
        if error is not None:
            self.assertEqual(errors(done), [error])


@in_wine_suite
class StatusBeforeBody(Peer):
    """The status decides; the body of an answer that is not read may never come."""

    def test_status_is_acted_on_without_waiting_for_the_body(self):
        cases = [
            # route, status, script, extra options, exit code, error record
            ("register", 401, never_comes(100), [], 40, "invalid_credentials"),
            ("register", 500, never_comes(100), [], 50,
             "machine_registration_error: ERR_AUTH_REQ 500"),
            ("key", 401, never_comes(100), [], 40, "invalid_credentials"),
            ("key", 500, never_comes(100), [], 51, "keys_sync_error: ERR_KEYS_REQ 500"),
            ("configuration", 200, never_comes(100), CONF, 0, None),
            ("configuration", 200, cut_short(b'{"ok":', 100), CONF, 0, None),
            ("configuration", 401, never_comes(100), CONF, 40, "invalid_credentials"),
            ("configuration", 500, never_comes(100), CONF, 2,
             "config_send_error: ERR_CONF_REQ 500"),
        ]
        for route, status, script, args, code, error in cases:
            with self.subTest(route=route, status=status, script=script.length):
                answers = {"register": REGISTERED, "key": KEYS}
                answers[route] = (status, script, None)
                done, requests = self.run_against(answers, args)
                self.assertEnds(done, code, error)
                self.assertEqual(requests[-1].route, route)


class WholeValueDecides(Peer):
    """The JSON value of a success answer decides, not the transfer: a value
    that came whole is the answer even when the transfer breaks after it (the
    service has acted on it); a value cut in the middle, or a body that does
    not inflate, is an answer that cannot be decoded; a peer that closes
    before its status line gave no answer. Runs against both programs."""

    def test_transfer_that_breaks_after_the_head_or_before_it(self):
        registered = json.dumps(REGISTERED[1]).encode()
        keys = json.dumps(KEYS[1]).encode()
        # A gzip header, then a deflate block of a type that does not exist.
        corrupt = gzip.compress(b"{}")[:10] + b"\xff" * 16
        breaks = [
            # name, the answer made from the whole value, error code (None: success)
            ("whole value, then closed short of its Content-Length",
             lambda value: cut_short(value, len(value) + 100), None),
            ("whole value, then closed before the last chunk", unfinished_chunks, None),
            ("half a value, then closed",
             lambda value: cut_short(value[:len(value) // 2], len(value)), "PARSE_ERROR"),
            ("a gzip body that does not inflate",
             lambda value: Script(len(corrupt), lambda: iter([(corrupt, 0)]),
                                  headers={"Content-Encoding": "gzip"}), "PARSE_ERROR"),
            ("closed before the status line", lambda value: raw(b""), "UNKNOWN_NET_ERROR"),
            ("closed inside the status line", lambda value: raw(b"HTTP/1.1 20"),
             "UNKNOWN_NET_ERROR"),
            # Both libraries take the close for the end of the head: a status
            # without a body.
            ("closed inside the head, after the status line",
             lambda value: raw(b"HTTP/1.1 200 OK\r\nContent-Type: application/js"),
             "PARSE_ERROR"),
        ]
        routes = [
            # route, status, whole value, exit code and step error on failure
            ("register", 201, registered, 50, "machine_registration_error"),
            ("key", 200, keys, 51, "keys_sync_error"),
        ]
        for name, answer, code in breaks:
            for route, status, value, exit_code, step_error in routes:
                with self.subTest(name, route=route):
                    answers = {"register": REGISTERED, "key": KEYS}
                    answers[route] = (status, answer(value), None)
                    done, requests = self.run_against(answers)
                    auth = self.data.path("config/auth.conf")
                    if code is None:
                        self.assertEnds(done, 0, None)
                        # The credentials of the whole value are kept and used.
                        self.assertEqual(requests[1].basic, ("m-stub", "t0ken"))
                        self.assertEqual(auth.read_bytes(), b'{"login":"m-stub","token":"t0ken"}')
                        self.assertEqual(self.data.path("ssh/sshkey").read_bytes(),
                                         KEYS[1]["private"].encode())
                    else:
                        self.assertEnds(done, exit_code, step_error + ": " + code)
                        self.assertEqual(auth.exists(), route == "key")
                        self.assertFalse(self.data.path("ssh/sshkey").exists())


class BrokenOrHugeBodies(Peer):
    """A success body that comes too big is a transport failure."""

    @in_wine_suite
    def test_success_body_inflating_past_the_bound_or_huge(self):
        token_prefix = b'{"iduser":"m-stub","token":"'
        cases = [
            ("register with a 200 MB token",
             {"register": (201, stream(token_prefix, b"a", 200 * 1000 * 1000, b'"}'), None)},
             50, "machine_registration_error: UNKNOWN_NET_ERROR"),
            ("keys that inflate to 1 GiB",
             {"register": REGISTERED, "key": (200, gzip_bomb(1024 * MiB), None)},
             51, "keys_sync_error: UNKNOWN_NET_ERROR"),
        ]
        for name, answers, code, error in cases:
            with self.subTest(name):
                done, _ = self.run_against(answers)
                self.assertEnds(done, code, error)
                script = next(a[1] for a in answers.values() if hasattr(a[1], "sent"))
                if script.length > 10 * MiB:
                    # The tool stopped reading long before the end.
                    self.assertLess(script.sent, script.length // 2)
                self.assertFalse(self.data.path("ssh/sshkey").exists())
                # Nothing of a broken registration answer (the huge token)
                # reaches the credentials file.
                self.assertEqual(self.data.path("config/auth.conf").exists(),
                                 "key" in answers)

    @unittest.skipUnless(os.environ.get("ELVANO_E2E_SLOW"),
                         "takes the whole 120 s request bound; set ELVANO_E2E_SLOW=1 to run")
    def test_answer_dripped_a_byte_a_second_is_cut_at_the_request_bound(self):
        # 200 bytes at one a second never stall the exchange, and would end in
        # a success after 200 s without the bound on the whole request.
        answer = json.dumps({"iduser": "m-stub", "token": "t" * 160}).encode()
        done, _ = self.run_against({"register": (201, drip(answer, 1.0), None), "key": KEYS})
        self.assertEnds(done, 50, "machine_registration_error: UNKNOWN_NET_ERROR")


class Answers(Peer):
    """What the service may send back and what the tool does with it."""

    @in_wine_suite
    def test_odd_but_valid_json_is_read(self):
        answer = (b'{"iduser":"m-stub","token":"t\\ud800x\\udc00","note":"\\ud800",'
                  b'"big":1e400,"n":-' + b"9" * 400 + b',"deep":[[[{"x":1E-999}]]]}')
        done, requests = self.run_against({"register": (201, answer, None), "key": KEYS})
        self.assertEnds(done, 0, None)
        self.assertEqual(requests[1].basic, ("m-stub", "t\ufffdx\ufffd"))
        self.assertEqual(self.data.path("config/auth.conf").read_bytes(),
                         '{"login":"m-stub","token":"t\ufffdx\ufffd"}'.encode())

    @in_wine_suite
    def test_machine_credentials_are_sent_whole(self):
        cases = [
            # registration answer, Authorization of the key request
            ({}, "Basic Og=="),
            (None, "Basic Og=="),
            ({"iduser": "", "token": ""}, "Basic Og=="),
            ({"iduser": "ma\u0000ch", "token": "t\u0000"},
             "Basic " + base64.b64encode(b"ma\x00ch:t\x00").decode()),
        ]
        for answer, authorization in cases:
            with self.subTest(answer=answer):
                done, requests = self.run_against({"register": (201, answer, None), "key": KEYS})
                self.assertEnds(done, 0, None)
                self.assertEqual([r.route for r in requests], ["register", "key"])
                self.assertEqual(requests[1].headers.get("authorization"), authorization)

    def test_client_names_itself(self):
        done, requests = self.run_against({"register": REGISTERED, "key": KEYS})
        self.assertEnds(done, 0, None)
        version = build_setting("CMAKE_PROJECT_VERSION", "")
        self.assertTrue(version)
        for request in requests:
            self.assertEqual(request.headers.get("user-agent"), "elvano-registration/" + version)

    @in_wine_suite
    def test_context_with_a_line_break_is_refused_before_anything_is_sent(self):
        for context in ["x\r\nAuthorization: Basic ZXZpbDpldmls", "two\nlines", "a\rb"]:
            with self.subTest(context=context):
                done, requests = self.run_against({"register": REGISTERED, "key": KEYS},
                                                  ["--ctx", context])
                self.assertEnds(done, 50, "machine_registration_error: UNKNOWN_NET_ERROR")
                self.assertEqual(requests, [])


class NameServer:
    """A name server on <address>:53 that answers every question with "no
    such name", or (silent) never answers."""

    def __init__(self, address, silent=False):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, 53))
        self.silent = silent
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                query, peer = self.socket.recvfrom(512)
            except OSError:
                return
            if self.silent or len(query) < 12:
                continue
            ident, flags = struct.unpack(">HH", query[:4])
            # Answer, recursion desired copied, recursion available, NXDOMAIN;
            # the question repeated, no records.
            reply = struct.pack(">HHHHHH", ident, 0x8000 | (flags & 0x0100) | 0x0080 | 3,
                                1, 0, 0, 0) + query[12:]
            self.socket.sendto(reply, peer)

    def close(self):
        self.socket.close()


OTHER_HOST = os.environ.get("ELVANO_OTHER_HOST")
REFUSED, SAME_ORIGIN, ELSEWHERE = "refused", "same origin", "elsewhere"
REGISTER_FAILED = "machine_registration_error: UNKNOWN_NET_ERROR"


def location_cases():
    """Where a redirect of the registration leads, for the Linux and the
    Windows program alike: (Location, what it leads to, the exit codes a run
    may end with, how many requests the other host gets when that is sure).
    - refused: the Location is not followed; the registration ends as a
      transport failure (exit 50, UNKNOWN_NET_ERROR) and nothing reaches either
      host after the first request;
    - same origin: followed to the service with the credentials; the service
      then registers the machine (exit 0);
    - elsewhere: followed, or failed on the way (a refused connection, a name
      the certificate does not carry), but never with the credentials; the
      other host answers 404."""
    here = "localhost:%d" % PORT
    other = "%s:%d" % (OTHER_HOST, PORT)
    register = "%smachines/%s/moved" % (BASE_PATH, LOGIN)
    return [
        # What another parser would read as userinfo before another host.
        ("https://%s?@%s/k" % (here, other), REFUSED, (50,), 0),
        ("https://%s#@%s/k" % (here, other), REFUSED, (50,), 0),
        ("https://%s/a\\@%s/k" % (here, other), REFUSED, (50,), 0),
        ("https://%s;@%s/k" % (here, other), REFUSED, (50,), 0),
        ("https://%s\t@%s/k" % (here, other), REFUSED, (50,), 0),
        ("https://%s@%s@%s/k" % (here, other, here), REFUSED, (50,), 0),
        ("https://%s:x@%s/k" % (LOGIN, other), REFUSED, (50,), 0),
        # An encoded byte in the authority, a backslash for a slash.
        ("https://%s%%40%s/k" % (here, other), REFUSED, (50,), 0),
        ("https://%s%%40%s/k" % (OTHER_HOST, here), REFUSED, (50,), 0),
        ("https:\\\\%s/k" % other, REFUSED, (50,), 0),
        ("/\\%s/k" % other, REFUSED, (50,), 0),
        # Ports and hosts outside the plain form.
        ("https://%s:0/k" % OTHER_HOST, REFUSED, (50,), 0),
        ("https://%s:65536/k" % OTHER_HOST, REFUSED, (50,), 0),
        ("https://[::ffff:127.0.0.2%%25lo]:%d/k" % PORT, REFUSED, (50,), 0),
        # The service however it is written: the credentials go along.
        ("HTTPS://LOCALHOST:%d%s" % (PORT, register), SAME_ORIGIN, (0,), 0),
        ("?@%s/k" % other, SAME_ORIGIN, (0,), 0),
        # Another host: never with the credentials.
        ("https://%s/k" % other, ELSEWHERE, (50,), 1),
        ("https://%s:%d/k" % (OTHER_HOST.upper(), PORT), ELSEWHERE, (50,), 1),
        ("https://%s.:%d/k" % (OTHER_HOST, PORT), ELSEWHERE, (50,), None),
        ("https://localhost.:%d%s" % (PORT, register), ELSEWHERE, (0, 50), 0),
        ("https://[::1]:%d%s" % (PORT, register), ELSEWHERE, (50,), 0),
        ("https://[::ffff:127.0.0.2]:%d/k" % PORT, ELSEWHERE, (50,), None),
    ]


@unittest.skipUnless(OTHER_HOST, "needs the second host of the tests' private network "
                                 "(tests/private_network.py)")
class CredentialsFollowOneParse(Peer):
    """The service redirects the registration; a second HTTPS listener answers
    for the other host (on its own address, with a certificate for its name
    from the authority the program trusts). Whatever the Location, the
    credentials reach no host but the service's."""

    @classmethod
    def setUpClass(cls):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-hosts-"))
        cls.addClassCleanup(shutil.rmtree, folder, True)
        (folder / "service").mkdir()
        (folder / "other").mkdir()
        cls.service_tls = make_authority(folder / "service", target.authority())
        cls.other_tls = make_authority(folder / "other",
                                       (cls.service_tls[0], folder / "service" / "ca-key.pem"),
                                       (OTHER_HOST,), "127.0.0.2")

    def redirected(self, location):
        require_free_port()
        self.data = DataFolder(self)
        answers = {"register": [(307, b"", {"Location": location}), REGISTERED], "key": KEYS}
        with HttpsStub(PORT, BASE_PATH, answers, tls=self.service_tls) as service, \
                HttpsStub(PORT, BASE_PATH, {}, tls=self.other_tls, address="127.0.0.2",
                          names=(OTHER_HOST,)) as other:
            env = environment(service.client_env(clean_env(PROGRAMDATA=str(self.data.root))))
            done = subprocess.run(command(SCRIPTED), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                  timeout=target.run_timeout(120))
            done.stderr = target.program_stderr(done.stderr)
            return done, list(service.requests), list(other.requests)

    def test_redirect_table(self):
        for location, leads, codes, reaching_other in location_cases():
            with self.subTest(location=location):
                done, service, other = self.redirected(location)
                report = "%s\nservice: %r\nother: %r" % (
                    (done.stdout + done.stderr).decode(errors="replace"), service, other)
                # The one check every row shares: the other host never sees
                # the credentials, nor does the service under another name.
                self.assertEqual([r for r in other if "authorization" in r.headers], [], report)
                self.assertEqual({r.headers.get("host") for r in service if r.basic},
                                 {"localhost:%d" % PORT}, report)
                self.assertIn(done.returncode, codes, report)
                if reaching_other is not None:
                    self.assertEqual(len(other), reaching_other, report)
                self.assertEqual(service[0].basic, (LOGIN, PASSWORD), report)
                if leads == REFUSED:
                    self.assertEqual(errors(done), [REGISTER_FAILED], report)
                    self.assertEqual(len(service), 1, report)
                elif leads == SAME_ORIGIN:
                    self.assertEqual([(r.route, r.basic) for r in service],
                                     [("register", (LOGIN, PASSWORD))] * 2
                                     + [("key", ("m-stub", "t0ken"))], report)
                else:
                    followed = service[1:2] + other
                    self.assertTrue(all(r.basic is None for r in followed), report)


def can_stage_a_resolver():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-m", "mount", "--bind", "/etc/resolv.conf",
                            "/etc/resolv.conf"], capture_output=True)
    return probe.returncode == 0


@unittest.skipUnless(can_stage_a_resolver(),
                     "needs root and private mount namespaces to give the tool its own "
                     "/etc/resolv.conf")
class NameResolution(Peer):
    """The three ways a name lookup fails, each with its own code. The service
    redirects the registration to a name that only the name servers of a
    resolv.conf of the test's own can answer for; the tool runs in a private
    mount namespace where that file stands in for /etc/resolv.conf."""

    NAME = "elvano-e2e.test"

    def resolver(self, nameservers, options):
        """The prefix that runs a command with a resolv.conf naming these
        name servers with these options in place of /etc/resolv.conf."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-resolv-"))
        self.addCleanup(shutil.rmtree, folder, True)
        conf = folder / "resolv.conf"
        conf.write_text("".join("nameserver %s\n" % server for server in nameservers)
                        + "options %s\n" % options)
        return ["unshare", "-m", "sh", "-c",
                'mount --bind "$0" /etc/resolv.conf && exec "$@"', str(conf)]

    def lookup_failure(self, *nameservers, options="timeout:1 attempts:1"):
        location = "https://%s:%d%smachines/x" % (self.NAME, PORT, BASE_PATH)
        done, requests = self.run_against({"register": (307, b"", {"Location": location})},
                                          prefix=self.resolver(nameservers, options),
                                          timeout=60)
        self.assertEqual([r.route for r in requests], ["register"])
        self.assertEqual(done.returncode, 50, done.stdout.decode() + done.stderr.decode())
        return errors(done)

    def silent_servers(self, *lasts):
        addresses = [self.free_address(last) for last in lasts]
        for address in addresses:
            server = NameServer(address, silent=True)
            self.addCleanup(server.close)
        return addresses

    def free_address(self, last):
        address = "127.83.0.%d" % last
        with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_DGRAM)) as probe:
            try:
                probe.bind((address, 53))
            except OSError as error:
                self.skipTest("%s:53 cannot be used here: %s" % (address, error))
        return address

    def test_name_that_does_not_exist(self):
        server = NameServer(self.free_address(2))
        self.addCleanup(server.close)
        self.assertEqual(self.lookup_failure("127.83.0.2"),
                         ["machine_registration_error: DNS_ERROR"])

    def test_no_name_server_reachable(self):
        self.assertEqual(self.lookup_failure(self.free_address(1)),
                         ["machine_registration_error: DNS_ERROR_TEMPORARY"])

    @target.skip_unless_carried("resolver-timeout")
    def test_name_server_that_does_not_answer(self):
        self.assertEqual(self.lookup_failure(*self.silent_servers(3)),
                         ["machine_registration_error: DNS_ERROR_TEMPORARY_TIMEOUT"])

    @target.skip_unless_carried("resolver-timeout")
    def test_silent_name_servers_cost_one_wait(self):
        # The whole run against name servers that never answer takes about
        # what one lookup of the system takes with the same resolv.conf: the
        # failure is classified without asking the name servers again.
        cases = [("one server", (7,), "timeout:3 attempts:1"),
                 ("three servers", (8, 9, 10), "timeout:1 attempts:1")]
        for name, lasts, options in cases:
            with self.subTest(name):
                servers = self.silent_servers(*lasts)
                start = time.monotonic()
                subprocess.run([*self.resolver(servers, options), "getent", "ahosts", self.NAME],
                               stdout=subprocess.DEVNULL, timeout=60)
                lookup = time.monotonic() - start
                got = self.lookup_failure(*servers, options=options)
                self.assertEqual(got, ["machine_registration_error: DNS_ERROR_TEMPORARY_TIMEOUT"])
                self.assertLess(self.took, 1.5 * lookup + 1,
                                "the run took %.1f s, one lookup %.1f s" % (self.took, lookup))


if __name__ == "__main__":
    unittest.main()
