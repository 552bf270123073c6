"""The local store attacked as a hostile machine would: a full disk, a kill at
each point of a replacement, folders left open or replaced by links, a data
path deeper than any system takes, and the umask of the caller."""

import base64
import itertools
import json
import os
import pathlib
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_registration as reg
from support import target
from support.human import Human
from support.tool import command, environment

ARGS = ["-u", reg.LOGIN, "-s", reg.PASSWORD, "-m", reg.MACHINE]
NEW_CREDENTIALS = re.compile(rb'\{"login":"[^"\\]+","token":"[0-9a-f]{64}"\}')
TEMPORARY = re.compile(r"\..+\.tmp-[a-z0-9]{12}$")
AS_ROOT = os.geteuid() == 0
LOCK_FILE = "registration.lock"


def temporary_files(data):
    return sorted(str(path.relative_to(data.base)) for path in data.base.rglob("*")
                  if TEMPORARY.match(path.name))


# Runs inside a private mount namespace: mounts a small file system over the
# first argument, copies the prepared data folder into it, fills what space is
# left, runs the tool on it and prints what came out as one JSON object.
FULL_DISK = r"""
import base64, json, os, shutil, stat, subprocess, sys
mount_point, prepared, *tool = sys.argv[1:]
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "elvano-full", mount_point],
               check=True)
shutil.copytree(prepared, mount_point, dirs_exist_ok=True, symlinks=True)
fd = os.open(os.path.join(mount_point, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
try:
    while True:
        os.write(fd, b"\0" * 4096)
except OSError:
    pass
try:
    os.write(fd, b"\0")
    sys.exit("the file system did not fill up")
except OSError:
    pass
os.close(fd)
done = subprocess.run(tool, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
tree = {}
base = os.path.join(mount_point, "Elvanosafe")
for folder, folders, files in os.walk(base):
    for name in folders + files:
        path = os.path.join(folder, name)
        info = os.lstat(path)
        content = None
        if stat.S_ISREG(info.st_mode):
            with open(path, "rb") as f:
                content = base64.b64encode(f.read()).decode()
        tree[os.path.relpath(path, base)] = [stat.S_IMODE(info.st_mode), content]
print(json.dumps({"code": done.returncode, "stdout": done.stdout.decode(),
                  "stderr": done.stderr.decode(), "tree": tree}))
"""


class LocalStore(reg.RegistrationTest):
    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def run_yes(self, data, **env):
        return self.run_tool([*ARGS, "--yes"], data, self.service, **env)

    @unittest.skipUnless(AS_ROOT and shutil.which("unshare") and shutil.which("mount"),
                         "needs root to mount a small file system in a private namespace")
    @target.skip_unless_carried("private-mount-namespace")
    def test_full_disk_registers_nothing_and_keeps_the_earlier_installation(self):
        """Nothing is registered that cannot be kept: the data folder set-up
        finds that config keeps no file, before anything is sent."""
        data = reg.DataFolder(self)
        data.install_legacy()
        mark = len(self.service.logged_requests())
        mount_point = pathlib.Path(tempfile.mkdtemp(prefix="elvano-full-disk-"))
        self.addCleanup(os.rmdir, mount_point)
        done = subprocess.run(
            ["unshare", "-m", "--propagation", "private", sys.executable, "-c", FULL_DISK,
             str(mount_point), str(data.root), *command([*ARGS, "--yes"])],
            env=environment(self.env(data, self.service, PROGRAMDATA=str(mount_point))),
            capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        h = Human()
        self.assertEqual((result["code"], result["stdout"], result["stderr"]),
                         (61, h.banner() + h.line("overwriting"),
                          h.line("creds_error", suffix=": AUTH_FILE_WRITE_ERROR")))
        self.assertEqual(self.requests_since(self.service, mark), [])
        tree = {path: (mode, None if content is None else base64.b64decode(content))
                for path, (mode, content) in result["tree"].items()}
        # Every file of the earlier installation as it was, no temporary file;
        # only the folders changed, made the tool's own, and the lock file.
        expected = {relative: (mode, content) for relative, (content, mode) in reg.LEGACY.items()}
        expected.update({"ssh/sshkey": (0o600, b"old private key"),
                         "ssh/sshkey.pub": (0o644, b"old public key"),
                         "config": (0o700, None), "ssh": (0o700, None),
                         LOCK_FILE: (0o600, b"")})
        self.assertEqual(tree, expected)

    @unittest.skipUnless(AS_ROOT and shutil.which("unshare") and shutil.which("mount"),
                         "needs root to mount the data folder read-only in a private namespace")
    @target.skip_unless_carried("private-mount-namespace")
    def test_read_only_data_folder_registers_nothing(self):
        """The program-data folder mounted read-only: an installation of this
        tool (its folders private, its lock file there) ends at the data
        folder set-up with the credentials file's failure; one whose folders
        are not yet the tool's own cannot even be made private (60). Either
        way nothing is sent and nothing changes."""
        h = Human()
        cases = [
            # name, the tool's own already, exit code, stderr
            ("installed by this tool", True, 61,
             h.line("creds_error", suffix=": AUTH_FILE_CREATION_ERROR")),
            ("folders still open", False, 60, h.line("dir_error")),
        ]
        for name, own, code, stderr in cases:
            with self.subTest(name):
                data = reg.DataFolder(self)
                data.install_legacy()
                if own:
                    for folder in ("", "config", "ssh"):
                        os.chmod(data.path(folder), 0o700)
                    data.write(LOCK_FILE, b"", 0o600)
                before = data.snapshot()
                mark = len(self.service.logged_requests())
                done = subprocess.run(
                    ["unshare", "-m", "--propagation", "private", "sh", "-c",
                     'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift '
                     '&& exec "$@"', "sh", str(data.root), *command([*ARGS, "--yes"])],
                    env=environment(self.env(data, self.service)), capture_output=True,
                    timeout=120)
                self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()),
                                 (code, h.banner() + h.line("overwriting") if own else h.banner(),
                                  stderr))
                self.assertEqual(self.requests_since(self.service, mark), [])
                self.assertEqual(data.snapshot(), before)

    @unittest.skipUnless(shutil.which("strace"), "needs strace to stop the run at a chosen call")
    @target.skip_unless_carried("system-call-kill-points")
    def test_a_kill_at_any_point_of_a_replacement_leaves_whole_credentials(self):
        earlier = reg.LEGACY["config/auth.conf"][0]
        renames = "rename,renameat,renameat2"
        cases = [
            # where the run is killed (before the given call of that system call),
            # whether the new credentials are in place by then, the temporary
            # files the kill leaves behind
            # (the first two syncs and removals are those of the proofs that
            # config and ssh keep what is written in them)
            ("proving config writable", "fsync", 1, False, ["config/.writable"]),
            ("credentials written, not yet flushed", "fsync", 3, False, ["config/.auth.conf"]),
            ("credentials flushed, not yet renamed", renames, 1, False, ["config/.auth.conf"]),
            ("credentials renamed, folder not yet flushed", "fsync", 4, True, []),
            ("earlier files not yet removed", "unlinkat", 3, True, []),
            # Both key files are written before either is renamed.
            ("private key not yet renamed", renames, 2, True, ["ssh/.sshkey.pub", "ssh/.sshkey"]),
        ]
        for name, calls, when, replaced, left in cases:
            with self.subTest(name):
                data = reg.DataFolder(self)
                data.install_legacy()
                done = subprocess.run(
                    ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                     "-e", "inject=%s:error=EINTR:signal=KILL:when=%d" % (calls, when),
                     *command([*ARGS, "--yes"])],
                    env=environment(self.env(data, self.service)), capture_output=True,
                    timeout=120)
                self.assertIn(done.returncode, (-9, 137), done.stderr)
                auth = data.path("config/auth.conf").read_bytes()
                if replaced:
                    self.assertRegex(auth, NEW_CREDENTIALS)
                    self.assertEqual(data.mode("config/auth.conf"), 0o600)
                else:
                    self.assertEqual(auth, earlier)
                self.assertEqual([re.sub(r"\.tmp-.*", "", path) for path in temporary_files(data)],
                                 left)
                # The next run replaces it cleanly and clears what the killed one left.
                again = self.run_yes(data)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertRegex(data.path("config/auth.conf").read_bytes(), NEW_CREDENTIALS)
                self.assertEqual(temporary_files(data), [])
                for relative in ("config/sshkey", "config/sshkey.pub", "config/synch.conf"):
                    self.assertFalse(os.path.lexists(data.path(relative)), relative)

    @unittest.skipUnless(shutil.which("strace") and shutil.which("ssh-keygen"),
                         "needs strace to stop the run at a chosen call and ssh-keygen")
    @target.skip_unless_carried("system-call-kill-points")
    def test_a_kill_at_any_sync_or_rename_of_a_replacement_leaves_a_key_pair(self):
        """A replacement killed at each sync and each rename in turn: the key
        files are both the earlier pair, or sshkey.pub is the public half of
        sshkey. Both new key files are written and synced before either is
        renamed, and the two renames follow each other with nothing between;
        a kill exactly between those two renames is the one point where the
        new private key lies beside the earlier public key (two separate
        files cannot be renamed as one), and it is the only such point."""
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="elvano-old-pair-"))
        self.addCleanup(shutil.rmtree, scratch, True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "old",
                        "-f", str(scratch / "sshkey")], check=True, timeout=60)
        old_pair = ((scratch / "sshkey").read_bytes(), (scratch / "sshkey.pub").read_bytes())
        renames = "rename,renameat,renameat2"
        mixed = []
        for calls in ("fsync", renames):
            for when in range(1, 40):
                data = reg.DataFolder(self)
                data.install_legacy()
                data.write("ssh/sshkey", old_pair[0], 0o600)
                data.write("ssh/sshkey.pub", old_pair[1], 0o644)
                traced_env = environment(self.env(data, self.service))
                if "ASAN_OPTIONS" in traced_env:
                    # A run that gets past every such call ends under strace,
                    # where LeakSanitizer cannot run.
                    traced_env["ASAN_OPTIONS"] += ":detect_leaks=0"
                done = subprocess.run(
                    ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                     "-e", "inject=%s:error=EINTR:signal=KILL:when=%d" % (calls, when),
                     *command([*ARGS, "--yes"])],
                    env=traced_env, capture_output=True, timeout=120)
                if done.returncode == 0:
                    break  # the run went past every such call
                self.assertIn(done.returncode, (-9, 137), done.stderr)
                pair = (data.path("ssh/sshkey").read_bytes(),
                        data.path("ssh/sshkey.pub").read_bytes())
                if pair == old_pair:
                    continue
                derived = reg.derive_public_key(data.path("ssh/sshkey"))
                if derived.split()[:2] != pair[1].split()[:2]:
                    mixed.append((calls, when, pair[1] == old_pair[1]))
            else:
                self.fail("the run never got past the %s calls" % calls)
        # The one window: killed at the public key's rename, just after the
        # private key's, the earlier public key is still in place.
        self.assertEqual(len(mixed), 1, mixed)
        self.assertEqual(mixed[0][0], renames, mixed)
        self.assertTrue(mixed[0][2], "not the earlier public key: %r" % (mixed,))

    def test_open_folders_come_out_private(self):
        data = reg.DataFolder(self)
        data.install_legacy()
        for folder in ("", "config", "ssh"):
            os.chmod(data.path(folder), 0o777)
            if AS_ROOT:
                os.chown(data.path(folder), 65534, 65534)
        mark = len(self.service.logged_requests())
        done = self.run_yes(data)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegistered(self.service, data, self.requests_since(self.service, mark))
        if target.carries("posix-file-modes", self):
            for folder in ("", "config", "ssh"):
                self.assertEqual(data.mode(folder), 0o700, folder)
                self.assertEqual(os.stat(data.path(folder)).st_uid, os.geteuid(), folder)

    @target.skip_unless_carried("unix-links")
    def test_a_data_folder_that_is_a_link_is_refused(self):
        """With --yes, without it, and asked at the console alike: nothing is
        read, asked, sent or changed through the link."""
        h = Human()
        ways = {"yes": ([*ARGS, "--yes"], b"", {}), "no yes": (ARGS, b"", {}),
                "interactive": ([], b"y\n" + reg.LOGIN.encode() + b"\n" + b"PC-07\n",
                                {"ELVANO_PWD": reg.PASSWORD})}
        for linked, way in itertools.product(("", "config", "ssh"), ways):
            with self.subTest(linked=linked or "Elvanosafe", way=way):
                args, stdin, extra_env = ways[way]
                data = reg.DataFolder(self)
                # The link's target holds what a run would write, remove or
                # tighten there: an installation of someone else's.
                elsewhere = data.root / "elsewhere"
                held = {"": ["config/auth.conf", "config/synch.conf", "ssh/sshkey"],
                        "config": ["auth.conf", "synch.conf", "sshkey", "sshkey.pub"],
                        "ssh": ["sshkey", "sshkey.pub"]}[linked]
                for relative in held:
                    (elsewhere / relative).parent.mkdir(parents=True, exist_ok=True)
                    (elsewhere / relative).write_bytes(b"not yours: " + relative.encode())
                    os.chmod(elsewhere / relative, 0o666)
                for folder in (elsewhere, *elsewhere.rglob("*")):
                    if folder.is_dir():
                        os.chmod(folder, 0o777)
                if linked:
                    data.install_legacy()
                    shutil.rmtree(data.path(linked))
                link = data.path(linked) if linked else data.base
                link.symlink_to(elsewhere, target_is_directory=True)
                before = data.snapshot()
                mark = len(self.service.logged_requests())
                done = self.run_tool(args, data, self.service, stdin=stdin, **extra_env)
                self.assertOutput(done, 60, h.banner(), h.line("dir_error"))
                self.assertEqual(self.requests_since(self.service, mark), [])
                after = data.snapshot()
                for path, entry in before.items():
                    if path.startswith("elsewhere"):
                        self.assertEqual(after[path], entry, path)
                self.assertEqual({p for p in after if p.startswith("elsewhere")},
                                 {p for p in before if p.startswith("elsewhere")})
                self.assertTrue(os.path.islink(link))

    def test_a_folder_where_the_credentials_go(self):
        """An empty one is what an earlier installation's removal takes away:
        replaced. One with entries is someone's: the write fails, it stays."""
        h = Human()
        registered = h.banner() + h.line("overwriting") + h.step("registration")
        for inside, code, stdout, stderr in (
                ([], 0, h.banner() + h.success(reg.MACHINE, overwrite=True), ""),
                (["kept"], 61, registered,
                 h.line("creds_error", suffix=": AUTH_FILE_CREATION_ERROR"))):
            with self.subTest(inside=inside):
                data = reg.DataFolder(self)
                data.install_legacy()
                data.path("config/auth.conf").unlink()
                data.path("config/auth.conf").mkdir()
                for name in inside:
                    data.write("config/auth.conf/" + name, b"theirs")
                mark = len(self.service.logged_requests())
                done = self.run_yes(data)
                self.assertOutput(done, code, stdout, stderr)
                if code == 0:
                    self.assertRegistered(self.service, data,
                                          self.requests_since(self.service, mark))
                else:
                    self.assertEqual(data.path("config/auth.conf/kept").read_bytes(), b"theirs")

    @target.skip_unless_carried("deep-program-data")
    def test_a_data_path_deeper_than_the_system_takes_is_a_folder_failure(self):
        data = reg.DataFolder(self)
        deep = str(data.root) + "/x" * 60000
        h = Human()
        mark = len(self.service.logged_requests())
        done = self.run_tool(ARGS, data, self.service, PROGRAMDATA=deep)
        self.assertOutput(done, 60, h.banner(), h.line("dir_error"))
        self.assertEqual(self.requests_since(self.service, mark), [])
        self.assertEqual(os.listdir(data.root), [])
        # Far from the gigabytes a walk that copied the path at each level took.
        self.assertLess(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, 256 * 1024)

    @target.skip_unless_carried("posix-file-modes")
    def test_public_key_mode_follows_the_umask(self):
        for umask, public_mode in ((0o077, 0o600), (0o022, 0o644), (0o002, 0o664)):
            with self.subTest(umask=oct(umask)):
                data = reg.DataFolder(self)
                done = subprocess.run(command(ARGS), env=environment(self.env(data, self.service)),
                                      capture_output=True, timeout=60,
                                      preexec_fn=lambda: os.umask(umask))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(data.mode("ssh/sshkey.pub"), public_mode)
                for relative, mode in (("", 0o700), ("config", 0o700), ("ssh", 0o700),
                                       ("config/auth.conf", 0o600), ("ssh/sshkey", 0o600)):
                    self.assertEqual(data.mode(relative), mode, relative)


if __name__ == "__main__":
    unittest.main()
