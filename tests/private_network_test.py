"""The suites' own network: a port taken in this machine's network is free for
the command that private_network.py runs, or the command is not run at all and
one message says why."""

import os
import pathlib
import socket
import subprocess
import sys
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


if __name__ == "__main__":
    unittest.main()
