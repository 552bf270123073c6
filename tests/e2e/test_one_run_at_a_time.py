"""Two runs on one machine at once (a deployment script and a person, a startup
script started twice): one run holds the data folder from the
existing-configuration check to its end, the other waits and then goes on
with what it finds. The two never leave the credentials of one machine next
to the keys of another, a run killed while holding the folder holds nothing
back, and a run waiting for its user holds nothing."""

import contextlib
import select
import subprocess
import threading
import time
import unittest

import test_registration as reg
from support import target
from support.https_stub import HttpsStub
from support.service import encode_machine_name
from support.tool import command, environment

FIRST, SECOND = "PC-A", "PC-B"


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

    def finish(self, process, answers=None):
        stdout, stderr = process.communicate(answers, timeout=target.run_timeout(60))
        return process.returncode, stdout.decode(), target.program_stderr(stderr).decode()

    def assertOneMachine(self, data, machine):
        login = machine_login(machine)
        self.assertEqual(
            (data.path("config/auth.conf").read_bytes(), data.path("ssh/sshkey").read_bytes(),
             data.path("ssh/sshkey.pub").read_bytes()),
            (('{"login":"%s","token":"t-%s"}' % (login, login)).encode(),
             b"private key of " + login.encode(), b"public key of " + login.encode()))

    def test_a_second_run_waits_for_the_first_and_goes_on_with_what_it_finds(self):
        h = reg.Human()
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
                    self.assertEqual(self.finish(second), (code, stdout, stderr))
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
        h = reg.Human()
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
        h = reg.Human()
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

    def read_until(self, process, expected):
        seen = b""
        deadline = time.monotonic() + target.run_timeout(30)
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
