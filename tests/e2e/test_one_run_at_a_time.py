"""Two runs on one machine at once (a deployment script and a person, a startup
script started twice): one run holds the data folder from the
existing-configuration check to its end, the other waits and then goes on
with what it finds. The two never leave the credentials of one machine next
to the keys of another, a run killed while holding the folder holds nothing
back, and a run waiting for its user holds nothing."""

import contextlib
import fcntl
import os
import select
import shutil
import subprocess
import sys
import threading
import time
import unittest

import test_registration as reg
from support import target
from support.https_stub import HttpsStub
from support.human import CYAN, YELLOW, Human
from support.service import encode_machine_name
from support.texts import J_BANNER, jline
from support.tool import PtySession, command, environment

FIRST, SECOND = "PC-A", "PC-B"
LOCK_FILE = "registration.lock"
NOBODY = 65534
CAN_BE_NOBODY = os.geteuid() == 0 and bool(shutil.which("setpriv"))

# Run as another user: opens the path, holds flock on it, says so, and keeps
# it until its standard input closes.
HOLD_AS_ANOTHER_USER = (
    "import fcntl, os, sys\n"
    "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
    "fcntl.flock(fd, fcntl.LOCK_EX)\n"
    "print('held', flush=True)\n"
    "sys.stdin.read()\n")


def machine_login(machine):
    return "m-" + encode_machine_name(machine)


class Peer:
    """A service whose registration answers carry credentials of the machine
    asked for and whose key answers carry that machine's keys; the key answer
    for the machine `held` waits until `release` is set."""

    def __init__(self, held):
        self.held = machine_login(held)
        self.release = threading.Event()
        self.released_at = None
        self.registered = []  # (machine login, when the request came)

    def register(self, request):
        login = "m-" + request.path.rsplit("/", 1)[1]
        self.registered.append((login, time.monotonic()))
        return 201, {"iduser": login, "idmac": login, "token": "t-" + login}, None

    def key(self, request):
        login = request.basic[0]
        if login == self.held:
            self.release.wait(120)
        return 200, {"public": "public key of " + login, "private": "private key of " + login}, None

    def let_go(self):
        self.released_at = time.monotonic()
        self.release.set()


class OneRunAtATime(reg.RegistrationTest):
    @contextlib.contextmanager
    def serving(self, peer):
        reg.require_free_port()
        with HttpsStub(reg.PORT, reg.BASE_PATH,
                       {"register": peer.register, "key": peer.key}) as stub:
            try:
                yield stub
            finally:
                # No answer is left waiting when the stub stops.
                peer.release.set()

    def start(self, stub, data, machine, *extra):
        process = subprocess.Popen(
            command(["-u", reg.LOGIN, "-s", reg.PASSWORD, "-m", machine, *extra]),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=environment(stub.client_env(self.env(data))))
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream is not None:
                stream.close()

    def wait_for_key_request(self, stub, process):
        """Until the run has asked for its keys: it has written its credentials
        and holds the data folder."""
        deadline = time.monotonic() + target.run_timeout(30)
        while not any(r.route == "key" for r in stub.requests):
            if process.poll() is not None or time.monotonic() > deadline:
                self.fail("the first run never asked for its keys: %r"
                          % (process.communicate(),))
            time.sleep(0.02)

    def finish(self, process, answers=None, timeout=60):
        stdout, stderr = process.communicate(answers, timeout=target.run_timeout(timeout))
        return process.returncode, stdout.decode(), target.program_stderr(stderr).decode()

    def assertOneMachine(self, data, machine):
        login = machine_login(machine)
        self.assertEqual(
            (data.path("config/auth.conf").read_bytes(), data.path("ssh/sshkey").read_bytes(),
             data.path("ssh/sshkey.pub").read_bytes()),
            (('{"login":"%s","token":"t-%s"}' % (login, login)).encode(),
             b"private key of " + login.encode(), b"public key of " + login.encode()))

    def test_a_second_run_waits_for_the_first_and_goes_on_with_what_it_finds(self):
        h = Human()
        cases = [
            # options of the second run, its exit code, output, error output
            (["--yes"], 0, h.banner() + h.success(SECOND, overwrite=True), ""),
            ([], 4, h.banner(), h.line("cancelled_exists")),
        ]
        for extra, code, stdout, stderr in cases:
            with self.subTest(second=extra):
                data = reg.DataFolder(self)
                peer = Peer(held=FIRST)
                with self.serving(peer) as stub:
                    first = self.start(stub, data, FIRST, "--yes")
                    self.wait_for_key_request(stub, first)
                    second = self.start(stub, data, SECOND, *extra)
                    # Time enough for a second run that does not wait to be done.
                    try:
                        second.wait(timeout=target.run_timeout(3))
                    except subprocess.TimeoutExpired:
                        pass
                    self.assertIsNone(second.poll(), "the second run did not wait for the first")
                    peer.let_go()
                    self.assertEqual(self.finish(first), (0, h.banner() + h.success(FIRST), ""))
                    # The second run said at once why it waited.
                    self.assertEqual(self.finish(second),
                                     (code, stdout.replace(h.banner(),
                                                           h.banner() + h.line("waiting"), 1),
                                      stderr))
                second_registered = [when for login, when in peer.registered
                                     if login == machine_login(SECOND)]
                if code == 0:
                    self.assertEqual(len(second_registered), 1)
                    self.assertGreater(second_registered[0], peer.released_at)
                    self.assertOneMachine(data, SECOND)
                else:
                    self.assertEqual(second_registered, [])
                    self.assertOneMachine(data, FIRST)

    def test_a_run_killed_while_holding_the_data_folder_holds_nothing_back(self):
        h = Human()
        data = reg.DataFolder(self)
        peer = Peer(held=FIRST)
        with self.serving(peer) as stub:
            first = self.start(stub, data, FIRST, "--yes")
            self.wait_for_key_request(stub, first)
            first.kill()
            first.wait(timeout=target.run_timeout(10))
            # Well within the wait for a live holder (120 s): nothing stale is left.
            second = self.start(stub, data, SECOND, "--yes")
            self.assertEqual(self.finish(second),
                             (0, h.banner() + h.success(SECOND, overwrite=True), ""))
        self.assertOneMachine(data, SECOND)

    def test_a_run_at_its_questions_holds_nothing_and_asks_about_what_appeared(self):
        h = Human()
        data = reg.DataFolder(self)
        with self.serving(Peer(held="nobody")) as stub:
            asking = subprocess.Popen(command([]), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE,
                                      env=environment(stub.client_env(self.env(
                                          data, ELVANO_PWD=reg.PASSWORD))))
            self.addCleanup(self.end, asking)
            shown = h.banner() + h.ask("ask_login")
            self.read_until(asking, shown.encode())
            # While the first run waits for its user, another registers the machine.
            scripted = self.start(stub, data, SECOND, "--yes")
            self.assertEqual(self.finish(scripted), (0, h.banner() + h.success(SECOND), ""))
            # The first run finds that configuration once it holds the folder,
            # and asks before replacing it.
            # (What follows the login question; the rest was read above.)
            answers = ("%s\n%s\ny\n" % (reg.LOGIN, FIRST)).encode()
            self.assertEqual(self.finish(asking, answers), (
                0, h.line("pwd_env") + h.machine_question() + h.ask("config_exists")
                + h.success(FIRST, overwrite=True), ""))
        self.assertOneMachine(data, FIRST)

    @target.skip_unless_carried("posix-lock-file")
    def test_a_run_waiting_for_another_says_why_at_once_and_names_the_cause_at_the_end(self):
        """Another run holds the lock file for longer than the wait (120 s):
        both forms say at once that another registration is in progress, and
        end with exit code 60 and that cause, having sent nothing."""
        h = Human()
        data = reg.DataFolder(self)
        data.base.mkdir(mode=0o700)
        lock = os.open(data.path(LOCK_FILE), os.O_RDONLY | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        with self.serving(Peer(held="nobody")) as stub:
            runs = {form: self.start(stub, data, SECOND, "--yes", *extra)
                    for form, extra in (("human", []), ("json", ["--json"]))}
            started = time.monotonic()
            for form, process in runs.items():
                said = (h.banner() + h.line("waiting") if form == "human" else
                        J_BANNER + jline("data_dir_setup", "waiting_for_other_registration"))
                self.read_until(process, said.encode(), timeout=10)
            self.assertLess(time.monotonic() - started, 10)
            human = self.finish(runs["human"], timeout=180)
            waited = time.monotonic() - started
            json_form = self.finish(runs["json"], timeout=60)
            self.assertEqual(human, (60, "", h.line("busy")))
            self.assertEqual(json_form, (60, jline("data_dir_setup",
                                                   "other_registration_in_progress", "error"),
                                         ""))
            self.assertGreaterEqual(waited, 115)
            self.assertEqual(stub.requests, [])

    @unittest.skipUnless(CAN_BE_NOBODY, "needs root and setpriv to act as another user")
    @target.skip_unless_carried("posix-lock-file")
    def test_another_user_cannot_hold_the_machine(self):
        """User nobody holds flock on the data folder (the run's lock before)
        of a loose earlier installation, or made the data folder in an open
        program-data folder and holds a lock file of its own there: the run is
        not held back, and after it nobody cannot even open the lock file."""
        h = Human()

        def loose_installation(data):
            data.base.mkdir(mode=0o755)
            os.chmod(data.base, 0o755)
            return data.base, 0, h.banner() + h.success(SECOND), ""

        def made_by_nobody(data):
            os.chmod(data.root, 0o777)
            subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                            "--clear-groups", sys.executable, "-c",
                            "import os, sys\n"
                            "os.mkdir(sys.argv[1], 0o755)\n"
                            "os.close(os.open(os.path.join(sys.argv[1], sys.argv[2]), "
                            "os.O_CREAT | os.O_RDONLY, 0o644))\n",
                            str(data.base), LOCK_FILE], check=True, timeout=30)
            # Someone else's lock file is refused, not held: the folder failure.
            return data.path(LOCK_FILE), 60, h.banner(), h.line("dir_error")

        for arrange in (loose_installation, made_by_nobody):
            with self.subTest(arrange.__name__):
                data = reg.DataFolder(self)
                os.chmod(data.root, 0o755)
                held, code, stdout, stderr = arrange(data)
                holder = subprocess.Popen(
                    ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                     sys.executable, "-c", HOLD_AS_ANOTHER_USER, str(held)],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                self.addCleanup(self.end, holder)
                self.assertEqual(holder.stdout.readline(), b"held\n")
                with self.serving(Peer(held="nobody")) as stub:
                    started = time.monotonic()
                    run = self.start(stub, data, SECOND, "--yes")
                    self.assertEqual(self.finish(run, timeout=60), (code, stdout, stderr))
                    self.assertLess(time.monotonic() - started, 30, "the run was held back")
                    if code != 0:
                        self.assertEqual(stub.requests, [])
                if code == 0:
                    self.assertOneMachine(data, SECOND)
                    self.assertEqual(os.stat(data.path(LOCK_FILE)).st_uid, os.geteuid())
                    self.assertEqual(os.stat(data.path(LOCK_FILE)).st_mode & 0o777, 0o600)
                # Not even the lock file's name can be reached by nobody now.
                tried = subprocess.run(
                    ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                     sys.executable, "-c", "import os, sys; os.open(sys.argv[1], os.O_RDONLY)",
                     str(data.path(LOCK_FILE))], capture_output=True, timeout=30)
                self.assertNotEqual(tried.returncode, 0)
                self.assertIn(b"PermissionError", tried.stderr)

    @target.skip_unless_carried("terminal-modes")
    def test_a_yes_is_for_the_configuration_it_was_asked_about(self):
        """While the person reads the replacement question at the console,
        another run replaces the configuration: the run asks again before
        replacing what the person never saw."""
        for second_answer in ("n", "y"):
            with self.subTest(second_answer=second_answer):
                out = Human(colour=True)
                data = reg.DataFolder(self)
                data.install_legacy()
                with self.serving(Peer(held="nobody")) as stub:
                    session = PtySession([], env=stub.client_env(self.env(
                        data, ELVANO_PWD=reg.PASSWORD)))
                    try:
                        question = out.paint(out.ask("config_exists"), YELLOW)
                        session.read_until(question.encode())
                        other = self.start(stub, data, FIRST, "--yes")
                        code, _, stderr = self.finish(other)
                        self.assertEqual((code, stderr), (0, ""))
                        self.assertOneMachine(data, FIRST)
                        session.send(b"y\r")
                        session.read_until(out.ask("ask_login").encode())
                        session.send(reg.LOGIN.encode() + b"\r")
                        session.read_until(out.machine_question().encode())
                        session.send(SECOND.encode() + b"\r")
                        asked_again = (out.banner() + question + "y\n"
                                       + out.line("overwriting", CYAN)
                                       + out.ask("ask_login") + reg.LOGIN + "\n"
                                       + out.line("pwd_env", CYAN)
                                       + out.machine_question() + SECOND
                                       + "\n" + question)
                        session.read_until(asked_again.encode())
                        session.send(second_answer.encode() + b"\r")
                        code = session.wait()
                        if second_answer == "n":
                            expected = asked_again + "n\n" + out.line("cancelled")
                        else:
                            expected = asked_again + "y\n" + out.success(SECOND, overwrite=True)
                        self.assertEqual((code, session.output.decode()), (0, expected))
                    finally:
                        session.close()
                self.assertOneMachine(data, FIRST if second_answer == "n" else SECOND)

    def read_until(self, process, expected, timeout=30):
        seen = b""
        deadline = time.monotonic() + target.run_timeout(timeout)
        while not seen.endswith(expected):
            left = deadline - time.monotonic()
            ready = select.select([process.stdout], [], [], max(left, 0))[0]
            chunk = process.stdout.read1(4096) if ready else b""
            if not chunk:
                self.fail("no %r in %r" % (expected, seen))
            seen += chunk
        self.assertEqual(seen, expected)


if __name__ == "__main__":
    unittest.main()
