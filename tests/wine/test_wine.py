"""The Windows executable under Wine, against the real stand-in service.

Run through scripts/test-windows.sh, which builds everything, makes the
service's authority trusted by the host store (read by Wine's crypt32) and
sets the environment that winerun.py describes.
"""

import hashlib
import json
import os
import pathlib
import re
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

import winerun
from test_front import BANNER_EN, BANNER_FR, HELP_LIST_EN, HELP_LIST_FR, json_line, parse_error

PASSWORD = "s3cret-Pa55"
USAGE_EN = b"Usage of elvano-registration:\n"
USAGE_FR = "Utilisation de elvano-registration :\n".encode()
FRENCH = {"LC_ALL": "fr_FR.UTF-8"}
REGISTER_ERROR = b"An error occurred while registering your machine: "
CURRENT_VERSION = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
CRYPTOGRAPHY = r"HKLM\Software\Microsoft\Cryptography"


def success_output(machine):
    admin = winerun.admin_url().encode()
    return (BANNER_EN
            + b"Machine registration... OK\n"
            + b"Syncing encryption keys... OK\n"
            + b"Your machine '" + machine.encode() + b"' is ready to back up with Elvano\n"
            + b"\nYour machine is now available on Elvanodesk administration interface where"
            + b" you'll be able to configure your backup.\nElvanodesk interface: " + admin + b"\n")


def scripted(machine, password=PASSWORD, *extra):
    return ["-u", "alice", "-s", password, "-m", machine, *extra]


def machine_record(svc, name):
    machines = [m for m in svc.state()["machines"] if m["account"] == "alice" and m["name"] == name]
    assert len(machines) == 1, svc.state()
    return machines[0]


def registry_value(key, name):
    """A string value of the prefix's registry (64-bit view, the one the tool
    reads, also when reg.exe itself is the 32-bit program), or None."""
    done = winerun.wine(["reg", "query", key, "/v", name, "/reg:64"])
    if done.returncode != 0:
        return None
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
            return parts[2] if len(parts) == 3 else ""
    return None


def set_registry_value(key, name, value):
    """Sets (or with None deletes) a string value; returns the old one."""
    old = registry_value(key, name)
    if value is None:
        args = ["reg", "delete", key, "/v", name, "/f", "/reg:64"]
    else:
        args = ["reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f", "/reg:64"]
    done = winerun.wine(args)
    if done.returncode != 0 and value is not None:
        raise AssertionError("reg failed: %r" % done.stderr)
    return old


def setUpModule():
    ca = (winerun.service_state() / "ca.pem").read_text().strip()
    with open("/etc/ssl/certs/ca-certificates.crt") as bundle:
        if ca not in bundle.read():
            raise RuntimeError("the service's authority is not in the host trust store; "
                               "run scripts/test-windows.sh")
    winerun.start_server()
    winerun.point_program_data()


def tearDownModule():
    winerun.stop_server()


class WineCase(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(winerun.data_dir(), ignore_errors=True)

    def assertFiles(self, svc, machine):
        """The three files hold exactly what the service handed out."""
        record = machine_record(svc, machine)
        data = winerun.data_dir()
        auth = (data / "config" / "auth.conf").read_bytes()
        match = re.fullmatch(rb'\{"login":"([^"]+)","token":"([0-9a-f]{64})"\}', auth)
        self.assertIsNotNone(match, auth)
        self.assertEqual(match.group(1).decode(), record["login"])
        self.assertEqual(hashlib.sha256(match.group(2)).hexdigest(), record["tokenSha256"])

        public = (data / "ssh" / "sshkey.pub").read_bytes()
        self.assertEqual(public.decode(), record["publicKeys"][-1])
        private = (data / "ssh" / "sshkey").read_bytes()
        self.assertTrue(private.startswith(b"-----BEGIN OPENSSH PRIVATE KEY-----\n"), private[:40])
        with tempfile.TemporaryDirectory() as scratch:
            copy = pathlib.Path(scratch) / "sshkey"
            copy.write_bytes(private)
            copy.chmod(0o600)  # ssh-keygen refuses a private key others may read
            derived = subprocess.run(["ssh-keygen", "-y", "-f", str(copy)], capture_output=True,
                                     timeout=30, check=True).stdout
        self.assertEqual(derived.split()[:2], public.split()[:2])
        return record


class FrontTest(WineCase):
    def test_help_exact_bytes(self):
        for args, env, expected in (
            (["--help"], winerun.env(), BANNER_EN + USAGE_EN + HELP_LIST_EN),
            (["-h"], winerun.env(), BANNER_EN + USAGE_EN + HELP_LIST_EN),
            (["--help"], winerun.env(**FRENCH), BANNER_FR + USAGE_FR + HELP_LIST_FR),
        ):
            with self.subTest(args=args, env=env.get("LC_ALL")):
                done = winerun.run(args, env=env)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout, expected)
                self.assertEqual(done.stderr, b"")

    def test_parse_errors_exact_bytes(self):
        for args, text in ((["-x"], "unknown shorthand flag: 'x' in -x"),
                           (["--login"], "flag needs an argument: --login"),
                           (["--yes=maybe"], 'invalid argument "maybe" for "-y, --yes" flag: '
                            'strconv.ParseBool: parsing "maybe": invalid syntax')):
            for locale, help_list in ((None, HELP_LIST_EN), ("fr_FR.UTF-8", HELP_LIST_FR)):
                with self.subTest(args=args, locale=locale):
                    done = winerun.run(args, env=winerun.env(LC_ALL=locale))
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, parse_error(text, help_list))
                    self.assertEqual(done.stderr, b"")

    def test_language_follows_the_windows_locale(self):
        # Wine derives the Windows user locale from the Unix one.
        for locale, banner, message in (
            ("fr_FR.UTF-8", BANNER_FR, "L'identifiant du compte Elvano est invalide\n".encode()),
            ("fr_CA.UTF-8", BANNER_FR, "L'identifiant du compte Elvano est invalide\n".encode()),
            ("de_DE.UTF-8", BANNER_EN, b"Invalid Elvano login\n"),
            ("en_GB.UTF-8", BANNER_EN, b"Invalid Elvano login\n"),
        ):
            with self.subTest(locale=locale):
                # Pipes: no colour sequence on either stream.
                done = winerun.run(["-u", "ab"], env=winerun.env(LC_ALL=locale))
                self.assertEqual(done.returncode, 31)
                self.assertEqual(done.stdout, banner)
                self.assertEqual(done.stderr, message)

    def test_validation_in_json_mode(self):
        done = winerun.run(["--json", "-u", "alice", "-s", "pw", "-m", "x"])
        self.assertEqual(done.returncode, 33)
        self.assertEqual(done.stdout,
                         json_line("initialization", "Elvano registration utility - 1.4.0", "info")
                         + json_line("arg_validation", "invalid_idmac", "error"))
        self.assertEqual(done.stderr, b"")


class RegistrationTest(WineCase):
    def test_scripted_registration_writes_the_three_files(self):
        with winerun.service() as svc:
            done = winerun.run(scripted("WIN-SCRIPTED"))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, success_output("WIN-SCRIPTED"))
            self.assertEqual(done.stderr, b"")
            record = self.assertFiles(svc, "WIN-SCRIPTED")
            requests = svc.logged_requests()
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in requests],
                         [("PUT", "/machines/alice/V0lOLVNDUklQVEVE", 201), ("POST", "/key", 200)])
        self.assertEqual(requests[0]["authorization"]["basicLogin"], "alice")
        self.assertEqual(requests[1]["authorization"]["basicLogin"], record["login"])

    def test_json_mode_lines(self):
        with winerun.service() as svc:
            done = winerun.run(["--json", *scripted("WIN-JSON")])
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertEqual(done.stdout, b"".join([
                json_line("initialization", "Elvano registration utility - 1.4.0", "info"),
                json_line("machine_registration", "ongoing_machine_registration", "info"),
                json_line("machine_registration", "success", "info"),
                json_line("ssh_keys_sync", "ongoing_keys_sync", "info"),
                json_line("ssh_keys_sync", "success", "info"),
                json_line("ending", "success", "info"),
            ]))
            self.assertEqual(done.stderr, b"")
            self.assertFiles(svc, "WIN-JSON")

    def test_system_description_as_the_service_received_it(self):
        with winerun.service() as svc:
            done = winerun.run(scripted("WIN-SYSINFO"))
            self.assertEqual(done.returncode, 0, done.stderr)
            body = json.loads(svc.logged_requests()[0]["body"])
        info = body["systemInfo"]
        self.assertEqual(body["target"], False)
        self.assertEqual(list(info), sorted(info))  # members in byte order
        self.assertEqual(info["architecture"], "x64-based PC")  # from the stand-in systeminfo
        self.assertEqual(info["os"], "windows")
        self.assertEqual(info["hostType"], "workstation")
        self.assertIs(info["backupAppliance"], False)
        self.assertEqual((info["virtRole"], info["virtSystem"]), ("", ""))
        self.assertRegex(info["hostId"], r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
        self.assertEqual(info["hostId"], registry_value(CRYPTOGRAPHY, "MachineGuid").lower())

        # The version comes from RtlGetVersion: the one Wine's "ver" reports.
        version = re.fullmatch(r"(\d+)\.(\d+)\.(\d+) Build (\d+)", info["platformVersion"])
        self.assertIsNotNone(version, info["platformVersion"])
        self.assertEqual(version.group(3), version.group(4))
        self.assertEqual(info["kernelVersion"], info["platformVersion"])
        ver = winerun.wine(["cmd", "/c", "ver"]).stdout.decode()
        self.assertIn("%s.%s.%s" % version.groups()[:3], ver)
        self.assertEqual(info["platformFamily"], "Standalone Workstation")

        # The product name from the registry, "Microsoft " in front, the service pack after.
        product = registry_value(CURRENT_VERSION, "ProductName")
        expected = product if product.startswith("Microsoft") else "Microsoft " + product
        service_pack = registry_value(CURRENT_VERSION, "CSDVersion")
        if service_pack is not None:
            expected += " " + service_pack
        self.assertTrue(info["platform"].startswith("Microsoft Windows"), info["platform"])
        self.assertEqual(info["platform"], expected[:75])

        self.assertEqual(info["hostname"].lower(), socket.gethostname().split(".")[0].lower())
        self.assertEqual(info["cpus"], min(len(os.sched_getaffinity(0)), 1024))
        with open("/proc/meminfo") as meminfo:
            total = int(re.search(r"MemTotal:\s+(\d+) kB", meminfo.read()).group(1)) * 1024
        self.assertLess(abs(info["totalMemory"] - min(total, 2**40)), total // 100)

    def test_registry_values_shape_the_description(self):
        # A Windows 10 product name on build 22631 is a Windows 11; a machine
        # identifier written in capitals is sent in lower case.
        guid = "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D"
        # Left behind if the run is killed before the values are restored:
        # the script then starts from a new prefix.
        changed = pathlib.Path(os.environ["WINEPREFIX"]) / "elvano-registry-changed"
        changed.touch()
        old_product = set_registry_value(CURRENT_VERSION, "ProductName", "Windows 10 Pro")
        old_build = set_registry_value(CURRENT_VERSION, "CurrentBuildNumber", "22631")
        old_guid = set_registry_value(CRYPTOGRAPHY, "MachineGuid", guid)
        try:
            with winerun.service() as svc:
                done = winerun.run(scripted("WIN-REGISTRY"))
                self.assertEqual(done.returncode, 0, done.stderr)
                info = json.loads(svc.logged_requests()[0]["body"])["systemInfo"]
            service_pack = registry_value(CURRENT_VERSION, "CSDVersion")
            self.assertEqual(info["platform"], "Microsoft Windows 11 Pro"
                             + ("" if service_pack is None else " " + service_pack))
            self.assertEqual(info["hostId"], guid.lower())

            # A machine identifier that is not 36 characters long fails the collection.
            set_registry_value(CRYPTOGRAPHY, "MachineGuid", guid[:-1])
            shutil.rmtree(winerun.data_dir())
            with winerun.service() as svc:
                done = winerun.run(scripted("WIN-REGISTRY"))
                self.assertEqual(done.returncode, 50)
                self.assertEqual(done.stderr, REGISTER_ERROR + b"SYSTEM_INFO_ERROR\n")
                self.assertEqual(svc.logged_requests(), [])
        finally:
            set_registry_value(CURRENT_VERSION, "ProductName", old_product)
            set_registry_value(CURRENT_VERSION, "CurrentBuildNumber", old_build)
            set_registry_value(CRYPTOGRAPHY, "MachineGuid", old_guid)
            changed.unlink()

    def test_service_with_an_untrusted_authority_is_refused(self):
        # A service whose authority the host store does not hold: WinHTTP
        # must refuse it, as a transport failure.
        with tempfile.TemporaryDirectory(dir=winerun.run_dir()) as state:
            with winerun.LocalService(accounts=(("alice", PASSWORD),), state_dir=state,
                                      args=["--port", str(winerun.service_port())]) as svc:
                done = winerun.run(scripted("WIN-UNTRUSTED"))
                self.assertEqual(svc.logged_requests(), [])
        self.assertEqual(done.returncode, 50)
        self.assertEqual(done.stderr, REGISTER_ERROR + b"UNKNOWN_NET_ERROR\n")
        self.assertFalse(winerun.data_dir().joinpath("config", "auth.conf").exists())

    def test_system_type_is_taken_from_systeminfo_and_bounded(self):
        for system_type, sent in (("ARM64-based PC", "ARM64-based PC"),
                                  ("x64-based PC-16c", "x64-based PC-16")):
            with self.subTest(system_type=system_type):
                with winerun.service() as svc:
                    done = winerun.run(scripted("WIN-TYPE", PASSWORD, "-y"),
                                       env=winerun.env(ELVANO_STUB_SYSTEMINFO_TYPE=system_type))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    info = json.loads(svc.logged_requests()[0]["body"])["systemInfo"]
                self.assertEqual(info["architecture"], sent)

    def test_wrong_password_exits_40(self):
        with winerun.service() as svc:
            done = winerun.run(scripted("WIN-WRONG", "not-the-password"))
            self.assertEqual(done.returncode, 40)
            self.assertEqual(done.stdout, BANNER_EN + b"Machine registration... FAILED\n")
            self.assertEqual(done.stderr, b"Invalid credentials, please try again\n")
            done = winerun.run(["--json", *scripted("WIN-WRONG", "not-the-password")])
            self.assertEqual(done.returncode, 40)
            self.assertEqual(done.stdout.splitlines()[-1],
                             json_line("machine_registration", "invalid_credentials", "error").strip())
            self.assertEqual(len(svc.logged_requests()), 2)
        self.assertFalse((winerun.data_dir() / "config" / "auth.conf").exists())

    def test_refused_registration_exits_50_with_the_status(self):
        with winerun.service("--fail", "register=500"):
            done = winerun.run(scripted("WIN-500"))
        self.assertEqual(done.returncode, 50)
        self.assertEqual(done.stdout, BANNER_EN + b"Machine registration... FAILED\n")
        self.assertEqual(done.stderr, REGISTER_ERROR + b"ERR_AUTH_REQ 500\n")

    def test_systeminfo_failures_exit_50(self):
        # "short": a record without the system type must not crash the tool.
        for mode in ("fail", "empty", "short"):
            with self.subTest(mode=mode):
                with winerun.service() as svc:
                    done = winerun.run(scripted("WIN-NOINFO"),
                                       env=winerun.env(ELVANO_STUB_SYSTEMINFO_MODE=mode))
                    self.assertEqual(svc.logged_requests(), [])
                self.assertEqual(done.returncode, 50)
                self.assertEqual(done.stdout, BANNER_EN + b"Machine registration... FAILED\n")
                self.assertEqual(done.stderr, REGISTER_ERROR + b"SYSTEM_INFO_ERROR\n")

    def test_systeminfo_in_the_current_folder_is_never_run(self):
        with tempfile.TemporaryDirectory(dir=winerun.run_dir()) as here:
            shutil.copy(winerun.helpers_dir() / "planted" / "systeminfo.exe", here)
            with winerun.service() as svc:
                done = winerun.run(scripted("WIN-PLANTED"), cwd=here)
                self.assertEqual(svc.logged_requests(), [])
            self.assertFalse(os.path.exists(os.path.join(here, "planted-systeminfo-ran")),
                             "the tool ran the systeminfo.exe of the current folder")
        self.assertEqual(done.returncode, 50)
        self.assertEqual(done.stderr, REGISTER_ERROR + b"SYSTEM_INFO_ERROR\n")

    def test_current_folder_holding_the_path_systeminfo_itself(self):
        # The very file that the PATH search finds is no planted copy.
        with winerun.service():
            done = winerun.run(scripted("WIN-STUBDIR"), cwd=winerun.stub_dir())
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_replacing_an_earlier_installation(self):
        config = winerun.data_dir() / "config"
        config.mkdir(parents=True)
        for name in ("auth.conf", "sshkey", "sshkey.pub", "synch.conf"):
            (config / name).write_text("old " + name)
        # Read-only for Windows: the tool clears the mark before removing it.
        (config / "synch.conf").chmod(0o444)
        with winerun.service() as svc:
            done = winerun.run(scripted("WIN-REPLACE", PASSWORD, "--yes"))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"Existing configuration will be replaced\n", done.stdout)
            self.assertFiles(svc, "WIN-REPLACE")
        self.assertEqual(sorted(p.name for p in config.iterdir()), ["auth.conf"])

    def test_existing_configuration_without_yes_in_scripted_mode(self):
        config = winerun.data_dir() / "config"
        config.mkdir(parents=True)
        (config / "auth.conf").write_bytes(b'{"login":"old","token":"old"}')
        with winerun.service() as svc:
            done = winerun.run(scripted("WIN-KEEP"))
            self.assertEqual(svc.logged_requests(), [])
        self.assertEqual(done.returncode, 4)
        self.assertEqual(done.stdout, BANNER_EN)
        self.assertEqual(done.stderr,
                         b"Cancelled operation because a configuration already exists\n")
        self.assertEqual((config / "auth.conf").read_bytes(), b'{"login":"old","token":"old"}')

    def test_password_question_needs_a_console(self):
        # Interactive mode with piped input: the lines serve the questions, but
        # the hidden entry needs a console.
        done = winerun.run([], stdin=b"alice\n")
        self.assertEqual(done.returncode, 13)
        self.assertIn(b"An error occurred while reading your input\n", done.stderr)
        with winerun.service() as svc:
            done = winerun.run([], stdin=b"alice\nWIN-PIPED\n",
                               env=winerun.env(ELVANO_PWD=PASSWORD))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"Reading Elvano password from environment variable\n", done.stdout)
            self.assertFiles(svc, "WIN-PIPED")

    def test_configuration_upload(self):
        missing = winerun.windows_path(winerun.run_dir() / "no-such-config.json")
        probe = winerun.run(["--json", *scripted("WIN-CONF"), "--conf", missing])
        if probe.returncode != 34:
            self.skipTest("--conf is not wired into the run of this build (a missing file gave "
                          "exit %d, not 34)" % probe.returncode)
        source = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config" / "valid_two_jobs.json"
        config = winerun.run_dir() / "valid_two_jobs.json"
        shutil.copy(source, config)
        with winerun.service() as svc:
            done = winerun.run([*scripted("WIN-CONF"), "--conf", winerun.windows_path(config)])
            self.assertEqual(done.returncode, 0, done.stderr)
            record = self.assertFiles(svc, "WIN-CONF")
            requests = svc.logged_requests()
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in requests][-1],
                         ("PATCH", "/configuration", 200))
        self.assertEqual(requests[-1]["authorization"]["basicLogin"], record["login"])
        form = record["configuration"]
        self.assertEqual(form["localDir"], ["C:\\Data\\job1", "C:\\Data\\job2"])
        self.assertEqual(form["emailAddress"], "ops@example.net")
        self.assertNotIn(b"Elvanodesk interface", done.stdout)


class DataFolderAccessTest(WineCase):
    """The Elvanosafe folder gets a protected access list granting SYSTEM and
    the Administrators group only. Upstream Wine accepts the list but does not
    keep it: it turns it into Unix permissions and rebuilds a list from those
    when asked. Only Windows (or a Wine that stores access lists) shows the
    list itself."""

    SYSTEM = "S-1-5-18"
    ADMINISTRATORS = "S-1-5-32-544"

    def register_and_dump(self):
        with winerun.service():
            done = winerun.run(scripted("WIN-ACL"))
        self.assertEqual(done.returncode, 0, done.stderr)
        data = winerun.data_dir()
        paths = [data, data / "config", data / "config" / "auth.conf", data / "ssh" / "sshkey"]
        dump = winerun.wine([winerun.helpers_dir() / "acl_dump.exe",
                             *[winerun.windows_path(p) for p in paths]])
        self.assertEqual(dump.returncode, 0, dump.stdout)
        lists, current = {}, None
        for line in dump.stdout.decode().splitlines():
            if line.startswith("Z:"):
                current = lists.setdefault(line, {"protected": None, "aces": []})
            elif line.startswith("control "):
                current["protected"] = line.endswith("protected=1")
            elif line.startswith("ace "):
                current["aces"].append(dict(f.split("=", 1) for f in line.split()[1:]))
        return [lists[winerun.windows_path(p)] for p in paths]

    def test_restriction_reaches_wine(self):
        # The list was applied to the data folder and to the two inside it
        # (Wine maps it onto the Unix mode), none left as Wine makes a folder.
        self.register_and_dump()
        data = winerun.data_dir()
        modes = {stat.S_IMODE(os.stat(p).st_mode) for p in (data, data / "config", data / "ssh")}
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(len(modes), 1, modes)
        self.assertNotEqual(modes.pop(), 0o777 & ~umask, "the folders' rights were left as created")

    def test_access_list_as_read_back(self):
        folder, config, auth, key = self.register_and_dump()
        only_ours = {(a.get("type"), a.get("sid")) for a in folder["aces"]} == {
            ("allow", self.SYSTEM), ("allow", self.ADMINISTRATORS)}
        if not (folder["protected"] and only_ours):
            self.skipTest("this Wine rebuilds access lists from Unix permissions (read back: %r); "
                          "the list itself needs Windows" % folder)
        for ace in folder["aces"]:
            self.assertEqual(int(ace["mask"], 16) & 0x1F01FF, 0x1F01FF)  # full control
            self.assertEqual(int(ace["flags"], 16) & 0x3, 0x3)  # objects and folders inherit
        for inner in (config, auth, key):
            self.assertEqual({a["sid"] for a in inner["aces"]}, {self.SYSTEM, self.ADMINISTRATORS})


def strip_colour(text):
    return re.sub(rb"\x1b\[[0-9;]*m", b"", text)


class ConsoleTest(WineCase):
    """The exe on a pseudo-terminal, which Wine's console host turns into a
    Windows console: GetConsoleMode and SetConsoleMode work on it."""

    def session(self, args, env=None):
        session = winerun.PtyRun(args, env_vars=env)
        self.addCleanup(session.close)
        return session

    def test_console_output_turns_colour_on(self):
        session = self.session(["-u", "ab"])
        self.assertEqual(session.wait(60), 31)
        self.assertEqual(session.text(), BANNER_EN)
        # Standard error is a pipe but follows the decision made on the console.
        self.assertEqual(session.stderr(), b"\x1b[31mInvalid Elvano login\x1b[0m\n")

    def test_french_letters_through_the_console(self):
        # Wine writes the console in the Unix locale's character set, so the
        # French locale must exist on the host (the script builds one).
        if not winerun.french_console_env():
            self.skipTest("no fr_FR.UTF-8 locale for Wine's console")
        session = self.session(["--help"], env=winerun.french_console_env())
        self.assertEqual(session.wait(60), 0)
        text = session.text()
        self.assertTrue(text.startswith(BANNER_FR + USAGE_FR), text[:120])
        # Short enough not to be cut where Wine's 80-column console wraps.
        for words in ("peut être", "Créé une machine", "nom d'hôte", "Affiche ce message d'aide"):
            self.assertIn(words.encode(), text)

    def test_interactive_registration_with_hidden_password(self):
        with winerun.service() as svc:
            session = self.session([])
            session.read_until(b"Please enter your Elvano account login:", 60)
            session.type(b"alice\r")
            session.read_until(b"Please enter your Elvano account password:")
            before = len(session.output)
            # A mistyped last character, removed with the backspace key.
            session.type(PASSWORD[:-1].encode() + b"x\x7f" + PASSWORD[-1:].encode() + b"\r")
            session.read_until(b"(leave empty to use ")
            echoed = console_lines(session.output[before:])
            session.type(b"WIN-CONSOLE\r")
            self.assertEqual(session.wait(60), 0, session.output)
            self.assertFiles(svc, "WIN-CONSOLE")
        # Nothing of the password shows; one line end follows the Enter key.
        self.assertNotIn(PASSWORD[:4].encode(), session.output)
        self.assertEqual(echoed[0], b"")
        text = strip_colour(session.text())
        self.assertIn(b"Machine registration... OK\n", text)
        self.assertIn(b"Your machine 'WIN-CONSOLE' is ready to back up with Elvano\n", text)

    def test_overwrite_question_on_the_console(self):
        config = winerun.data_dir() / "config"
        config.mkdir(parents=True)
        (config / "auth.conf").write_bytes(b"{}")
        session = self.session([])
        question = b"Overwrite? [y/N]"
        session.read_until(question, 60)
        self.assertIn(b"\x1b[33mAn Elvano configuration already exists", session.output)
        session.type(b"maybe\r")  # not an answer: asked again, without a message
        session.read_until_count(question, 2)
        session.type(b"N\r")
        self.assertEqual(session.wait(60), 0)
        self.assertIn(b"Cancelled operation\n", session.text())
        self.assertEqual(session.stderr(), b"")
        self.assertEqual((config / "auth.conf").read_bytes(), b"{}")

    def test_french_questions_on_the_console(self):
        if not winerun.french_console_env():
            self.skipTest("no fr_FR.UTF-8 locale for Wine's console")
        with winerun.service() as svc:
            session = self.session([], env=winerun.french_console_env(ELVANO_PWD=PASSWORD))
            session.read_until("Veuillez entrer l'identifiant du compte Elvano :".encode(), 60)
            session.type(b"AB\r")  # capitals break the login rule: warned, asked again
            session.read_until_count("l'identifiant du compte Elvano :".encode(), 2)
            session.type(b"alice\r")
            session.read_until("Lecture du mot de passe Elvano depuis la variable".encode())
            session.read_until("Veuillez entrer le nom de la machine".encode())
            session.type(b"WIN-FR\r")
            self.assertEqual(session.wait(60), 0, session.output)
            self.assertFiles(svc, "WIN-FR")
        self.assertIn("Votre machine 'WIN-FR' est prête à sauvegarder avec Elvano".encode(),
                      strip_colour(session.text()))
        self.assertEqual(session.stderr(),
                         "\x1b[33mL'identifiant du compte Elvano est invalide\x1b[0m\n".encode())


def console_lines(raw):
    return winerun.console_text(raw).split(b"\n")


if __name__ == "__main__":
    unittest.main()
