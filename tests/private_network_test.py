"""The suites' own network: a port taken in this machine's network is free for
the command that private_network.py runs, or the command is not run at all and
one message says why."""

import hashlib
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import unittest

LAUNCHER = pathlib.Path(__file__).resolve().parent / "private_network.py"

# Serves the port, connects to it, and says in which network it ran.
PROBE = """
import os, socket, sys
port = int(sys.argv[1])
server = socket.socket()
server.bind(("127.0.0.1", port))
server.listen()
client = socket.create_connection(("127.0.0.1", port), timeout=5)
peer, _ = server.accept()
client.sendall(b"x")
assert peer.recv(1) == b"x"
print("served", port, "mark", os.environ.get("ELVANO_PRIVATE_NETWORK"))
"""


def launch(port, command, env):
    return subprocess.run([sys.executable, str(LAUNCHER), "--port", str(port), "--", *command],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                          timeout=60)


class PrivateNetworkTest(unittest.TestCase):
    def setUp(self):
        # A port taken in this machine's network, as 8443 often is.
        self.taken = socket.socket()
        self.addCleanup(self.taken.close)
        self.taken.bind(("127.0.0.1", 0))
        self.taken.listen()
        self.port = self.taken.getsockname()[1]
        self.env = {k: v for k, v in os.environ.items() if k != "ELVANO_PRIVATE_NETWORK"}

    def test_taken_port_is_free_inside_or_nothing_runs(self):
        result = launch(self.port, [sys.executable, "-c", PROBE, str(self.port)], self.env)
        if result.returncode == 1 and result.stderr.startswith("private_network:"):
            # No namespace here: the command must not run against the other program.
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stdout, "")
            self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
            self.assertIn("port %d" % self.port, result.stderr)
            self.skipTest("no network namespace can be made here: " + result.stderr.strip())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "served %d mark 1\n" % self.port)

    def test_exit_status_and_arguments_pass_through(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            free_port = probe.getsockname()[1]
        result = launch(free_port, [sys.executable, "-c", "import sys; print(sys.argv[1:]); sys.exit(7)",
                                    "a b", "--port", ""], self.env)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertEqual(result.stdout, "['a b', '--port', '']\n")

    def test_command_already_in_its_network_runs_as_it_is(self):
        # Not moved again: the port taken in this network stays taken for it.
        env = dict(self.env, ELVANO_PRIVATE_NETWORK="1")
        result = launch(self.port, [sys.executable, "-c", PROBE, str(self.port)], env)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Address already in use", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_identity_and_second_host_are_the_tests_own(self):
        # A file the machine does not have is placed too, and nothing of it is
        # left outside.
        absent = "/etc/elvano-private-network-test-%d" % os.getpid()
        probe = """
import os, socket
print(open("/etc/machine-id").read().strip(), os.environ["ELVANO_TEST_MACHINE_ID"])
print(open(%r).read())
host = os.environ["ELVANO_OTHER_HOST"]
address = socket.getaddrinfo(host, 1, socket.AF_INET)[0][4][0]
server = socket.socket()
server.bind((address, 0))
server.listen()
socket.create_connection((host, server.getsockname()[1]), timeout=5).close()
print(host, address, open("/etc/os-release").read().startswith(open("/usr/lib/os-release").read()[:8]))
""" % absent
        result = subprocess.run([sys.executable, str(LAUNCHER), "--port", str(self.port),
                                 "--place", absent + "=placed", "--", sys.executable, "-c", probe],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=self.env, timeout=60)
        if result.returncode == 1 and result.stderr.startswith("private_network:") and \
                "machine identity" not in result.stderr:
            self.skipTest("no namespace can be made here: " + result.stderr.strip())
        self.assertEqual(result.returncode, 0, result.stderr)
        machine_id = "e1a5a0c0ffee4d1f9b2a7c3e5d6f8a90"
        self.assertEqual(result.stdout, "%s %s\nplaced\nother.example 127.0.0.2 True\n"
                         % (machine_id, machine_id))
        self.assertFalse(os.path.lexists(absent))

    def launch_own(self, options, probe, env=None):
        """Runs the Python `probe` through the launcher with `options`; skips
        when no namespace can be made here."""
        result = subprocess.run([sys.executable, str(LAUNCHER), "--port", str(self.port), *options,
                                 "--", sys.executable, "-c", probe],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=env or self.env, timeout=60)
        if result.returncode == 1 and "no namespace can be made here" in result.stderr:
            self.skipTest(result.stderr.strip())
        return result

    def test_identity_none_hides_every_identifier_source(self):
        # What the tool reads, in its order; each must be gone inside, and the
        # enclosing namespace (a suite's) must keep its own identifier.
        probe = """
import os
for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
    print(path, os.path.lexists(path))
print("dmi", os.listdir("/sys/class/dmi") if os.path.isdir("/sys/class/dmi") else [])
print("hosts", "other.example" in open("/etc/hosts").read())
"""
        hidden = ("/etc/machine-id False\n/var/lib/dbus/machine-id False\ndmi []\n"
                  "hosts True\n")
        nested = ("import subprocess, sys\n"
                  "subprocess.run([sys.executable, %r, '--port', '1', '--identity', 'none', '--',"
                  " sys.executable, '-c', %r], check=True)\n"
                  "print(open('/etc/machine-id').read().strip())\n" % (str(LAUNCHER), probe))
        cases = (("alone", probe, hidden),
                 ("inside a suite's namespace", nested,
                  hidden + "e1a5a0c0ffee4d1f9b2a7c3e5d6f8a90\n"))
        for name, code, expected in cases:
            with self.subTest(name):
                options = ["--identity", "none"] if code is probe else []
                result = self.launch_own(options, code)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)

    def test_identity_none_with_a_placed_fallback_source(self):
        # A later source of the identifier, placed where the first is hidden;
        # its folder may be missing too (no dbus on a minimal system), and is
        # then made inside only.
        missing = "/var/lib/elvano-private-network-test-%d/dbus" % os.getpid()
        probe = "import os\nprint(os.path.lexists('/etc/machine-id'), " \
                "open('/var/lib/dbus/machine-id').read(), open(%r).read())" \
                % (missing + "/machine-id")
        result = self.launch_own(["--identity", "none", "--place",
                                  "/var/lib/dbus/machine-id=0123456789abcdef0123456789ABCDEF",
                                  "--place", missing + "/machine-id=x"], probe)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "False 0123456789abcdef0123456789ABCDEF x\n")
        self.assertFalse(os.path.lexists(os.path.dirname(missing)))

    def test_identity_machine_leaves_the_machine_id_alone(self):
        probe = "import sys; sys.path.insert(0, %r)\n" % os.path.dirname(__file__) + \
            "from private_network_test import read_hex\nprint(read_hex('/etc/machine-id'))"
        result = self.launch_own(["--identity", "machine"], probe)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, read_hex("/etc/machine-id") + "\n")

    def test_place_from_a_file_larger_than_a_command_line_argument(self):
        # A trust bundle with an authority added is larger than one argument
        # may be (128 KiB); the real file it covers is left as it was.
        target = "/etc/ssl/certs/ca-certificates.crt"
        content = b"".join(b"line %06d of a large bundle\n" % i for i in range(10000))
        with tempfile.NamedTemporaryFile() as source:
            source.write(content)
            source.flush()
            before = read_hex(target)
            probe = "import hashlib; print(hashlib.sha256(open(%r, 'rb').read()).hexdigest())" \
                % target
            result = self.launch_own(["--place-from", "%s=%s" % (target, source.name)], probe)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, hashlib.sha256(content).hexdigest() + "\n")
        self.assertEqual(read_hex(target), before)

    def test_place_from_a_file_that_cannot_be_read_runs_nothing(self):
        result = self.launch_own(["--place-from", "/etc/elvano-x=/nonexistent/elvano"],
                                 "print('ran')")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertIn("/nonexistent/elvano", result.stderr)


def read_hex(path):
    """The bytes of `path` in hexadecimal, or the error that reading it gives."""
    try:
        with open(path, "rb") as source:
            return source.read().hex()
    except OSError as error:
        return "error %d" % error.errno


if __name__ == "__main__":
    unittest.main()
