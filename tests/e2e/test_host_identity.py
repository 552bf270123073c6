"""The machine's identifier as the tool finds it, on a machine that has none
or only a later source of it: the suites' own namespace is entered again with
the identifier files of the case (tests/private_network.py --identity none),
so every case runs whatever this machine has."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

from support.service import LocalService
from support.texts import TEXTS
from support.tool import clean_env, service_address, tool_binary

PORT, BASE_PATH = service_address()
LAUNCHER = pathlib.Path(__file__).resolve().parents[1] / "private_network.py"
LOGIN, PASSWORD = "alice", "s3cret-Pa55 w0rd"
REGISTER_ERROR = TEXTS["en"]["register_error"] + ": SYSTEM_INFO_ERROR\n"

# name, files placed where no identifier is, exit status, host id sent (None:
# nothing sent), standard error
CASES = (
    ("no identifier at all", [], 50, None, REGISTER_ERROR),
    ("malformed machine ids", ["/etc/machine-id=uninitialized\n",
                               "/var/lib/dbus/machine-id=0123"], 50, None, REGISTER_ERROR),
    ("dbus machine id only", ["/var/lib/dbus/machine-id=3D1219C7C4C5404AAA1F6D2A48ADFDA4\n"],
     0, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", ""),
)


@unittest.skipUnless(os.environ.get("ELVANO_PRIVATE_NETWORK") == "1",
                     "needs the suites' own namespace to hide the machine's identifier")
class HostIdentityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = LocalService(accounts=((LOGIN, PASSWORD),), port=PORT,
                                   base_path=BASE_PATH).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.service.cleanup()

    def test_identifier_sources_in_turn(self):
        for name, placed, status, host_id, stderr in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as data:
                mark = len(self.service.logged_requests())
                places = [option for item in placed for option in ("--place", item)]
                done = subprocess.run(
                    [sys.executable, str(LAUNCHER), "--port", str(PORT), "--identity", "none",
                     *places, "--", str(tool_binary()), "-u", LOGIN, "-m", "PC-" + str(status)],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                    # The mark keeps the command in this suite's network,
                    # where the service is.
                    env=self.service.client_env(clean_env(
                        PROGRAMDATA=data, ELVANO_PWD=PASSWORD, ELVANO_PRIVATE_NETWORK="1")))
                self.assertEqual((done.returncode, done.stderr.decode()), (status, stderr))
                registrations = [json.loads(r["body"])["systemInfo"]["hostId"]
                                 for r in self.service.logged_requests()[mark:]
                                 if r["method"] == "PUT"]
                self.assertEqual(registrations, [host_id] if host_id else [])


if __name__ == "__main__":
    unittest.main()
