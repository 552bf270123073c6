"""Data folders made beforehand by someone else, under Wine: every run gives
them, and what they hold, the tool's own protected access list."""

import os
import shutil
import stat

import winerun
from test_wine import PASSWORD, WineCase, scripted, setUpModule, tearDownModule  # noqa: F401

EVERYONE = "S-1-1-0"


def dump(paths):
    """The access lists of the paths as acl_dump.exe reads them back: for each,
    whether it is protected and the set of (type, sid, mask) entries."""
    done = winerun.wine([winerun.helpers_dir() / "acl_dump.exe",
                         *[winerun.windows_path(p) for p in paths]])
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
    return [lists[winerun.windows_path(p)] for p in paths]


def unix_mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class ExistingDataFolderTest(WineCase):
    def register(self, machine):
        with winerun.service():
            done = winerun.run(scripted(machine, PASSWORD))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_open_folders_made_beforehand_come_out_protected(self):
        data = winerun.data_dir()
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
            self.assertIn(EVERYONE, {sid for _, sid, _ in entry["aces"]}, entry)

        self.register("WIN-OPEN")
        self.assertEqual(dump(folders), fresh_folders)
        self.assertEqual([unix_mode(p) for p in folders], fresh_modes)
        for path, entry in zip(held, dump(held)):
            self.assertNotIn(EVERYONE, {sid for _, sid, _ in entry["aces"]}, path)
            self.assertEqual(entry["aces"], fresh_file["aces"], path)
            self.assertEqual(path.read_text(), "someone else's")
