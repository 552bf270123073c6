"""End-to-end tests of elvano-local-service: the real executable over real TLS."""

import json
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from support.service import (LocalService, basic_auth, configuration_form,
                             encode_machine_name, parse_startup_line, registration_body,
                             registration_headers, service_binary)

PASSWORD = "s3cret-Pa55"
ACCOUNTS = (("alice", PASSWORD), ("bob", "bob-password"))


def machine_credentials(svc, name="PC-01", login="alice", password=PASSWORD):
    answer = svc.register(login, password, name)
    assert answer.status == 201, answer
    body = answer.json()
    return body["iduser"], body["token"]


class StartupTest(unittest.TestCase):
    def test_ready_line_names_the_authority_and_keys_stay_private(self):
        with LocalService(accounts=ACCOUNTS) as svc:
            self.assertRegex(svc.url, r"^https://127\.0\.0\.1:\d+/$")
            ca = pathlib.Path(svc.ca_path)
            self.assertTrue(ca.is_absolute())
            self.assertEqual(ca.parent, svc.state_dir.resolve())
            self.assertIn("BEGIN CERTIFICATE", ca.read_text())
            self.assertEqual(stat.S_IMODE(os.stat(svc.state_dir).st_mode), 0o700)
            for key in ("ca-key.pem", "server-key.pem"):
                self.assertEqual(stat.S_IMODE(os.stat(svc.state_dir / key).st_mode), 0o600, key)
            # The certificate is valid for the name and the address.
            for host in ("localhost", "127.0.0.1"):
                self.assertEqual(svc.request("GET", "", host=host).status, 404, host)

    def test_ready_line_parses(self):
        url, ca = parse_startup_line("listening on https://127.0.0.1:8443/ ca=/a b/ca.pem\n")
        self.assertEqual((url, ca), ("https://127.0.0.1:8443/", "/a b/ca.pem"))
        with self.assertRaises(ValueError):
            parse_startup_line("listening on http://0.0.0.0:8443/ ca=x")

    def test_listens_on_loopback_only(self):
        with LocalService(accounts=ACCOUNTS) as svc:
            with open("/proc/net/tcp") as table:
                listening = [line.split() for line in table.readlines()[1:]]
            port_hex = "%04X" % svc.port
            local = [row[1] for row in listening if row[1].endswith(":" + port_hex) and row[3] == "0A"]
            self.assertEqual(local, ["0100007F:" + port_hex])

    def test_bad_command_line_exits_2(self):
        for args in (["--port", "70000"], ["--fail", "nowhere=500"], ["--bogus"]):
            result = subprocess.run([str(service_binary())] + args, capture_output=True,
                                    timeout=30)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(b"--help", result.stderr)

    def test_port_in_use_fails_cleanly(self):
        with LocalService(accounts=ACCOUNTS) as first:
            with tempfile.TemporaryDirectory() as state:
                result = subprocess.run(
                    [str(service_binary()), "--port", str(first.port), "--state-dir", state],
                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"cannot listen", result.stderr)


class SignalTest(unittest.TestCase):
    def test_sigterm_and_sigint_exit_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            svc = LocalService(accounts=ACCOUNTS)
            with svc:
                self.assertEqual(svc.request("POST", "key").status, 401)
                self.assertEqual(svc.stop(sig), 0, sig)

    def test_signal_right_after_start(self):
        svc = LocalService(accounts=ACCOUNTS)
        with svc:
            self.assertEqual(svc.stop(signal.SIGTERM), 0)


class RegistrationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = LocalService(accounts=ACCOUNTS).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.svc.__exit__(None, None, None)

    def test_created_with_fresh_machine_credentials(self):
        answer = self.svc.register("alice", PASSWORD, "PC-Zoë")
        self.assertEqual(answer.status, 201, answer)
        self.assertEqual(answer.headers["Content-Type"], "application/json")
        body = answer.json()
        self.assertEqual(set(body), {"iduser", "idmac", "token"})
        self.assertRegex(body["iduser"], r"^m[0-9a-f]{16}$")
        self.assertRegex(body["token"], r"^[0-9a-f]{64}$")
        self.assertEqual(body["idmac"], "PC-Zoë")
        again = self.svc.register("alice", PASSWORD, "PC-Zoë").json()
        self.assertNotEqual(again["iduser"], body["iduser"])
        self.assertNotEqual(again["token"], body["token"])
        # The replaced machine's credentials no longer work.
        self.assertEqual(self.svc.request("POST", "key", auth=(body["iduser"], body["token"])).status,
                         401)
        self.assertEqual(self.svc.request("POST", "key", auth=(again["iduser"], again["token"])).status,
                         200)

    def test_refused_credentials_give_401(self):
        path = "machines/alice/" + encode_machine_name("PC-01")
        cases = {
            "wrong password": basic_auth("alice", PASSWORD + "x"),
            "password prefix": basic_auth("alice", PASSWORD[:-1]),
            "other account's login and password": basic_auth("bob", "bob-password"),
            "not Basic": "Bearer " + PASSWORD,
            "not base64": "Basic !!!",
        }
        for label, authorization in cases.items():
            with self.subTest(label):
                headers = registration_headers(Authorization=authorization)
                answer = self.svc.request("PUT", path, body=registration_body(), headers=headers)
                self.assertEqual(answer.status, 401)
                self.assertIn("Basic", answer.headers.get("WWW-Authenticate", ""))
        with self.subTest("no Authorization"):
            answer = self.svc.request("PUT", path, body=registration_body(),
                                      headers=registration_headers())
            self.assertEqual(answer.status, 401)
        with self.subTest("unknown account"):
            self.assertEqual(self.svc.register("carol", PASSWORD, "PC-01").status, 401)

    def test_malformed_requests_give_400(self):
        good = registration_body()
        cases = [
            ("padded name", "UEMtMDE=", good, registration_headers()),
            ("standard alphabet", "UEMtWm+Dqw", good, registration_headers()),
            ("4n+1 name", "UEMtM", good, registration_headers()),
            ("not JSON", encode_machine_name("PC"), "{", registration_headers()),
            ("array", encode_machine_name("PC"), [1, 2], registration_headers()),
            ("no target", encode_machine_name("PC"), {"systemInfo": good["systemInfo"]},
             registration_headers()),
            ("cpus as text", encode_machine_name("PC"), registration_body(cpus="4"),
             registration_headers()),
            ("13 info members", encode_machine_name("PC"),
             {"systemInfo": {k: v for k, v in good["systemInfo"].items() if k != "os"},
              "target": False}, registration_headers()),
            ("no Api-Version", encode_machine_name("PC"), good,
             registration_headers(Api_Version=None)),
            ("Api-Version 1.0", encode_machine_name("PC"), good,
             registration_headers(Api_Version="1.0")),
            ("text content", encode_machine_name("PC"), good,
             registration_headers(Content_Type="text/plain")),
            ("no Accept", encode_machine_name("PC"), good, registration_headers(Accept=None)),
            ("no X-Context", encode_machine_name("PC"), good,
             registration_headers(X_Context=None)),
            ("no X-Client-Agent", encode_machine_name("PC"), good,
             registration_headers(X_Client_Agent=None)),
            ("no X-Client-Version", encode_machine_name("PC"), good,
             registration_headers(X_Client_Version=None)),
        ]
        for label, segment, body, headers in cases:
            with self.subTest(label):
                headers = dict(headers, Authorization=basic_auth("alice", PASSWORD))
                answer = self.svc.request("PUT", "machines/alice/" + segment, body=body,
                                          headers=headers)
                self.assertEqual(answer.status, 400, answer)
                self.assertIn("error", answer.json())

    def test_header_names_are_case_insensitive(self):
        headers = {k.lower(): v for k, v in registration_headers().items()}
        headers["API-VERSION"] = headers.pop("api-version")
        answer = self.svc.register("alice", PASSWORD, "PC-case", headers=headers)
        self.assertEqual(answer.status, 201, answer)

    def test_other_routes_give_404(self):
        auth = ("alice", PASSWORD)
        cases = [
            ("GET", "machines/alice/UEMtMDE"),
            ("POST", "machines/alice/UEMtMDE"),
            ("PUT", "machines/alice"),
            ("PUT", "machines/alice/"),
            ("PUT", "machines//UEMtMDE"),
            ("PUT", "machines/alice/UEMtMDE/x"),
            ("GET", "key"),
            ("PUT", "key"),
            ("POST", "keys"),
            ("GET", "configuration"),
            ("POST", "configuration"),
            ("DELETE", "configuration"),
            ("GET", ""),
        ]
        for method, path in cases:
            with self.subTest(method=method, path=path):
                answer = self.svc.request(method, path, body=b"" if method != "GET" else None,
                                          headers=registration_headers(), auth=auth)
                self.assertEqual(answer.status, 404, answer)


class KeyPairTest(unittest.TestCase):
    def setUp(self):
        self.svc = LocalService(accounts=ACCOUNTS).__enter__()
        self.addCleanup(self.svc.__exit__, None, None, None)
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def test_issued_pair_is_read_back_by_ssh_keygen(self):
        if shutil.which("ssh-keygen") is None:
            self.skipTest("ssh-keygen is not installed")
        login, token = machine_credentials(self.svc)
        answer = self.svc.request("POST", "key", auth=(login, token))
        self.assertEqual(answer.status, 200, answer)
        pair = answer.json()
        self.assertEqual(set(pair), {"public", "private"})
        self.assertRegex(pair["public"], r"^ssh-ed25519 AAAA[A-Za-z0-9+/=]+ \S+\n$")
        self.assertTrue(pair["private"].startswith("-----BEGIN OPENSSH PRIVATE KEY-----\n"))
        self.assertTrue(pair["private"].endswith("-----END OPENSSH PRIVATE KEY-----\n"))

        key_file = pathlib.Path(self.scratch) / "sshkey"
        key_file.write_text(pair["private"])
        key_file.chmod(0o600)
        derived = subprocess.run(["ssh-keygen", "-y", "-f", str(key_file)],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(derived.returncode, 0, derived.stderr)
        self.assertEqual(derived.stdout, pair["public"])

        # Every request gives a new pair; only public halves are kept.
        second = self.svc.request("POST", "key", auth=(login, token)).json()
        self.assertNotEqual(second["public"], pair["public"])
        state_text = (self.svc.state_dir / "state.json").read_text()
        machine = self.svc.state()["machines"][0]
        self.assertEqual(machine["publicKeys"], [pair["public"], second["public"]])
        self.assertNotIn("PRIVATE KEY", state_text)

    def test_only_machine_credentials_are_accepted(self):
        login, token = machine_credentials(self.svc)
        cases = {
            "account credentials": ("alice", PASSWORD),
            "wrong token": (login, token[:-1] + ("0" if token[-1] != "0" else "1")),
            "token of another login": ("m0000000000000000", token),
            "empty token": (login, ""),
        }
        for label, auth in cases.items():
            with self.subTest(label):
                self.assertEqual(self.svc.request("POST", "key", auth=auth).status, 401)
        self.assertEqual(self.svc.request("POST", "key").status, 401)


class ConfigurationTest(unittest.TestCase):
    def setUp(self):
        self.svc = LocalService(accounts=ACCOUNTS).__enter__()
        self.addCleanup(self.svc.__exit__, None, None, None)
        self.credentials = machine_credentials(self.svc)

    def patch(self, body, content_type="application/json", auth=None):
        return self.svc.request("PATCH", "configuration", body=body,
                                headers={"Content-Type": content_type},
                                auth=auth or self.credentials)

    def test_form_is_stored_with_the_machine(self):
        form = configuration_form(jobs=2)
        answer = self.patch(form)
        self.assertEqual(answer.status, 200, answer)
        self.assertEqual(self.svc.state()["machines"][0]["configuration"], form)

    def test_refused_forms_give_400(self):
        without_type = configuration_form()
        del without_type["type"]
        cases = {
            "not JSON": "{",
            "array": [configuration_form()],
            "member missing": without_type,
            "unknown member": configuration_form(extra=1),
            "port as text": configuration_form(serverPort=["22"]),
            "columns differ": configuration_form(jobs=2, localDir=["C:\\only-one"]),
        }
        for label, body in cases.items():
            with self.subTest(label):
                self.assertEqual(self.patch(body).status, 400)
        with self.subTest("text content type"):
            self.assertEqual(self.patch(configuration_form(), content_type="text/plain").status,
                             400)
        self.assertIsNone(self.svc.state()["machines"][0]["configuration"])

    def test_account_credentials_give_401(self):
        self.assertEqual(self.patch(configuration_form(), auth=("alice", PASSWORD)).status, 401)


class FailureInjectionTest(unittest.TestCase):
    def test_forced_statuses(self):
        args = ["--fail", "register=500", "--fail", "key=201", "--fail", "configuration=204"]
        with LocalService(accounts=ACCOUNTS, args=args) as svc:
            self.assertEqual(svc.register("alice", PASSWORD, "PC-01").status, 500)
            # Forced answers come before any credential check.
            self.assertEqual(svc.request("POST", "key").status, 201)
            answer = svc.request("PATCH", "configuration", body=configuration_form(),
                                 headers={"Content-Type": "application/json"})
            self.assertEqual((answer.status, answer.body), (204, b""))

    def test_forced_401(self):
        with LocalService(accounts=ACCOUNTS, args=["--fail", "register=401"]) as svc:
            self.assertEqual(svc.register("alice", PASSWORD, "PC-01").status, 401)

    def test_malformed_bodies(self):
        args = ["--malformed", "register", "--malformed", "key=not json",
                "--malformed", 'configuration={"x":']
        with LocalService(accounts=ACCOUNTS, args=args) as svc:
            answer = svc.register("alice", PASSWORD, "PC-01")
            self.assertEqual((answer.status, answer.body), (201, b"[1,2]"))
            answer = svc.request("POST", "key")
            self.assertEqual((answer.status, answer.body), (200, b"not json"))
            answer = svc.request("PATCH", "configuration", body=b"{}")
            self.assertEqual((answer.status, answer.body), (200, b'{"x":'))

    def test_other_routes_work_normally(self):
        with LocalService(accounts=ACCOUNTS, args=["--fail", "configuration=500"]) as svc:
            login, token = machine_credentials(svc)
            self.assertEqual(svc.request("POST", "key", auth=(login, token)).status, 200)


class PersistenceTest(unittest.TestCase):
    def test_restart_keeps_machines_and_authority(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch, True)
        state_dir = pathlib.Path(scratch) / "state"
        with LocalService(accounts=ACCOUNTS, state_dir=state_dir) as first:
            login, token = machine_credentials(first)
            self.assertEqual(first.request("PATCH", "configuration", body=configuration_form(),
                                           headers={"Content-Type": "application/json"},
                                           auth=(login, token)).status, 200)
            ca_text = pathlib.Path(first.ca_path).read_text()
        self.assertEqual(first.returncode, 0)
        state_file = state_dir / "state.json"
        self.assertEqual(stat.S_IMODE(os.stat(state_file).st_mode), 0o600)
        self.assertNotIn(token, state_file.read_text())

        with LocalService(accounts=ACCOUNTS, state_dir=state_dir) as second:
            self.assertEqual(pathlib.Path(second.ca_path).read_text(), ca_text)
            self.assertEqual(second.request("POST", "key", auth=(login, token)).status, 200)
            machines = second.state()["machines"]
            self.assertEqual(len(machines), 1)
            self.assertEqual(machines[0]["configuration"], configuration_form())
            self.assertEqual(len(machines[0]["publicKeys"]), 1)

    def test_unreadable_state_stops_the_start(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch, True)
        state_dir = pathlib.Path(scratch) / "state"
        state_dir.mkdir(mode=0o700)
        (state_dir / "state.json").write_text("{not json")
        result = subprocess.run([str(service_binary()), "--port", "0", "--state-dir",
                                 str(state_dir)], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual((state_dir / "state.json").read_text(), "{not json")


class OptionsTest(unittest.TestCase):
    def test_base_path_prefixes_every_route(self):
        with LocalService(accounts=ACCOUNTS, base_path="api/v2") as svc:
            self.assertTrue(svc.url.endswith("/api/v2/"), svc.url)
            login, token = machine_credentials(svc)
            self.assertEqual(svc.request("POST", "key", auth=(login, token)).status, 200)
            svc.path_prefix = "/"
            self.assertEqual(svc.request("POST", "key", auth=(login, token)).status, 404)

    def test_accounts_file(self):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch, True)
        accounts = pathlib.Path(scratch) / "accounts"
        accounts.write_text("# demo\ncarol:pass:with:colons\r\n\ndave:x\n")
        with LocalService(accounts=(), args=["--accounts-file", str(accounts)]) as svc:
            self.assertEqual(svc.register("carol", "pass:with:colons", "PC").status, 201)
            self.assertEqual(svc.register("dave", "x", "PC").status, 201)
            self.assertEqual(svc.register("carol", "pass", "PC").status, 401)


class RequestLogTest(unittest.TestCase):
    def test_log_names_headers_but_holds_no_secret(self):
        with LocalService(accounts=ACCOUNTS) as svc:
            login, token = machine_credentials(svc)
            self.assertEqual(svc.request("POST", "key", auth=(login, token)).status, 200)
            self.assertEqual(svc.register("alice", "wrong-" + PASSWORD, "PC-02").status, 401)
            self.assertEqual(svc.request("PATCH", "configuration", body=configuration_form(),
                                         headers={"Content-Type": "application/json"},
                                         auth=(login, token)).status, 200)
            log_text = svc.log_path.read_text()
            entries = svc.logged_requests()
            output = svc.stderr_text()
        for secret in (PASSWORD, token, basic_auth("alice", PASSWORD).split()[1],
                       basic_auth(login, token).split()[1]):
            self.assertNotIn(secret, log_text)
            self.assertNotIn(secret, output)

        self.assertEqual([(e["method"], e["status"]) for e in entries],
                         [("PUT", 201), ("POST", 200), ("PUT", 401), ("PATCH", 200)])
        register = entries[0]
        self.assertEqual(register["path"], "/machines/alice/" + encode_machine_name("PC-01"))
        self.assertEqual(register["authorization"], {"present": True, "basicLogin": "alice"})
        names = [name for name, _ in register["headers"]]
        self.assertIn("Api-Version", names)  # as the client wrote it
        self.assertNotIn("Authorization", [n.title() for n in names])
        self.assertEqual(dict(register["headers"])["X-Client-Version"], "1.4.0")
        self.assertEqual(register["body"], json.dumps(registration_body()))
        key = entries[1]
        self.assertEqual(key["authorization"]["basicLogin"], login)
        self.assertEqual(key["bodyLength"], 0)
        self.assertNotIn("body", key)
        self.assertEqual(entries[3]["authorization"]["basicLogin"], login)

    def test_request_without_authorization(self):
        with LocalService(accounts=ACCOUNTS) as svc:
            svc.request("POST", "key")
            entry = svc.logged_requests()[0]
        self.assertEqual(entry["authorization"], {"present": False, "basicLogin": None})


if __name__ == "__main__":
    unittest.main()
