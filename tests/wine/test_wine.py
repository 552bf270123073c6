"""The Windows executable under Wine, against the real stand-in service.

Run through scripts/test-windows.sh, which builds everything, makes the
service's authority trusted by the host store (read by Wine's crypt32) and
sets the environment that tests/e2e/support/wine.py describes.

The end-to-end scenarios (help, option errors, validation, the human and JSON
forms of a registration, service failures, an existing configuration, the
configuration upload) also run under Wine, through tests/e2e/run_scenarios.py;
this suite holds what is Windows' own: the registry, systeminfo, the current
folder's programs, the read-only mark, the locale Wine derives, console input
and the access list.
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

from support import wine
from support.human import RED, YELLOW, Human
from support.service import LocalService
from support.texts import BANNER, TEXTS, USAGE
from support.tool import PtySession, service_address

PASSWORD = "s3cret-Pa55"
PORT = service_address()[0]
EN, FR = TEXTS["en"], TEXTS["fr"]
REGISTER_ERROR = (EN["register_error"] + ": ").encode()
CURRENT_VERSION = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
CRYPTOGRAPHY = r"HKLM\Software\Microsoft\Cryptography"


def line(text):
    """One line of the tool's output as bytes."""
    return (text + "\n").encode()


def success_output(machine):
    return (Human().banner() + Human().success(machine)).encode()


def scripted(machine, password=PASSWORD, *extra):
    return ["-u", "alice", "-s", password, "-m", machine, *extra]


def service(*args, accounts=(("alice", PASSWORD),)):
    """A LocalService on the port compiled into the exe, sharing the state
    folder whose authority the trust bundle holds (the last --port given wins)."""
    return LocalService(accounts=accounts, state_dir=wine.service_state(),
                        args=[*args, "--port", str(PORT)])


def console_session(args, env=None):
    """The exe on a pseudo-terminal, which Wine's console host turns into a
    Windows console: output as a person reads it, and keys sent once the
    console reads them, as a person waits for the question."""
    return PtySession([], env=env if env is not None else wine.env(), command=wine.command(args),
                      wine_console=True)


def machine_record(svc, name):
    machines = [m for m in svc.state()["machines"] if m["account"] == "alice" and m["name"] == name]
    assert len(machines) == 1, svc.state()
    return machines[0]


def registry_value(key, name):
    """A string value of the prefix's registry (64-bit view, the one the tool
    reads, also when reg.exe itself is the 32-bit program), or None."""
    done = wine.run_program(["reg", "query", key, "/v", name, "/reg:64"])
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
    done = wine.run_program(args)
    if done.returncode != 0 and value is not None:
        raise AssertionError("reg failed: %r" % done.stderr)
    return old


def setUpModule():
    ca = (wine.service_state() / "ca.pem").read_text().strip()
    with open("/etc/ssl/certs/ca-certificates.crt") as bundle:
        if ca not in bundle.read():
            raise RuntimeError("the service's authority is not in the host trust store; "
                               "run scripts/test-windows.sh")
    wine.start_server()
    wine.point_program_data()


def tearDownModule():
    wine.stop_server()


class WineCase(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(wine.data_dir(), ignore_errors=True)

    def assertFiles(self, svc, machine):
        """The three files hold exactly what the service handed out."""
        record = machine_record(svc, machine)
        data = wine.data_dir()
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
    def test_language_follows_the_windows_locale(self):
        # Wine derives the Windows user locale from the Unix one.
        for locale, lang in (
            ("fr_FR.UTF-8", "fr"), ("fr_CA.UTF-8", "fr"), ("de_DE.UTF-8", "en"),
            ("en_GB.UTF-8", "en"),
        ):
            banner, message = BANNER[lang], line(TEXTS[lang]["invalid_iduser"])
            with self.subTest(locale=locale):
                # Pipes: no colour sequence on either stream.
                done = wine.run(["-u", "ab"], env=wine.env(LC_ALL=locale))
                self.assertEqual(done.returncode, 31)
                self.assertEqual(done.stdout, banner)
                self.assertEqual(done.stderr, message)

class RegistrationTest(WineCase):
    def test_system_description_as_the_service_received_it(self):
        with service() as svc:
            done = wine.run(scripted("WIN-SYSINFO"))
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
        ver = wine.run_program(["cmd", "/c", "ver"]).stdout.decode()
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
            with service() as svc:
                done = wine.run(scripted("WIN-REGISTRY"))
                self.assertEqual(done.returncode, 0, done.stderr)
                info = json.loads(svc.logged_requests()[0]["body"])["systemInfo"]
            service_pack = registry_value(CURRENT_VERSION, "CSDVersion")
            self.assertEqual(info["platform"], "Microsoft Windows 11 Pro"
                             + ("" if service_pack is None else " " + service_pack))
            self.assertEqual(info["hostId"], guid.lower())

            # A machine identifier that is not 36 characters long fails the collection.
            set_registry_value(CRYPTOGRAPHY, "MachineGuid", guid[:-1])
            shutil.rmtree(wine.data_dir())
            with service() as svc:
                done = wine.run(scripted("WIN-REGISTRY"))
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
        with tempfile.TemporaryDirectory(dir=wine.run_dir()) as state:
            with LocalService(accounts=(("alice", PASSWORD),), state_dir=state,
                              args=["--port", str(PORT)]) as svc:
                done = wine.run(scripted("WIN-UNTRUSTED"))
                self.assertEqual(svc.logged_requests(), [])
        self.assertEqual(done.returncode, 50)
        self.assertEqual(done.stderr, REGISTER_ERROR + b"UNKNOWN_NET_ERROR\n")
        self.assertFalse(wine.data_dir().joinpath("config", "auth.conf").exists())

    def test_system_type_is_taken_from_systeminfo_and_bounded(self):
        for system_type, sent in (("ARM64-based PC", "ARM64-based PC"),
                                  ("x64-based PC-16c", "x64-based PC-16")):
            with self.subTest(system_type=system_type):
                with service() as svc:
                    done = wine.run(scripted("WIN-TYPE", PASSWORD, "-y"),
                                       env=wine.env(ELVANO_STUB_SYSTEMINFO_TYPE=system_type))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    info = json.loads(svc.logged_requests()[0]["body"])["systemInfo"]
                self.assertEqual(info["architecture"], sent)

    def test_systeminfo_failures_exit_50(self):
        # "short": a record without the system type must not crash the tool.
        for mode in ("fail", "empty", "short"):
            with self.subTest(mode=mode):
                with service() as svc:
                    done = wine.run(scripted("WIN-NOINFO"),
                                       env=wine.env(ELVANO_STUB_SYSTEMINFO_MODE=mode))
                    self.assertEqual(svc.logged_requests(), [])
                self.assertEqual(done.returncode, 50)
                self.assertEqual(done.stdout, BANNER["en"] + line(EN["registration"] + " " + EN["failed"]))
                self.assertEqual(done.stderr, REGISTER_ERROR + b"SYSTEM_INFO_ERROR\n")

    def test_systeminfo_in_the_current_folder_is_never_run(self):
        with tempfile.TemporaryDirectory(dir=wine.run_dir()) as here:
            shutil.copy(wine.helpers_dir() / "planted" / "systeminfo.exe", here)
            with service() as svc:
                done = wine.run(scripted("WIN-PLANTED"), cwd=here)
                self.assertEqual(svc.logged_requests(), [])
            self.assertFalse(os.path.exists(os.path.join(here, "planted-systeminfo-ran")),
                             "the tool ran the systeminfo.exe of the current folder")
        self.assertEqual(done.returncode, 50)
        self.assertEqual(done.stderr, REGISTER_ERROR + b"SYSTEM_INFO_ERROR\n")

    def test_current_folder_holding_the_path_systeminfo_itself(self):
        # The very file that the PATH search finds is no planted copy.
        with service():
            done = wine.run(scripted("WIN-STUBDIR"), cwd=wine.stub_dir())
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_replacing_an_earlier_installation(self):
        config = wine.data_dir() / "config"
        config.mkdir(parents=True)
        for name in ("auth.conf", "sshkey", "sshkey.pub", "synch.conf"):
            (config / name).write_text("old " + name)
        # Read-only for Windows: the tool clears the mark before removing it.
        (config / "synch.conf").chmod(0o444)
        with service() as svc:
            done = wine.run(scripted("WIN-REPLACE", PASSWORD, "--yes"))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(line(EN["overwriting"]), done.stdout)
            self.assertFiles(svc, "WIN-REPLACE")
        self.assertEqual(sorted(p.name for p in config.iterdir()), ["auth.conf"])

    def test_password_question_needs_a_console(self):
        # Interactive mode with piped input: the lines serve the questions, but
        # the hidden entry needs a console.
        done = wine.run([], stdin=b"alice\n")
        self.assertEqual(done.returncode, 13)
        self.assertIn(line(EN["read_error"]), done.stderr)
        with service() as svc:
            done = wine.run([], stdin=b"alice\nWIN-PIPED\n",
                               env=wine.env(ELVANO_PWD=PASSWORD))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(line(EN["pwd_env"]), done.stdout)
            self.assertFiles(svc, "WIN-PIPED")

class DataFolderAccessTest(WineCase):
    """The Elvanosafe folder gets a protected access list granting SYSTEM and
    the Administrators group only. Upstream Wine accepts the list but does not
    keep it: it turns it into Unix permissions and rebuilds a list from those
    when asked. Only Windows (or a Wine that stores access lists) shows the
    list itself."""

    SYSTEM = "S-1-5-18"
    ADMINISTRATORS = "S-1-5-32-544"

    def register_and_dump(self):
        with service():
            done = wine.run(scripted("WIN-ACL"))
        self.assertEqual(done.returncode, 0, done.stderr)
        data = wine.data_dir()
        paths = [data, data / "config", data / "config" / "auth.conf", data / "ssh" / "sshkey"]
        dump = wine.run_program([wine.helpers_dir() / "acl_dump.exe",
                             *[wine.windows_path(p) for p in paths]])
        self.assertEqual(dump.returncode, 0, dump.stdout)
        lists, current = {}, None
        for line in dump.stdout.decode().splitlines():
            if line.startswith("Z:"):
                current = lists.setdefault(line, {"protected": None, "aces": []})
            elif line.startswith("control "):
                current["protected"] = line.endswith("protected=1")
            elif line.startswith("ace "):
                current["aces"].append(dict(f.split("=", 1) for f in line.split()[1:]))
        return [lists[wine.windows_path(p)] for p in paths]

    def test_restriction_reaches_wine(self):
        # The list was applied to the data folder and to the two inside it
        # (Wine maps it onto the Unix mode), none left as Wine makes a folder.
        self.register_and_dump()
        data = wine.data_dir()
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
        session = console_session(args, env)
        self.addCleanup(session.close)
        return session

    def test_console_output_turns_colour_on(self):
        session = self.session(["-u", "ab"])
        self.assertEqual(session.wait(60), 31)
        self.assertEqual(session.output, BANNER["en"])
        # Standard error is a pipe but follows the decision made on the console.
        self.assertEqual(session.stderr(),
                         Human(colour=True).line("invalid_iduser", RED).encode())

    def test_french_letters_through_the_console(self):
        # Wine writes the console in the Unix locale's character set, so the
        # French locale must exist on the host (the script builds one).
        if not wine.french_console_env():
            self.skipTest("no fr_FR.UTF-8 locale for Wine's console")
        session = self.session(["--help"], env=wine.french_console_env())
        self.assertEqual(session.wait(60), 0)
        text = session.output
        self.assertTrue(text.startswith(BANNER["fr"] + USAGE["fr"]), text[:120])
        # Short enough not to be cut where Wine's 80-column console wraps.
        for words in ("peut être", "Créé une machine", "nom d'hôte", "Affiche ce message d'aide"):
            self.assertIn(words.encode(), text)

    def test_interactive_registration_with_hidden_password(self):
        with service() as svc:
            session = self.session([])
            session.read_until(EN["ask_login"].encode(), 60)
            session.send(b"alice\r")
            session.read_until(EN["ask_password"].encode())
            before = len(session.raw)
            # A mistyped last character, removed with the backspace key.
            session.send(PASSWORD[:-1].encode() + b"x\x7f" + PASSWORD[-1:].encode() + b"\r")
            session.read_until(b"(leave empty to use ")
            echoed = wine.console_text(session.raw[before:]).split(b"\n")
            session.send(b"WIN-CONSOLE\r")
            self.assertEqual(session.wait(60), 0, session.output)
            self.assertFiles(svc, "WIN-CONSOLE")
        # Nothing of the password shows; one line end follows the Enter key.
        self.assertNotIn(PASSWORD[:4].encode(), session.output)
        self.assertEqual(echoed[0], b"")
        text = strip_colour(session.output)
        self.assertIn(line(EN["registration"] + " OK"), text)
        self.assertIn(line(EN["success"] % "WIN-CONSOLE"), text)

    def test_overwrite_question_on_the_console(self):
        config = wine.data_dir() / "config"
        config.mkdir(parents=True)
        (config / "auth.conf").write_bytes(b"{}")
        session = self.session([])
        sentence, question = (part.encode() for part in EN["config_exists"].split(". "))
        session.read_until(question, 60)
        self.assertIn(b"\x1b[33m" + sentence, session.output)
        session.send(b"maybe\r")  # not an answer: asked again, without a message
        session.read_until_count(question, 2)
        session.send(b"N\r")
        self.assertEqual(session.wait(60), 0)
        self.assertIn(line(EN["cancelled"]), session.output)
        self.assertEqual(session.stderr(), b"")
        self.assertEqual((config / "auth.conf").read_bytes(), b"{}")

    def test_french_questions_on_the_console(self):
        if not wine.french_console_env():
            self.skipTest("no fr_FR.UTF-8 locale for Wine's console")
        with service() as svc:
            session = self.session([], env=wine.french_console_env(ELVANO_PWD=PASSWORD))
            session.read_until(FR["ask_login"].encode(), 60)
            session.send(b"AB\r")  # capitals break the login rule: warned, asked again
            session.read_until_count(FR["ask_login"].encode(), 2)
            session.send(b"alice\r")
            session.read_until(FR["pwd_env"].encode())
            session.read_until(FR["ask_machine"][:-2].encode())
            session.send(b"WIN-FR\r")
            self.assertEqual(session.wait(60), 0, session.output)
            self.assertFiles(svc, "WIN-FR")
        self.assertIn((FR["success"] % "WIN-FR").encode(),
                      strip_colour(session.output))
        self.assertEqual(session.stderr(),
                         Human("fr", colour=True).line("invalid_iduser", YELLOW).encode())


if __name__ == "__main__":
    unittest.main()
