"""A throwaway PROGRAMDATA folder for one test; the tool's files go under Elvanosafe.

    DataFolder(test)          made now, removed when the test ends
    .root, .base              the PROGRAMDATA folder and its Elvanosafe folder
    path(relative)            a path under Elvanosafe
    write(relative, data, mode=0o600) -> path
                              writes a file, making missing folders (mode 0755)
    snapshot() -> dict        every path under the folder: kind, mode, file bytes
    mode(relative) -> int     the permission bits of a path under Elvanosafe
"""

import os
import pathlib
import shutil
import stat
import tempfile


class DataFolder:
    def __init__(self, test):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-data-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        self.base = self.root / "Elvanosafe"

    def path(self, relative):
        return self.base / relative

    def write(self, relative, data, mode=0o600):
        path = self.path(relative)
        for parent in reversed(path.relative_to(self.root).parents[:-1]):
            if not (self.root / parent).exists():
                (self.root / parent).mkdir()
                os.chmod(self.root / parent, 0o755)
        path.write_bytes(data)
        os.chmod(path, mode)
        return path

    def snapshot(self):
        tree = {}
        for folder, folders, files in os.walk(self.root):
            for name in folders + files:
                path = pathlib.Path(folder) / name
                info = os.lstat(path)
                data = path.read_bytes() if stat.S_ISREG(info.st_mode) else None
                tree[str(path.relative_to(self.root))] = (stat.S_IFMT(info.st_mode),
                                                          stat.S_IMODE(info.st_mode), data)
        return tree

    def mode(self, relative):
        return stat.S_IMODE(os.stat(self.path(relative)).st_mode)
