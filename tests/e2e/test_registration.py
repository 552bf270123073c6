"""The registration sequence, run for real: the built tool against the stand-in
service (or a scripted HTTPS peer) on the address compiled into the tool."""

import contextlib
import fcntl
import hashlib
import json
import os
import pathlib
import re
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from support import data_folder
from support import target as tool_target
from support.https_stub import HttpsStub
from support.human import RED, YELLOW, Human
from support.service import LocalService, encode_machine_name
from support.texts import J_BANNER, TEXTS, jline
from support.tool import (PtySession, clean_env, command, environment, port_is_free, run,
                          service_address)

PORT, BASE_PATH = service_address()
LOGIN, PASSWORD = "alice", "s3cret-Pa55 w0rd"
MACHINE = "PC-01"
LOCK_FILE = "registration.lock"
UMASK = os.umask(0o022)
os.umask(UMASK)  # the tool inherits it
CAN_PIN_HOST_NAME = bool(shutil.which("unshare")) and os.geteuid() == 0

LOCALE = {"en": None, "fr": "fr_FR.UTF-8"}

# Files of an earlier installation, each with its own bytes and mode.
LEGACY = {
    "config/auth.conf": (b'{"login":"m-old","token":"' + b"ab" * 32 + b'"}', 0o600),
    "config/sshkey": (b"-----BEGIN OPENSSH PRIVATE KEY-----\nold\n-----END OPENSSH PRIVATE KEY-----\n", 0o600),
    "config/sshkey.pub": (b"ssh-ed25519 AAAAold m-old\n", 0o644),
    "config/synch.conf": (b'{"jobs":[{"localDir":"C:\\\\Data"}]}\r\n', 0o640),
}

J_REGISTRATION = jline("machine_registration", "ongoing_machine_registration")
J_REGISTRATION_OK = jline("machine_registration", "success")
J_KEYS = jline("ssh_keys_sync", "ongoing_keys_sync")
J_KEYS_OK = jline("ssh_keys_sync", "success")
J_OVERWRITING = jline("check_existing_config", "overwriting_existing_conf")
J_SUCCESS = J_REGISTRATION + J_REGISTRATION_OK + J_KEYS + J_KEYS_OK + jline("ending", "success")


def require_free_port():
    if not port_is_free(PORT):
        raise AssertionError(
            "port %d (from ELVANO_SERVICE_URL) is already in use by another program; "
            "these tests must serve it themselves: stop that program or configure the "
            "build with another ELVANO_SERVICE_URL" % PORT)


def start_service(*args):
    require_free_port()
    service = LocalService(accounts=((LOGIN, PASSWORD),), args=args, base_path=BASE_PATH,
                           port=PORT)
    return service.__enter__()


def stop_service(service):
    service.__exit__(None, None, None)


@contextlib.contextmanager
def serving(args):
    """The stand-in service started with `args`, or, for None, a port on which
    nothing listens."""
    if args is None:
        require_free_port()
        yield None
        return
    service = start_service(*args)
    try:
        yield service
    finally:
        stop_service(service)


def derive_public_key(private_key):
    """The public key that ssh-keygen derives from a private key file, read
    through a copy that only its owner may read, as ssh-keygen demands (the
    modes of the file itself are checked on their own)."""
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "sshkey")
        shutil.copyfile(private_key, copy)
        os.chmod(copy, 0o600)
        derived = subprocess.run(["ssh-keygen", "-y", "-f", copy], capture_output=True,
                                 timeout=30)
    if derived.returncode != 0:
        raise AssertionError("ssh-keygen: %r" % derived.stderr)
    return derived.stdout


class DataFolder(data_folder.DataFolder):
    def install_legacy(self):
        for relative, (data, mode) in LEGACY.items():
            self.write(relative, data, mode)
        self.write("ssh/sshkey", b"old private key", 0o600)
        self.write("ssh/sshkey.pub", b"old public key", 0o644)

class RegistrationTest(unittest.TestCase):
    """Runs the tool with a fresh data folder and checks what it left."""

    service = None  # a service shared by the class, when it starts one

    @classmethod
    def share_service(cls, *args):
        cls.service = start_service(*args)
        cls.addClassCleanup(stop_service, cls.service)

    def own_service(self, *args):
        service = start_service(*args)
        self.addCleanup(stop_service, service)
        return service

    def env(self, data, service=None, lang="en", **changes):
        ca = getattr(service, "ca_path", None)
        values = {"PROGRAMDATA": str(data.root), "SSL_CERT_FILE": str(ca) if ca else None,
                  "LANG": LOCALE[lang]}
        values.update(changes)
        return clean_env(**values)

    def run_tool(self, args, data, service=None, stdin=b"", lang="en", **env):
        done = run(args, env=self.env(data, service, lang, **env), stdin=stdin)
        self.assertNotIn(PASSWORD.encode(), done.stdout + done.stderr)
        return done

    def held(self, before):
        """What a run that held the data folder leaves of a snapshot taken
        before it: the folder made the tool's own (0700) and, on Linux, the
        lock file in it (the Windows program holds a mutex). Under Wine the
        modes read back say nothing of the access list, so they are left out."""
        after = dict(before)
        kind, _, content = after["Elvanosafe"]
        after["Elvanosafe"] = (kind, 0o700, content)
        if not tool_target.is_wine():
            after["Elvanosafe/" + LOCK_FILE] = (stat.S_IFREG, 0o600, b"")
        return self.modes_if_carried(after)

    def modes_if_carried(self, tree):
        if tool_target.carries("posix-file-modes", self):
            return tree
        return {path: (kind, None, content) for path, (kind, _, content) in tree.items()}

    def assertOutput(self, done, code, stdout, stderr=""):
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()),
                         (code, stdout, stderr))

    @staticmethod
    def requests_since(service, mark):
        return service.logged_requests()[mark:] if service else []

    def machine_record(self, service, name):
        records = [m for m in service.state()["machines"]
                   if m["account"] == LOGIN and m["name"] == name]
        self.assertEqual(len(records), 1, service.state())
        return records[0]

    def assertRegistrationRequest(self, entry, machine=MACHINE, target=False,
                                  host_type="workstation", context="elvanoRegistrationToolCli"):
        self.assertEqual((entry["method"], entry["path"], entry["status"]),
                         ("PUT", BASE_PATH + "machines/%s/%s" % (LOGIN, encode_machine_name(machine)),
                          201))
        self.assertEqual(entry["authorization"], {"present": True, "basicLogin": LOGIN})
        headers = dict(entry["headers"])
        self.assertEqual({name: headers.get(name) for name in (
            "Api-Version", "Content-Type", "Accept", "X-Context", "X-Client-Agent",
            "X-Client-Version")}, {
            "Api-Version": "2.0", "Content-Type": "application/json",
            "Accept": "application/json", "X-Context": context,
            "X-Client-Agent": "elvanoRegistrationTool", "X-Client-Version": "1.4.0"})
        self.assertRegistrationBody(entry["body"], target, host_type)

    def assertRegistrationBody(self, raw, target=False, host_type="workstation"):
        body = json.loads(raw)
        self.assertEqual(list(body), ["systemInfo", "target"])
        self.assertEqual(list(body["systemInfo"]), [
            "architecture", "backupAppliance", "cpus", "hostId", "hostType", "hostname",
            "kernelVersion", "os", "platform", "platformFamily", "platformVersion",
            "totalMemory", "virtRole", "virtSystem"])
        # Compact, members in byte order, and "<", ">", "&" escaped.
        compact = json.dumps(body, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
        for char, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026")):
            compact = compact.replace(char, escape)
        self.assertEqual(raw, compact)
        info = body["systemInfo"]
        self.assertIs(body["target"], target)
        self.assertEqual((info["os"], info["hostType"], info["backupAppliance"]),
                         (tool_target.os_name(), host_type, False))
        self.assertIsInstance(info["cpus"], int)
        self.assertIsInstance(info["totalMemory"], int)
        return info

    def assertRegistered(self, service, data, requests, machine=MACHINE, **request):
        """The run registered `machine`: the two requests, the three files and
        their modes (and those of the folders, new or not), and machine
        credentials that the service accepts."""
        self.assertEqual(len(requests), 2, requests)
        self.assertRegistrationRequest(requests[0], machine, **request)
        record = self.machine_record(service, machine)
        key_request = requests[1]
        self.assertEqual((key_request["method"], key_request["path"], key_request["status"],
                          key_request["bodyLength"], key_request["authorization"]["basicLogin"]),
                         ("POST", BASE_PATH + "key", 200, 0, record["login"]))

        auth = data.path("config/auth.conf").read_bytes()
        match = re.fullmatch(rb'\{"login":"([^"\\]*)","token":"([0-9a-f]{64})"\}', auth)
        self.assertIsNotNone(match, auth)
        login, token = match.group(1).decode(), match.group(2).decode()
        self.assertEqual(login, record["login"])
        self.assertEqual(hashlib.sha256(token.encode()).hexdigest(), record["tokenSha256"])

        public = data.path("ssh/sshkey.pub").read_bytes()
        self.assertEqual(public.decode(), record["publicKeys"][-1])
        self.assertEqual(derive_public_key(data.path("ssh/sshkey")).split()[:2],
                         public.split()[:2])

        if tool_target.carries("posix-file-modes", self):
            modes = {folder: 0o700 for folder in ("", "config", "ssh")}
            modes.update({"config/auth.conf": 0o600, "ssh/sshkey": 0o600,
                          "ssh/sshkey.pub": 0o666 & ~UMASK})
            for relative, mode in modes.items():
                self.assertEqual(data.mode(relative), mode, relative)
        # The stored credentials are the machine's own: the service takes them.
        self.assertEqual(service.request("POST", "key", auth=(login, token)).status, 200)


class HappyPath(RegistrationTest):
    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def test_human_form_on_pipes(self):
        for lang, machine in (("en", MACHINE), ("fr", MACHINE), ("en", "PC-Zoë 2")):
            with self.subTest(lang=lang, machine=machine):
                data = DataFolder(self)
                mark = len(self.service.logged_requests())
                done = self.run_tool(["-u", LOGIN, "-s", PASSWORD, "-m", machine], data,
                                     self.service, lang=lang)
                out = Human(lang)
                self.assertOutput(done, 0, out.banner() + out.success(machine))
                self.assertRegistered(self.service, data,
                                      self.requests_since(self.service, mark), machine)
                self.assertNotIn(data.path("config/auth.conf").read_bytes()[-66:-2],
                                 done.stdout + done.stderr)

    def test_human_form_on_a_terminal_is_coloured(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                data = DataFolder(self)
                mark = len(self.service.logged_requests())
                session = PtySession(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE],
                                     env=self.env(data, self.service, lang))
                try:
                    code = session.wait()
                    out = Human(lang, colour=True)
                    self.assertEqual((code, session.output.decode(), session.stderr()),
                                     (0, out.banner() + out.success(MACHINE), b""))
                finally:
                    session.close()
                self.assertRegistered(self.service, data, self.requests_since(self.service, mark))

    def test_json_form_and_what_the_service_receives(self):
        cases = [
            # language, extra options, target, host type, context
            ("en", [], False, "workstation", "elvanoRegistrationToolCli"),
            ("fr", ["--target", "--type", "server", "--ctx", "installer"], True, "server",
             "installer"),
            ("en", ["-t", "--type", "nas <&>"], True, "nas <&>", "elvanoRegistrationToolCli"),
            ("en", ["--type", "", "--ctx", ""], False, "workstation", "elvanoRegistrationToolCli"),
        ]
        for lang, extra, target, host_type, context in cases:
            with self.subTest(lang=lang, extra=extra):
                data = DataFolder(self)
                mark = len(self.service.logged_requests())
                done = self.run_tool(["--json", "-u", LOGIN, "-s", PASSWORD, "-m", MACHINE,
                                      *extra], data, self.service, lang=lang)
                self.assertOutput(done, 0, J_BANNER + J_SUCCESS)
                self.assertRegistered(self.service, data, self.requests_since(self.service, mark),
                                      target=target, host_type=host_type, context=context)


class ExactAnswers(RegistrationTest):
    """A peer whose answers the test fixes byte for byte."""

    KEYS = {"public": "ssh-ed25519 AAAAstub stub@peer\r\n",
            "private": "-----BEGIN STUB-----\r\nprivate\r\n-----END STUB-----"}

    def test_credentials_and_keys_are_stored_as_received(self):
        cases = [
            # registration answer, login and token the tool must take, auth.conf bytes
            ({"iduser": 'm<1>&"x', "idmac": "SOMETHING-ELSE", "token": "t\n&/"},
             ('m<1>&"x', "t\n&/"),
             b'{"login":"m\\u003c1\\u003e\\u0026\\"x","token":"t\\n\\u0026/"}'),
            ({"IDUSER": "m-2", "Token": "tok", "extra": [1]}, ("m-2", "tok"),
             b'{"login":"m-2","token":"tok"}'),
        ]
        for answer, credentials, auth in cases:
            with self.subTest(answer=answer):
                require_free_port()
                data = DataFolder(self)
                with HttpsStub(PORT, BASE_PATH, {"register": (201, answer, None),
                                                 "key": (200, self.KEYS, None)}) as stub:
                    env = stub.client_env(self.env(data))
                    done = run(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE], env=env)
                    requests = stub.requests
                out = Human()
                # The success line names the machine that was asked for.
                self.assertOutput(done, 0, out.banner() + out.success(MACHINE))
                self.assertEqual([(r.method, r.path) for r in requests],
                                 [("PUT", BASE_PATH + "machines/alice/UEMtMDE"),
                                  ("POST", BASE_PATH + "key")])
                self.assertEqual(requests[0].basic, (LOGIN, PASSWORD))
                self.assertRegistrationBody(requests[0].body.decode())
                self.assertEqual((requests[1].basic, requests[1].body), (credentials, b""))
                self.assertEqual(data.path("config/auth.conf").read_bytes(), auth)
                self.assertEqual(data.path("ssh/sshkey").read_bytes(), self.KEYS["private"].encode())
                self.assertEqual(data.path("ssh/sshkey.pub").read_bytes(), self.KEYS["public"].encode())


# Failures of the service requests: where the run stops and what it prints.
SERVICE_FAILURES = [
    # name, service options (None: nothing listens), extra tool options, exit code,
    # registration accepted, message key, colour, code after ": ", machine text
    ("wrong password", [], ["-s", "wrong password"], 40, False, "invalid_credentials", YELLOW,
     None, "invalid_credentials"),
    ("registration 500", ["--fail", "register=500"], [], 50, False, "register_error", RED,
     "ERR_AUTH_REQ 500", "machine_registration_error"),
    ("registration 204", ["--fail", "register=204"], [], 50, False, "register_error", RED,
     "ERR_AUTH_REQ 204", "machine_registration_error"),
    ("registration malformed", ["--malformed", "register"], [], 50, False, "register_error", RED,
     "PARSE_ERROR", "machine_registration_error"),
    ("service not running", None, [], 50, False, "register_error", RED, "UNKNOWN_NET_ERROR",
     "machine_registration_error"),
    ("key 401", ["--fail", "key=401"], [], 40, True, "invalid_credentials", YELLOW, None,
     "invalid_credentials"),
    ("key 500", ["--fail", "key=500"], [], 51, True, "keys_error", RED, "ERR_KEYS_REQ 500",
     "keys_sync_error"),
    ("key 201", ["--fail", "key=201"], [], 51, True, "keys_error", RED, "ERR_KEYS_REQ 201",
     "keys_sync_error"),
    ("key malformed", ["--malformed", "key"], [], 51, True, "keys_error", RED, "PARSE_ERROR",
     "keys_sync_error"),
]


class ServiceFailures(RegistrationTest):
    def expected_human(self, case, out):
        _, _, _, _, accepted, key, colour, code, _ = case
        stdout = out.banner() + (out.step("registration") + out.step("keys", ok=False)
                                 if accepted else out.step("registration", ok=False))
        return stdout, out.line(key, colour, ": " + code if code else "")

    def expected_json(self, case):
        _, _, _, _, accepted, _, _, code, machine = case
        step = "ssh_keys_sync" if accepted else "machine_registration"
        lines = J_BANNER + J_REGISTRATION + (J_REGISTRATION_OK + J_KEYS if accepted else "")
        return lines + jline(step, machine + (": " + code if code else ""), "error")

    def check_files_and_requests(self, case, service, data, requests):
        name, _, _, _, accepted, *_ = case
        if service is None:
            self.assertEqual(requests, [])
        else:
            self.assertEqual([r["method"] for r in requests], ["PUT", "POST"] if accepted else ["PUT"])
        if accepted:
            # The credentials of the accepted registration stay; no key file is written.
            auth = json.loads(data.path("config/auth.conf").read_bytes())
            self.assertEqual(auth["login"], self.machine_record(service, MACHINE)["login"])
            self.assertRegex(auth["token"], "^[0-9a-f]{64}$")
            self.assertEqual(sorted(os.listdir(data.path("ssh"))), [])
        else:
            # The folders are made before the request; nothing is written in them.
            self.assertEqual((os.listdir(data.path("config")), os.listdir(data.path("ssh"))),
                             ([], []))

    def test_each_failure_in_human_and_json_form(self):
        for case in SERVICE_FAILURES:
            name, service_args, extra, exit_code = case[:4]
            with self.subTest(name), serving(service_args) as service:
                for form in ("human", "json"):
                    data = DataFolder(self)
                    mark = len(service.logged_requests()) if service else 0
                    args = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, *extra]
                    if form == "json":
                        done = self.run_tool(["--json", *args], data, service)
                        self.assertOutput(done, exit_code, self.expected_json(case))
                    else:
                        done = self.run_tool(args, data, service)
                        self.assertOutput(done, exit_code, *self.expected_human(case, Human()))
                    self.check_files_and_requests(case, service, data,
                                                  self.requests_since(service, mark))

    def test_failure_in_french_and_on_a_terminal(self):
        for case in (SERVICE_FAILURES[0], SERVICE_FAILURES[6]):
            for lang in ("en", "fr"):
                with self.subTest(case[0], lang=lang), serving(case[1]) as service:
                    data = DataFolder(self)
                    session = PtySession(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, *case[2]],
                                         env=self.env(data, service, lang))
                    try:
                        code = session.wait()
                        stdout, stderr = self.expected_human(case, Human(lang, colour=True))
                        self.assertEqual((code, session.output.decode(), session.stderr().decode()),
                                         (case[3], stdout, stderr))
                    finally:
                        session.close()


class LocalFileFailures(RegistrationTest):
    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def test_folders_and_files_that_cannot_be_written(self):
        def under_a_file(data):
            blocker = data.root / "blocker"
            blocker.write_bytes(b"a regular file")
            return {"PROGRAMDATA": str(blocker / "ProgramData")}

        def ssh_is_a_file(data):
            data.write("ssh", b"not a folder")

        def auth_is_a_folder(data):
            # A folder with something in it, so the replacement cannot remove it.
            data.write("config/auth.conf/inside", b"x")

        def private_key_is_a_folder(data):
            data.path("ssh/sshkey").mkdir(parents=True)

        def public_key_is_a_folder(data):
            data.path("ssh/sshkey.pub").mkdir(parents=True)

        h = Human()
        cases = [
            # name, arrange, extra options, exit code, human stdout after the banner,
            # human stderr, JSON lines after the banner, requests sent
            ("data folder under a file", under_a_file, [], 60, "", h.line("dir_error"),
             jline("data_dir_setup", "data_dir_creation_failed", "error"), 0),
            ("ssh is a file", ssh_is_a_file, [], 60, "", h.line("dir_error"),
             jline("data_dir_setup", "data_dir_creation_failed", "error"), 0),
            ("auth.conf is a folder", auth_is_a_folder, ["--yes"], 61,
             h.line("overwriting") + h.step("registration"),
             h.line("creds_error", suffix=": AUTH_FILE_CREATION_ERROR"),
             J_OVERWRITING + J_REGISTRATION + J_REGISTRATION_OK + jline(
                 "write_machine_creds",
                 "machine_credentials_file_error: AUTH_FILE_CREATION_ERROR", "error"), 1),
            ("sshkey is a folder", private_key_is_a_folder, [], 62,
             h.step("registration") + h.step("keys"),
             h.line("ssh_error", suffix=": PRIV_KEY_FILE_CREATION_ERROR"),
             J_REGISTRATION + J_REGISTRATION_OK + J_KEYS + J_KEYS_OK + jline(
                 "write_ssh_keys", "ssh_keys_file_error: PRIV_KEY_FILE_CREATION_ERROR", "error"), 2),
            ("sshkey.pub is a folder", public_key_is_a_folder, [], 62,
             h.step("registration") + h.step("keys"),
             h.line("ssh_error", suffix=": PUB_KEY_FILE_CREATION_ERROR"),
             J_REGISTRATION + J_REGISTRATION_OK + J_KEYS + J_KEYS_OK + jline(
                 "write_ssh_keys", "ssh_keys_file_error: PUB_KEY_FILE_CREATION_ERROR", "error"), 2),
        ]
        for name, arrange, extra, exit_code, stdout, stderr, lines, sent in cases:
            for form in ("human", "json"):
                with self.subTest(name, form=form):
                    data = DataFolder(self)
                    env = arrange(data) or {}
                    mark = len(self.service.logged_requests())
                    args = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, *extra]
                    if form == "json":
                        done = self.run_tool(["--json", *args], data, self.service, **env)
                        self.assertOutput(done, exit_code, J_BANNER + lines)
                    else:
                        done = self.run_tool(args, data, self.service, **env)
                        self.assertOutput(done, exit_code, h.banner() + stdout, stderr)
                    self.assertEqual(len(self.requests_since(self.service, mark)), sent)
                    if exit_code == 62:
                        # The credentials file of the accepted registration stays.
                        self.assertRegex(data.path("config/auth.conf").read_bytes(),
                                         rb'^\{"login":"[^"]+","token":"[0-9a-f]{64}"\}$')
                    if name == "sshkey.pub is a folder":
                        # The key files change together: no private key without its public one.
                        self.assertFalse(os.path.lexists(data.path("ssh/sshkey")))


class ExistingConfiguration(RegistrationTest):
    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def assertReplaced(self, data, requests):
        for relative in ("config/sshkey", "config/sshkey.pub", "config/synch.conf"):
            self.assertFalse(os.path.lexists(data.path(relative)), relative)
        self.assertNotEqual(data.path("config/auth.conf").read_bytes(), LEGACY["config/auth.conf"][0])
        self.assertRegistered(self.service, data, requests)

    def test_scripted_run_without_yes_touches_nothing(self):
        for form in ("human", "json"):
            with self.subTest(form=form):
                data = DataFolder(self)
                data.install_legacy()
                before = data.snapshot()
                mark = len(self.service.logged_requests())
                args = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE]
                if form == "json":
                    done = self.run_tool(["--json", *args], data, self.service)
                    self.assertOutput(done, 4, J_BANNER + jline(
                        "check_existing_config", "cancelled_conf_already_exists"))
                else:
                    done = self.run_tool(args, data, self.service)
                    self.assertOutput(done, 4, Human().banner(), Human().line("cancelled_exists"))
                # Nothing but what holding the data folder takes: no file of the
                # installation changes.
                self.assertEqual(self.modes_if_carried(data.snapshot()), self.held(before))
                self.assertEqual(self.requests_since(self.service, mark), [])

    def test_only_an_auth_file_is_enough_to_stop(self):
        data = DataFolder(self)
        data.write("config/auth.conf", b"{}")
        before = data.snapshot()
        done = self.run_tool(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE], data, self.service)
        self.assertEqual(done.returncode, 4)
        self.assertEqual(self.modes_if_carried(data.snapshot()), self.held(before))

    def test_key_files_alone_are_no_configuration(self):
        data = DataFolder(self)
        data.write("ssh/sshkey", b"old private key")
        data.write("ssh/sshkey.pub", b"old public key", 0o644)
        mark = len(self.service.logged_requests())
        done = self.run_tool(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE], data, self.service)
        self.assertOutput(done, 0, Human().banner() + Human().success(MACHINE))
        self.assertRegistered(self.service, data, self.requests_since(self.service, mark))

    def test_yes_replaces_the_earlier_installation(self):
        for form in ("human", "json"):
            with self.subTest(form=form):
                data = DataFolder(self)
                data.install_legacy()
                mark = len(self.service.logged_requests())
                args = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--yes"]
                if form == "json":
                    done = self.run_tool(["--json", *args], data, self.service)
                    self.assertOutput(done, 0, J_BANNER + J_OVERWRITING + J_SUCCESS)
                else:
                    done = self.run_tool(["-y", *args[:-1]], data, self.service)
                    self.assertOutput(done, 0, Human().banner() + Human().success(MACHINE, True))
                self.assertReplaced(data, self.requests_since(self.service, mark))

    def test_yes_on_a_terminal_is_cyan(self):
        data = DataFolder(self)
        data.install_legacy()
        mark = len(self.service.logged_requests())
        session = PtySession(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--yes"],
                             env=self.env(data, self.service))
        try:
            code = session.wait()
            out = Human(colour=True)
            self.assertEqual((code, session.output.decode(), session.stderr()),
                             (0, out.banner() + out.success(MACHINE, overwrite=True), b""))
        finally:
            session.close()
        self.assertReplaced(data, self.requests_since(self.service, mark))

    def test_interactive_answers(self):
        cases = [
            # language, answer lines, replaced (None: input ends at the question)
            ("en", ["y"], True),
            ("en", ["Y"], True),
            ("en", ["yes", "o", " y "], True),
            ("en", ["n"], False),
            ("en", ["N"], False),
            ("en", [""], False),
            ("en", ["oui", "n"], False),
            ("fr", ["y", "o"], True),
            ("fr", ["O"], True),
            ("fr", ["n"], False),
            ("en", [], None),
            ("en", ["yes"], None),
        ]
        for lang, answers, replaced in cases:
            with self.subTest(lang=lang, answers=answers):
                data = DataFolder(self)
                data.install_legacy()
                before = data.snapshot()
                mark = len(self.service.logged_requests())
                stdin = "".join(a + "\n" for a in answers)
                if replaced:
                    stdin += LOGIN + "\n" + MACHINE + "\n"
                done = self.run_tool([], data, self.service, stdin=stdin.encode(), lang=lang,
                                     ELVANO_PWD=PASSWORD)
                out = Human(lang)
                # An ignored answer, and the end of input, each follow one more question.
                asked = out.banner() + out.ask("config_exists") * (
                    len(answers) + (1 if replaced is None else 0))
                if replaced:
                    self.assertOutput(done, 0, asked + out.line("overwriting") + out.ask("ask_login")
                                      + out.line("pwd_env") + out.machine_question()
                                      + out.success(MACHINE))
                    self.assertReplaced(data, self.requests_since(self.service, mark))
                    continue
                if replaced is None:
                    self.assertOutput(done, 13, asked, "\n" + out.line("read_error"))
                else:
                    self.assertOutput(done, 0, asked + out.line("cancelled"))
                self.assertEqual(data.snapshot(), before)
                self.assertEqual(self.requests_since(self.service, mark), [])


class NoLossOnReplacement(RegistrationTest):
    """Replacing an installation removes its files only once the service has
    accepted the new registration."""

    def test_failures_before_acceptance_keep_every_file(self):
        def ssh_is_a_file(data):
            data.write("ssh", b"not a folder")

        cases = [
            # name, service options (None: nothing listens), extra options, arrange, exit code
            ("wrong password", [], ["-s", "wrong password"], None, 40),
            ("registration 500", ["--fail", "register=500"], [], None, 50),
            ("service not running", None, [], None, 50),
            ("data folder cannot be made", [], [], ssh_is_a_file, 60),
        ]
        # Under Wine the modes read back stand for the access list the program
        # set on the folder and what it holds, not for the files' own modes.
        modes = tool_target.carries("posix-file-modes", self)

        def snapshot(data):
            tree = data.snapshot()
            return tree if modes else {path: (kind, None, content)
                                       for path, (kind, _, content) in tree.items()}

        for name, service_args, extra, arrange, exit_code in cases:
            with self.subTest(name), serving(service_args) as service:
                data = DataFolder(self)
                for relative, (content, mode) in LEGACY.items():
                    data.write(relative, content, mode)
                if arrange:
                    arrange(data)
                before = snapshot(data)
                done = self.run_tool(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--yes", *extra],
                                     data, service)
                self.assertEqual(done.returncode, exit_code, done.stderr)
                self.assertTrue(done.stdout.startswith(
                    (Human().banner() + Human().line("overwriting")).encode()), done.stdout)
                after = snapshot(data)
                # The lock file a run holds (Linux).
                if not tool_target.is_wine():
                    self.assertEqual(after.pop("Elvanosafe/" + LOCK_FILE)[2], b"")
                for relative in LEGACY:
                    key = "Elvanosafe/" + relative
                    self.assertEqual(after.get(key), before[key], relative)
                # The only changes: the folders made the tool's own again, and
                # (unless ssh was in the way) the ssh folder made before the request.
                for folder in ("Elvanosafe", "Elvanosafe/config"):
                    kind, mode, content = before[folder]
                    self.assertEqual(after[folder], (kind, 0o700 if modes else None, content),
                                     folder)
                    before[folder] = after[folder]
                if exit_code != 60:
                    self.assertEqual(set(after) - set(before), {"Elvanosafe/ssh"})
                    del after["Elvanosafe/ssh"]
                self.assertEqual(after, before)

    def test_after_acceptance_the_earlier_files_go(self):
        # Accepted, then the key request fails: the new credentials replace the old ones.
        service = self.own_service("--fail", "key=500")
        data = DataFolder(self)
        data.install_legacy()
        done = self.run_tool(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--yes"], data, service)
        self.assertEqual(done.returncode, 51)
        for relative in ("config/sshkey", "config/sshkey.pub", "config/synch.conf"):
            self.assertFalse(os.path.lexists(data.path(relative)), relative)
        auth = json.loads(data.path("config/auth.conf").read_bytes())
        self.assertEqual(auth["login"], self.machine_record(service, MACHINE)["login"])
        if tool_target.carries("posix-file-modes", self):
            self.assertEqual(data.mode("config/auth.conf"), 0o600)
        # The key files in ssh are only ever overwritten, never removed.
        self.assertEqual(data.path("ssh/sshkey").read_bytes(), b"old private key")


class Interactive(RegistrationTest):
    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def wait_for_hidden_entry(self, session):
        if not tool_target.carries("terminal-modes", self):
            return  # send() waits until the console host reads keys
        deadline = time.monotonic() + 10
        while session.echo_enabled() or session.canonical_enabled():
            if time.monotonic() > deadline or session.process.poll() is not None:
                self.fail("the password entry did not switch echo off: %r" % session.output)
            time.sleep(0.01)

    @unittest.skipUnless(CAN_PIN_HOST_NAME, "needs root and unshare to pin the host name")
    def test_terminal_from_login_question_to_success(self):
        data = DataFolder(self)
        mark = len(self.service.logged_requests())
        out = Human(colour=True)
        if tool_target.carries("host-name", self):
            # Host name srv-01: its question offers it, and Enter takes it.
            script = 'hostname "$1" && shift && exec "$@"'
            session = PtySession([], env=self.env(data, self.service), command=[
                "unshare", "--uts", "sh", "-c", script, "sh", "srv-01", *command([])])
            host, question, answer = "srv-01", out.ask("ask_machine_default", "srv-01"), ""
        else:
            # The machine's own host name is offered; srv-01 is typed instead.
            session = PtySession([], env=self.env(data, self.service))
            host, question, answer = socket.gethostname(), out.machine_question(), "srv-01"
        try:
            session.read_until(out.ask("ask_login").encode())
            session.send(b"Alice\r")
            session.read_until((out.ask("ask_login") + "Alice\n" + out.ask("ask_login")).encode())
            session.send(b"  alice  \r")
            session.read_until(out.ask("ask_password").encode())
            self.wait_for_hidden_entry(session)
            # A backspace removes the character before it; the password is never echoed.
            session.send(b"s3cretX\x7f")
            session.send(b"-Pa55 w0rd\r")
            session.read_until(question.encode())
            # The terminal is back to line input with echo once the password is read.
            if tool_target.carries("terminal-modes", self):
                self.assertTrue(session.echo_enabled() and session.canonical_enabled())
            session.send(answer.encode() + b"\r")
            code = session.wait()
            seen = tool_target.as_seen
            self.assertEqual(
                (code, seen(session.output.decode()), session.stderr().decode()),
                (0, seen(out.banner() + out.ask("ask_login") + "Alice\n" + out.ask("ask_login")
                         + "  alice  \n" + out.ask("ask_password") + "\n"
                         + question + answer + "\n" + out.success("srv-01")),
                 out.line("invalid_iduser", YELLOW)))
            if tool_target.carries("terminal-modes", self):
                self.assertTrue(session.echo_enabled() and session.canonical_enabled())
        finally:
            session.close()
        requests = self.requests_since(self.service, mark)
        self.assertRegistered(self.service, data, requests, "srv-01")
        self.assertEqual(json.loads(requests[0]["body"])["systemInfo"]["hostname"], host)

    def test_terminal_password_ends_the_run(self):
        cases = [
            # keys typed at the password question, exit code, stderr
            (b"\r", 32, Human(colour=True).line("invalid_password", YELLOW)),
            (b"\x04", 13, Human(colour=True).line("read_error", RED)),
        ]
        for keys, exit_code, stderr in cases:
            with self.subTest(keys=keys):
                if keys == b"\x04" and not tool_target.carries("console-end-of-input", self):
                    continue
                data = DataFolder(self)
                mark = len(self.service.logged_requests())
                session = PtySession([], env=self.env(data, self.service))
                out = Human(colour=True)
                try:
                    session.read_until(out.ask("ask_login").encode())
                    session.send(b"alice\r")
                    session.read_until(out.ask("ask_password").encode())
                    self.wait_for_hidden_entry(session)
                    session.send(keys)
                    expected = out.banner() + out.ask("ask_login") + "alice\n" + out.ask("ask_password")
                    if exit_code == 32:
                        session.read_until(out.machine_question().encode())
                        session.send(b"PC-01\r")
                        expected += "\n" + out.machine_question() + "PC-01\n"
                    code = session.wait()
                    self.assertEqual((code, session.output.decode(), session.stderr().decode()),
                                     (exit_code, expected, stderr))
                finally:
                    session.close()
                self.assertEqual(self.requests_since(self.service, mark), [])
                self.assertFalse(data.base.exists())

    def test_redirected_input(self):
        out = Human()
        cases = [
            # standard input, environment, exit code, stdout after the banner, stderr,
            # machine registered
            (b"", {}, 13, out.ask("ask_login"), out.line("read_error"), None),
            (b"alice", {}, 13, out.ask("ask_login"), out.line("read_error"), None),
            (b"alice\n", {}, 13, out.ask("ask_login") + out.ask("ask_password"),
             out.line("read_error"), None),
            (b"alice\n", {"ELVANO_PWD": ""}, 13, out.ask("ask_login") + out.ask("ask_password"),
             out.line("read_error"), None),
            (b"alice\nPC-02\n", {"ELVANO_PWD": PASSWORD}, 0,
             out.ask("ask_login") + out.line("pwd_env") + out.machine_question()
             + out.success("PC-02"), "", "PC-02"),
            (b"Bad\n  alice  \nx\n  PC-03  \n", {"ELVANO_PWD": PASSWORD}, 0,
             out.ask("ask_login") * 2 + out.line("pwd_env") + out.machine_question() * 2
             + out.success("PC-03"), out.line("invalid_iduser") + out.line("invalid_idmac"),
             "PC-03"),
            (b"alice\nPC-04\n", {"ELVANO_PWD": "x" * 257}, 32,
             out.ask("ask_login") + out.line("pwd_env") + out.machine_question(),
             out.line("invalid_password"), None),
        ]
        for stdin, env, exit_code, stdout, stderr, machine in cases:
            with self.subTest(stdin=stdin, env=sorted(env)):
                data = DataFolder(self)
                mark = len(self.service.logged_requests())
                done = self.run_tool([], data, self.service, stdin=stdin, **env)
                self.assertOutput(done, exit_code, out.banner() + stdout, stderr)
                requests = self.requests_since(self.service, mark)
                if machine:
                    self.assertRegistered(self.service, data, requests, machine)
                else:
                    self.assertEqual(requests, [])
                    self.assertFalse(data.base.exists())

    def test_redirected_input_in_french(self):
        data = DataFolder(self)
        out = Human("fr")
        done = self.run_tool([], data, self.service, stdin=b"alice\nPC-05\n", lang="fr",
                             ELVANO_PWD=PASSWORD)
        self.assertOutput(done, 0, out.banner() + out.ask("ask_login") + out.line("pwd_env")
                          + out.machine_question() + out.success("PC-05"))


@unittest.skipUnless(CAN_PIN_HOST_NAME, "needs root and unshare to pin the host name")
@tool_target.skip_unless_carried("host-name")
class HostNameLength(RegistrationTest):
    """Host names up to the longest the system allows (64 characters), read
    whole, with and without -m."""

    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def run_with_host_name(self, host, args, data):
        # A UTS namespace of the run's own: the machine's name stays as it is.
        script = 'hostname "$1" && shift && exec "$@"'
        return subprocess.run(
            ["unshare", "--uts", "sh", "-c", script, "sh", host, *command(args)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=90,
            env=environment(self.env(data, self.service)))

    def test_names_of_1_63_and_64_characters(self):
        invalid_name = J_BANNER + jline("arg_validation", "invalid_idmac", "error")
        for length in (1, 63, 64):
            host = ("h%d-" % length + "x" * length)[:length]
            for machine in ("PC-%d" % length, None):
                with self.subTest(length=length, machine=machine):
                    data = DataFolder(self)
                    mark = len(self.service.logged_requests())
                    args = ["--json", "-u", LOGIN, "-s", PASSWORD]
                    done = self.run_with_host_name(
                        host, args + (["-m", machine] if machine else []), data)
                    requests = self.requests_since(self.service, mark)
                    if machine:
                        # The name goes to the service as the system gives it.
                        self.assertOutput(done, 0, J_BANNER + J_SUCCESS)
                        self.assertEqual(
                            json.loads(requests[0]["body"])["systemInfo"]["hostname"], host)
                    else:
                        # The host name is the machine name, which takes 2 to 45
                        # characters: read whole, these are refused by that rule.
                        self.assertOutput(done, 33, invalid_name)
                        self.assertEqual(requests, [])


class Surroundings(RegistrationTest):
    """A run survives what shell users do around it: a reader that quits early,
    Ctrl-Z and fg at the password question, signals that end it."""

    @classmethod
    def setUpClass(cls):
        cls.share_service()

    wait_for_hidden_entry = Interactive.wait_for_hidden_entry

    def wait_until_read(self, session):
        """Until the tool has taken every byte sent to the terminal (after a
        moment for the bytes to reach the terminal's input queue)."""
        time.sleep(0.3)
        deadline = time.monotonic() + 10
        while struct.unpack("i", fcntl.ioctl(session._slave, termios.FIONREAD, b"\0" * 4))[0]:
            if time.monotonic() > deadline:
                self.fail("the tool did not read what was typed: %r" % session.output)
            time.sleep(0.01)

    def test_closed_standard_output_does_not_stop_the_run(self):
        for form in ([], ["--json"]):
            with self.subTest(form=form):
                data = DataFolder(self)
                mark = len(self.service.logged_requests())
                # The reader is gone before the first line is written.
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    process = subprocess.Popen(
                        command(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, *form]),
                        stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                        env=environment(self.env(data, self.service)))
                finally:
                    os.close(write_end)
                _, stderr = process.communicate(timeout=tool_target.run_timeout(60))
                self.assertEqual((process.returncode, tool_target.program_stderr(stderr)),
                                 (0, b""))
                self.assertRegistered(self.service, data, self.requests_since(self.service, mark))

    @unittest.skipUnless(shutil.which("bash"), "needs bash")
    @tool_target.skip_unless_carried("posix-job-control")
    def test_ctrl_z_at_password_question_and_fg(self):
        data = DataFolder(self)
        mark = len(self.service.logged_requests())
        # An interactive shell with job control on the terminal, writing its
        # prompts and job reports to it; the terminal echoes, bash does not.
        shell = ("import fcntl, os, termios\n"
                 "fcntl.ioctl(0, termios.TIOCSCTTY, 0)\n"
                 "os.dup2(1, 2)\n"
                 "os.execvp('bash', ['bash', '--norc', '--noprofile', '--noediting', '-i'])\n")
        session = PtySession([], env=self.env(data, self.service, PS1="shell$ "),
                             command=[sys.executable, "-c", shell])
        out = Human()
        first_part, second_part = PASSWORD[:9], PASSWORD[9:]
        try:
            session.read_until(b"shell$ ")
            session.send(shlex.join(command([])).encode() + b"\r")
            session.read_until(out.ask("ask_login").encode())
            session.send(LOGIN.encode() + b"\r")
            session.read_until(out.ask("ask_password").encode())
            self.wait_for_hidden_entry(session)
            session.send(first_part.encode())
            # Ctrl-Z discards what the tool has not read yet, as it would for a person.
            self.wait_until_read(session)
            session.send(b"\x1a")  # Ctrl-Z
            session.read_until(b"Stopped")
            # The shell has its terminal back with echo: the command typed shows.
            session.send(b"echo shell-got-$((6*7))\r")
            session.read_until(b"shell-got-42")
            self.assertIn(b"echo shell-got-$((6*7))", session.output)
            session.send(b"fg\r")
            self.wait_for_hidden_entry(session)
            session.send(second_part.encode() + b"\r")
            session.read_until(out.machine_question().encode())
            session.send(MACHINE.encode() + b"\r")
            session.read_until((out.t["success"] % MACHINE).encode())
            session.read_until(out.t["end"].encode())
            session.send(b"exit\r")
            self.assertEqual(session.wait(), 0)
        finally:
            session.close()
        for part in (first_part, second_part):
            self.assertNotIn(part.encode(), session.output)
        # The password typed before the suspension and after it made one.
        self.assertRegistered(self.service, data, self.requests_since(self.service, mark))

    @tool_target.skip_unless_carried("posix-ending-signals")
    def test_signal_at_password_question_gives_the_terminal_back(self):
        cases = [(signal.SIGINT, -signal.SIGINT), (signal.SIGTERM, -signal.SIGTERM),
                 (signal.SIGHUP, -signal.SIGHUP), (signal.SIGQUIT, -signal.SIGQUIT),
                 (signal.SIGUSR1, -signal.SIGUSR1), (signal.SIGALRM, -signal.SIGALRM),
                 (signal.SIGSEGV, 10)]
        out = Human(colour=True)
        for number, exit_status in cases:
            with self.subTest(signal=number.name):
                data = DataFolder(self)
                # No core file from SIGQUIT; the shell becomes the tool.
                session = PtySession([], env=self.env(data, self.service), command=[
                    "sh", "-c", 'ulimit -c 0 && exec "$0" "$@"', *command([])])
                try:
                    session.read_until(out.ask("ask_login").encode())
                    session.send(LOGIN.encode() + b"\r")
                    session.read_until(out.ask("ask_password").encode())
                    self.wait_for_hidden_entry(session)
                    session.send(b"half-typed")
                    time.sleep(0.1)
                    session.process.send_signal(number)
                    self.assertEqual(session.wait(), exit_status)
                    self.assertTrue(session.echo_enabled() and session.canonical_enabled())
                    self.assertNotIn(b"half-typed", session.output)
                finally:
                    session.close()
                self.assertFalse(data.base.exists())

    # A terminal the tool leads its session on (Ctrl-C there is the tool's).
    CONTROLLING_TERMINAL = ("import fcntl, os, sys, termios\n"
                            "fcntl.ioctl(0, termios.TIOCSCTTY, 0)\n"
                            "os.execvp(sys.argv[1], sys.argv[1:])\n")

    def start_at_password_question(self, data, command_line, out):
        session = PtySession([], env=self.env(data, self.service), command=command_line)
        session.read_until(out.ask("ask_login").encode())
        session.send(LOGIN.encode() + b"\r")
        session.read_until(out.ask("ask_password").encode())
        self.wait_for_hidden_entry(session)
        return session

    @tool_target.skip_unless_carried("posix-ending-signals")
    def test_quit_at_password_question_leaves_no_core_file(self):
        """Ctrl-\\ with an unlimited core limit: no memory image of the run, which
        holds what was typed, is written anywhere."""
        data = DataFolder(self)
        out = Human(colour=True)
        work = pathlib.Path(tempfile.mkdtemp(prefix="elvano-core-"))
        self.addCleanup(shutil.rmtree, work, True)
        work.chmod(0o777)
        # As root the tool runs as nobody, where a process that stays dumpable
        # owns its /proc entries and one that is not leaves them to root.
        drop = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
                if os.geteuid() == 0 and shutil.which("setpriv") else [])
        shell = 'cd "$0" && { ulimit -c unlimited || ulimit -c "$(ulimit -H -c)"; } && exec "$@"'
        session = self.start_at_password_question(
            data, [*drop, "sh", "-c", shell, str(work), *command([])], out)
        try:
            session.send(b"half-typed")
            time.sleep(0.1)
            pid = session.process.pid
            limits = pathlib.Path("/proc/%d/limits" % pid).read_text()
            self.assertRegex(limits, r"(?m)^Max core file size +0 +0 +bytes")
            status = pathlib.Path("/proc/%d/status" % pid).read_text()
            uid = int(re.search(r"(?m)^Uid:\s+(\d+)", status).group(1))
            if uid != 0:
                self.assertNotEqual(os.stat("/proc/%d/status" % pid).st_uid, uid,
                                    "the process is still dumpable")
            session.process.send_signal(signal.SIGQUIT)
            self.assertEqual(session.wait(), -signal.SIGQUIT)
        finally:
            session.close()
        self.assertEqual(sorted(p.name for p in work.iterdir()), [])
        self.assertFalse(data.base.exists())

    @tool_target.skip_unless_carried("posix-ending-signals")
    def test_ctrl_c_at_password_question_ends_the_line(self):
        data = DataFolder(self)
        out = Human(colour=True)
        session = self.start_at_password_question(
            data, [sys.executable, "-c", self.CONTROLLING_TERMINAL, *command([])], out)
        try:
            session.send(b"half\x03")  # Ctrl-C
            self.assertEqual(session.wait(), -signal.SIGINT)
        finally:
            session.close()
        # The shell's prompt starts on a line of its own.
        self.assertTrue(session.output.endswith(out.ask("ask_password").encode() + b"\n"),
                        session.output)
        self.assertNotIn(b"half", session.output)
        self.assertFalse(data.base.exists())

    def test_typed_ahead_text_is_discarded_and_line_feed_ends_the_password(self):
        """A line typed ahead of the password question is not the password; the
        password, ended by a line feed, is taken at once."""
        data = DataFolder(self)
        mark = len(self.service.logged_requests())
        out = Human(colour=True)
        session = PtySession([], env=self.env(data, self.service))
        try:
            session.read_until(out.ask("ask_login").encode())
            # The login and, in the same breath, a line meant for a later question.
            session.send(LOGIN.encode() + b"\r" + b"typed-ahead\r")
            session.read_until(out.ask("ask_password").encode())
            self.wait_for_hidden_entry(session)
            session.send(PASSWORD.encode() + b"\n")
            session.read_until(out.machine_question().encode())
            session.send(MACHINE.encode() + b"\r")
            session.read_until(out.t["end"].encode())
            self.assertEqual(session.wait(), 0)
        finally:
            session.close()
        self.assertNotIn(PASSWORD.encode(), session.output)
        self.assertRegistered(self.service, data, self.requests_since(self.service, mark))


if __name__ == "__main__":
    unittest.main()
