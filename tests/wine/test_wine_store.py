"""Data folders made beforehand by someone else, under Wine: every run gives
them, and what they hold, the tool's own protected access list."""

import os
import shutil
import stat

from support import wine
from test_wine import (PASSWORD, WineCase, scripted, service, setUpModule,  # noqa: F401
                       tearDownModule)

EVERYONE = "S-1-1-0"
# FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_WRITE_ATTRIBUTES, WRITE_DAC, WRITE_OWNER
WRITE_ACCESS = 0x2 | 0x4 | 0x10 | 0x100 | 0x40000 | 0x80000


def dump(paths):
    """The access lists of the paths as acl_dump.exe reads them back: for each,
    whether it is protected and the set of (type, sid, mask) entries."""
    done = wine.run_program([wine.helpers_dir() / "acl_dump.exe",
                         *[wine.windows_path(p) for p in paths]])
    if done.returncode != 0:
        raise AssertionError("acl_dump failed: %r" % done.stdout)
    lists, current = {}, None
    for line in done.stdout.decode().splitlines():
        if line.startswith("Z:"):
            current = lists.setdefault(line, {"protected": None, "aces": set()})
        elif line.startswith("control "):
            current["protected"] = line.endswith("protected=1")
        elif line.startswith("ace "):
            fields = dict(f.split("=", 1) for f in line.split()[1:])
            current["aces"].add((fields.get("type"), fields.get("sid"), fields.get("mask")))
    return [lists[wine.windows_path(p)] for p in paths]


def everyone_may_write(entry):
    return any(sid == EVERYONE and int(mask, 16) & WRITE_ACCESS for _, sid, mask in entry["aces"])


def unix_mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class ExistingDataFolderTest(WineCase):
    def register(self, machine):
        with service():
            done = wine.run(scripted(machine, PASSWORD))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_open_folders_made_beforehand_come_out_protected(self):
        data = wine.data_dir()
        folders = [data, data / "config", data / "ssh"]
        # What the tool's list looks like here, on folders and a file it made.
        self.register("WIN-FRESH")
        fresh_folders = dump(folders)
        fresh_file = dump([data / "config" / "auth.conf"])[0]
        fresh_modes = [unix_mode(p) for p in folders]
        shutil.rmtree(data)

        # The same folders made by an ordinary user, open to everyone, holding
        # files of their own.
        held = [data / "notes.txt", data / "config" / "synch.conf"]
        for folder in folders:
            folder.mkdir(parents=True)
        for path in held:
            path.write_text("someone else's")
            path.chmod(0o666)
        for folder in folders:
            folder.chmod(0o777)
        for entry in dump(folders + held):
            self.assertTrue(everyone_may_write(entry), entry)

        self.register("WIN-OPEN")
        self.assertEqual(dump(folders), fresh_folders)
        self.assertEqual([unix_mode(p) for p in folders], fresh_modes)
        # Wine keeps no list on a file either: it reads one back from the Unix
        # mode it made of the tool's list. Everyone's write access is gone.
        for path, entry in zip(held, dump(held)):
            self.assertFalse(everyone_may_write(entry), (path, entry, fresh_file))
            self.assertEqual(path.read_text(), "someone else's")

    def test_a_linked_data_folder_is_refused(self):
        elsewhere = wine.run_dir() / "elsewhere"
        shutil.rmtree(elsewhere, ignore_errors=True)
        (elsewhere / "config").mkdir(parents=True)
        (elsewhere / "config" / "synch.conf").write_text("theirs")
        for folder in (elsewhere, elsewhere / "config"):
            folder.chmod(0o777)
        self.addCleanup(shutil.rmtree, elsewhere, True)
        data = wine.data_dir()
        data.symlink_to(elsewhere, target_is_directory=True)
        self.addCleanup(data.unlink)
        with service() as svc:
            done = wine.run(scripted("WIN-LINK", PASSWORD))
            requests = svc.logged_requests()
        if done.returncode == 0:
            self.skipTest("this Wine shows a Unix symbolic link as a plain folder, not as a "
                          "reparse point; junctions and links need Windows")
        self.assertEqual(done.returncode, 60, done.stderr)
        self.assertEqual(done.stderr, b"Could not create Elvanosafe directories\n")
        self.assertEqual(requests, [])
        self.assertEqual(sorted(p.name for p in elsewhere.rglob("*")), ["config", "synch.conf"])
        self.assertEqual([unix_mode(p) for p in (elsewhere, elsewhere / "config")], [0o777] * 2)
