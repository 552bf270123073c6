"""The run's secrets, looked for from outside in the live process while a
scripted peer keeps it waiting for an answer: in the command line and the
environment that other programs read (/proc/<pid>/cmdline, which every local
user may read, and /proc/<pid>/environ), and in the process's memory
(/proc/<pid>/mem over its writable and anonymous regions: heap, stack, the
mappings of large blocks, the libraries' data).

A secret whose last use is past must be nowhere: at the key request, the
account password (its last use was the registration) and the Basic value made
of it; at the configuration upload, those and the private key (its file is
written). The password is long and new for each run, so that no byte pattern
matches it by chance.

Reading another process's memory takes root (the tool makes itself
non-dumpable, which leaves its /proc entries to root): the memory and
environment checks skip without it, or where /proc/<pid>/mem cannot be read.
The command line is every user's to read, so its checks always run. The
suite reads the Linux process: it is not one of the Wine scenarios."""

import base64
import contextlib
import os
import pathlib
import secrets
import subprocess
import threading
import time
import unittest

import test_registration as reg
from support.https_stub import HttpsStub
from support.tool import PtySession, build_setting, command, environment

LOGIN = reg.LOGIN
MACHINE = reg.MACHINE
MACHINE_LOGIN = "m-held"
TOKEN = secrets.token_hex(32)
# A sanitizer's shadow memory is terabytes of reserved address space.
SANITIZED = "-fsanitize" in build_setting("CMAKE_CXX_FLAGS", "")

PRIVATE_KEY_LINES = [base64.b64encode(secrets.token_bytes(51)).decode() for _ in range(6)]
PRIVATE_KEY = ("-----BEGIN OPENSSH PRIVATE KEY-----\n" + "\n".join(PRIVATE_KEY_LINES)
               + "\n-----END OPENSSH PRIVATE KEY-----\n")

CONFIG = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config" / "valid_two_jobs.json"

# Mappings that are the kernel's, not the process's memory.
KERNEL_REGIONS = ("[vvar]", "[vvar_vclock]", "[vdso]", "[vsyscall]")


def new_password():
    """A password valid for the tool that occurs nowhere by chance."""
    return "held-" + secrets.token_urlsafe(30)


def basic_value(login, password):
    return base64.b64encode(("%s:%s" % (login, password)).encode()).decode()


def hidden(text, *values):
    """`text` with each of `values` overwritten by x, as the tool hides them."""
    for value in values:
        text = text.replace(value, "x" * len(value.encode()))
    return text


class Peer:
    """Registers the machine and keeps the `hold` answer ("key" or
    "configuration") until released."""

    def __init__(self, hold):
        self.hold = hold
        self.holding = threading.Event()
        self.release = threading.Event()

    def register(self, request):
        return 201, {"iduser": MACHINE_LOGIN, "idmac": MACHINE_LOGIN, "token": TOKEN}, None

    def key(self, request):
        self.wait("key")
        return 200, {"public": "ssh-ed25519 AAAAheld held@peer", "private": PRIVATE_KEY}, None

    def configuration(self, request):
        self.wait("configuration")
        return 200, b"", None

    def wait(self, route):
        if route == self.hold:
            self.holding.set()
            self.release.wait(60)


def memory_regions(pid):
    """(start, end, name) of every readable region that is writable or
    anonymous."""
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            start, end = (int(part, 16) for part in fields[0].split("-"))
            perms = fields[1]
            name = fields[5].strip() if len(fields) > 5 else ""
            if "r" not in perms or name in KERNEL_REGIONS:
                continue
            anonymous = name in ("", "[heap]") or name.startswith(("[stack", "[anon"))
            if "w" in perms or anonymous:
                yield start, end, name or "[anonymous]"


def read_memory(pid):
    """[(start, name, bytes)] of the regions memory_regions names; raises
    unittest.SkipTest when /proc/<pid>/mem cannot be read here."""
    regions = []
    failures = []
    try:
        mem = open("/proc/%d/mem" % pid, "rb", buffering=0)
    except OSError as error:
        raise unittest.SkipTest("/proc/%d/mem cannot be opened here: %s" % (pid, error))
    with mem:
        for start, end, name in memory_regions(pid):
            try:
                mem.seek(start)
                regions.append((start, name, mem.read(end - start)))
            except OSError as error:
                failures.append("%s %x: %s" % (name, start, error))
    if not regions:
        raise unittest.SkipTest("no region of /proc/%d/mem can be read here: %s"
                                % (pid, failures[:3]))
    return regions


def copies(regions, needle):
    """Where `needle` (bytes) lies: "name+offset" for each copy, with the
    bytes just before it (what held it often shows there)."""
    found = []
    for start, name, data in regions:
        at = data.find(needle)
        while at >= 0:
            found.append("%s+%#x after %r" % (name, at, data[max(0, at - 32):at]))
            at = data.find(needle, at + 1)
    return found


class SecretsSeenFromOutside(reg.RegistrationTest):
    @contextlib.contextmanager
    def held(self, args, hold="key", typed_password=None, **env):
        """Runs the tool until the peer holds its `hold` answer and yields the
        process id; then lets it go and checks that the run succeeded. With
        `typed_password`, the run is interactive and the password is typed at
        the hidden entry."""
        reg.require_free_port()
        data = reg.DataFolder(self)
        peer = Peer(hold)
        answers = {"register": peer.register, "key": peer.key,
                   "configuration": peer.configuration}
        with HttpsStub(reg.PORT, reg.BASE_PATH, answers) as stub:
            run_env = stub.client_env(self.env(data, **env))
            session = process = None
            try:
                if typed_password is None:
                    process = subprocess.Popen(
                        command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=environment(run_env))
                else:
                    session = PtySession(args, env=run_env)
                    process = session.process
                    self.answer_questions(session, typed_password)
                deadline = time.monotonic() + 30
                while not peer.holding.wait(0.05):
                    if process.poll() is not None or time.monotonic() > deadline:
                        self.fail("the run never reached the %s request: %r"
                                  % (hold, self.finish(process, session)))
                yield process.pid
                peer.release.set()
                code, output = self.finish(process, session)
                self.assertEqual(code, 0, output)
            finally:
                peer.release.set()
                if session is not None:
                    session.close()
                elif process is not None:
                    if process.poll() is None:
                        process.kill()
                    process.communicate()

    def answer_questions(self, session, password):
        out = reg.Human(colour=True)
        session.read_until(out.ask("ask_login").encode())
        session.send(LOGIN.encode() + b"\r")
        session.read_until(out.ask("ask_password").encode())
        reg.Interactive.wait_for_hidden_entry(self, session)
        session.send(password.encode() + b"\r")
        session.read_until(out.machine_question().encode())
        session.send(MACHINE.encode() + b"\r")

    @staticmethod
    def finish(process, session):
        if session is not None:
            return session.wait(), session.output + session.stderr()
        stdout, stderr = process.communicate(timeout=60)
        return process.returncode, stdout + stderr

    def require_root(self):
        if os.geteuid() != 0:
            self.skipTest("reading another process's memory and environment takes root")

    def assertNowhereInMemory(self, pid, secrets_by_name):
        if SANITIZED:
            self.skipTest("a sanitizer build maps terabytes of shadow memory")
        regions = read_memory(pid)
        # A freed block keeps all but its first bytes, where the allocator
        # writes its links: each half of a secret is looked for on its own.
        found = {}
        for name, value in secrets_by_name.items():
            data = value.encode()
            middle = len(data) // 2
            for part, fragment in (("first half", data[:middle]), ("last half", data[middle:])):
                where = copies(regions, fragment)
                if where:
                    found["%s (%s)" % (name, part)] = where
        self.maxDiff = None
        self.assertEqual(found, {}, "copies left in the live process")

    # Command line and environment ---------------------------------------------------

    def test_command_line_and_environment_show_no_password(self):
        password = new_password()
        earlier = new_password()
        cases = [
            # arguments, ELVANO_PWD, the values the command line held
            (["-u", LOGIN, "-s", password, "-m", MACHINE], None, [password]),
            (["-u", LOGIN, "-s" + password, "-m", MACHINE], None, [password]),
            (["-u", LOGIN, "-s=" + password, "-m", MACHINE], None, [password]),
            (["-u", LOGIN, "--password", password, "-m", MACHINE], None, [password]),
            (["-u", LOGIN, "--password=" + password, "-m", MACHINE], None, [password]),
            (["-u", LOGIN, "-ys" + password, "-m", MACHINE], None, [password]),
            (["-yu", LOGIN, "-m", MACHINE, "-ys", password], None, [password]),
            (["-u", LOGIN, "-s", earlier, "-m", MACHINE, "--password", password], None,
             [earlier, password]),
            (["-u", LOGIN, "-m", MACHINE], password, []),
            (["-u", LOGIN, "-s", password, "-m", MACHINE], earlier, [password]),
        ]
        for args, variable, values in cases:
            with self.subTest(args=hidden(" ".join(args), password, earlier),
                              variable=variable is not None):
                environment_text = None
                with self.held(args, ELVANO_PWD=variable) as pid:
                    with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                        shown = cmdline.read()
                    try:
                        with open("/proc/%d/environ" % pid, "rb") as environ:
                            environment_text = environ.read()
                    except PermissionError:
                        pass  # not ours to read without root
                self.assertEqual(shown.decode().split("\0")[1:-1],
                                 [hidden(arg, *values) for arg in args])
                if environment_text is not None:
                    self.assertNotIn(password.encode(), environment_text)
                    self.assertNotIn(earlier.encode(), environment_text)
                    entries = environment_text.split(b"\0")
                    if variable is not None:
                        self.assertIn(b"ELVANO_PWD=" + b"x" * len(variable), entries)

    # Memory --------------------------------------------------------------------------

    def test_memory_holds_no_password_once_the_registration_is_done(self):
        self.require_root()
        cases = [
            # how the password is given
            "option",
            "environment",
            "hidden entry",
        ]
        for given in cases:
            with self.subTest(given=given):
                password = new_password()
                if given == "option":
                    context = self.held(["-u", LOGIN, "-s", password, "-m", MACHINE])
                elif given == "environment":
                    context = self.held(["-u", LOGIN, "-m", MACHINE], ELVANO_PWD=password)
                else:
                    context = self.held([], typed_password=password)
                with context as pid:
                    self.assertNowhereInMemory(pid, {
                        "password": password,
                        "base64(login:password)": basic_value(LOGIN, password)})

    def test_memory_holds_neither_key_nor_password_at_the_upload(self):
        self.require_root()
        password = new_password()
        args = ["-u", LOGIN, "-s", password, "-m", MACHINE,
                "--conf", str(CONFIG)]
        with self.held(args, hold="configuration") as pid:
            held = {"password": password, "base64(login:password)": basic_value(LOGIN, password)}
            for number, line in enumerate(PRIVATE_KEY_LINES, 1):
                held["private key line %d" % number] = line
            self.assertNowhereInMemory(pid, held)


if __name__ == "__main__":
    unittest.main()
