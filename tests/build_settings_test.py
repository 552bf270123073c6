"""The addresses compiled into the tool, as a configuration of the project
sets them: the administration address follows the service address unless it
is given, in a fresh build folder and when the service address changes in an
existing one."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[1]
CMAKE = shutil.which("cmake")


def configure(folder, *settings):
    """Configures the project (no tests, nothing built) in `folder`; returns
    the completed process."""
    return subprocess.run([CMAKE, "-S", str(SOURCE), "-B", str(folder), "-G", "Ninja",
                           "-DELVANO_BUILD_TESTS=OFF", *settings],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)


def compiled_addresses(folder):
    """(service, admin) as the generated header gives them to the tool."""
    header = (pathlib.Path(folder) / "generated" / "build_config.h").read_text()
    found = dict(re.findall(r'k(ServiceBaseUrl|AdminUrl) = "([^"]*)"', header))
    return found["ServiceBaseUrl"], found["AdminUrl"]


@unittest.skipUnless(CMAKE, "needs cmake")
class AdminAddressTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="elvano-configure-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_admin_address_follows_the_service_address_unless_given(self):
        # One build folder, configured again after each change as a user would.
        steps = (
            ((), "https://localhost:8443/", "https://localhost:8443/admin/"),
            (("-DELVANO_SERVICE_URL=https://service.example/",),
             "https://service.example/", "https://service.example/admin/"),
            (("-DELVANO_SERVICE_URL=https://backup.example:9443/api/v2/",),
             "https://backup.example:9443/api/v2/", "https://backup.example:9443/admin/"),
            (("-DELVANO_ADMIN_URL=https://desk.example/console/",),
             "https://backup.example:9443/api/v2/", "https://desk.example/console/"),
            (("-DELVANO_SERVICE_URL=https://service.example/",),
             "https://service.example/", "https://desk.example/console/"),
            (("-DELVANO_ADMIN_URL=",), "https://service.example/", "https://service.example/admin/"),
        )
        for settings, service, admin in steps:
            with self.subTest(settings=settings):
                done = configure(self.folder, *settings)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(compiled_addresses(self.folder), (service, admin))

    def test_folder_configured_with_the_old_fixed_default_follows_too(self):
        done = configure(self.folder, "-DELVANO_ADMIN_URL=https://localhost:8443/admin/")
        self.assertEqual(done.returncode, 0, done.stderr)
        cache = pathlib.Path(self.folder) / "CMakeCache.txt"
        # As a folder configured before the address was derived holds it.
        cache.write_text(re.sub(r"^ELVANO_ADMIN_URL_DERIVED:INTERNAL=.*\n", "",
                                cache.read_text(), flags=re.MULTILINE))
        done = configure(self.folder, "-DELVANO_SERVICE_URL=https://service.example/")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(compiled_addresses(self.folder),
                         ("https://service.example/", "https://service.example/admin/"))

    def test_admin_address_that_is_not_absolute_stops_the_configuration(self):
        for value in ("localhost/admin/", "ftp://desk.example/", "https:///admin/"):
            with self.subTest(value=value):
                done = configure(self.folder, "-DELVANO_ADMIN_URL=" + value)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("ELVANO_ADMIN_URL must be an absolute http or https address",
                              done.stderr)
                self.assertFalse((pathlib.Path(self.folder) / "generated").exists())


if __name__ == "__main__":
    unittest.main()
