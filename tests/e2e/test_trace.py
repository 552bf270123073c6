"""The support trace (ELVANO_TRACE), run for real: for each failure on the
file side the output and exit code stay byte for byte those of a run without
the trace, and the trace holds the underlying reason; a trace that cannot be
written changes nothing; a successful run's trace holds no secret."""

import base64
import json
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import test_registration as reg
import test_local_store as store
from support import target
from support import trace as tr
from support import wine
from support.tool import command, environment, run

ARGS = ["-u", reg.LOGIN, "-s", reg.PASSWORD, "-m", reg.MACHINE]
CONFIG_FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config"
LINUX = not target.is_wine()
# The exit statuses these runs end with, as the trace names them.
STATUS_NAMES = {0: "Success", 33: "MachineNameInvalid", 34: "ConfigFileNotFound",
                35: "ConfigFileInvalid", 60: "DataFolderUnusable", 61: "CredentialsFileUnwritable",
                62: "KeyFilesUnwritable"}


class TraceTest(reg.RegistrationTest):
    @classmethod
    def setUpClass(cls):
        cls.share_service()

    def traced(self, args, arrange=None, **kwargs):
        """Both runs, each on a fresh data folder that `arrange(data)` prepares
        (it may return environment changes); the last folder is self.data."""
        def prepare():
            self.data = reg.DataFolder(self)
            changes = (arrange(self.data) if arrange else None) or {}
            self.program_data = changes.get("PROGRAMDATA", str(self.data.root))
            return self.env(self.data, self.service, **changes)
        return tr.run_with_and_without(self, args, prepare=prepare, **kwargs)

    def seen(self, relative):
        """A path under the last run's PROGRAMDATA as the program names it:
        under Wine, through the registry's link of the run, in Windows form."""
        if LINUX:
            return self.program_data + relative
        return wine.windows_path(target.program_data_link()) + relative

    def assertExit(self, trace, code):
        exits = trace.named("exit")
        self.assertEqual([(e["code"], e["status"]) for e in exits], [(code, STATUS_NAMES[code])],
                         trace.text)
        self.assertEqual(trace.events[0]["event"], "start", trace.text)

    def assertReason(self, trace, operation, path, reason):
        """One failed operation on `path` whose error names the path and, on
        Linux, the system's text."""
        failed = [e for e in trace.named("file_operation", result="failed")
                  if e.get("operation") == operation and e.get("path") == str(path)]
        self.assertEqual(len(failed), 1, trace.text)
        self.assertIn(str(path), failed[0]["error"])
        if LINUX:
            self.assertIn(reason, failed[0]["error"])
        return failed[0]


class FileFailures(TraceTest):
    def test_each_file_failure_keeps_the_output_and_tells_the_reason(self):
        def link(data):
            elsewhere = data.root / "elsewhere"
            elsewhere.mkdir()
            data.base.symlink_to(elsewhere, target_is_directory=True)

        def under_a_file(data):
            (data.root / "blocker").write_bytes(b"a file")
            return {"PROGRAMDATA": str(data.root / "blocker" / "ProgramData")}

        def auth_is_a_folder(data):
            data.write("config/auth.conf/inside", b"x")

        def private_key_is_a_folder(data):
            data.path("ssh/sshkey").mkdir(parents=True)

        cases = [
            # name, arrange, options, exit code, step, operation, path under
            # PROGRAMDATA, system text, what Wine cannot carry
            ("data folder a link", link, [], 60, "data_dir_setup", "open_folder",
             "/Elvanosafe", "(the path is a link)", "unix-links"),
            ("data folder under a file", under_a_file, [], 60, "data_dir_setup",
             "create_folders", "", "Not a directory", None),
            ("credentials file a folder", auth_is_a_folder, ["--yes"], 61, "write_machine_creds",
             "write_file", "/Elvanosafe/config/auth.conf", "Is a directory", None),
            ("private key a folder", private_key_is_a_folder, [], 62, "write_ssh_keys",
             "write_file", "/Elvanosafe/ssh/sshkey", "Is a directory", None),
        ]
        for name, arrange, extra, code, step, operation, path, reason, gap in cases:
            with self.subTest(name):
                if gap and not target.carries(gap, self):
                    continue
                trace = self.traced([*ARGS, *extra], arrange)
                self.assertEqual(trace.traced.returncode, code)
                self.assertExit(trace, code)
                failed = self.assertReason(trace, operation, self.seen(path), reason)
                self.assertEqual(failed["step"], step)

    def test_configuration_file_missing_or_invalid(self):
        scratch = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-conf-"))
        self.addCleanup(shutil.rmtree, scratch, True)
        missing = scratch / "nowhere" / "backup.json"
        folder = scratch / "a-folder.json"
        folder.mkdir()
        invalid = CONFIG_FIXTURES / "port_70000.json"
        cases = [
            # name, path, exit code, config_check result, read failure's system text
            ("missing", missing, 34, None, None),
            ("a folder", folder, 35, "READ_FILE_ERROR", "Is a directory"),
            ("invalid", invalid, 35, "INVALID_PORT", None),
        ]
        for name, path, code, result, reason in cases:
            with self.subTest(name):
                trace = self.traced([*ARGS, "--conf", str(path)])
                self.assertExit(trace, code)
                if result is None:
                    self.assertEqual(len(trace.named("config_file", path=str(path),
                                                     result="missing")), 1, trace.text)
                    continue
                self.assertEqual(len(trace.named("config_check", path=str(path),
                                                 result=result)), 1, trace.text)
                if reason:
                    self.assertReason(trace, "read_file", path, reason)

    @unittest.skipUnless(store.AS_ROOT and shutil.which("unshare") and shutil.which("mount"),
                         "needs root to mount a small file system in a private namespace")
    @target.skip_unless_carried("private-mount-namespace")
    def test_full_disk(self):
        outside = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-disk-"))
        self.addCleanup(shutil.rmtree, outside, True)
        trace_path = outside / "trace.jsonl"
        results = []
        for traced in (False, True):
            data = reg.DataFolder(self)
            data.install_legacy()
            mount_point = pathlib.Path(tempfile.mkdtemp(prefix="elvano-full-disk-"))
            self.addCleanup(os.rmdir, mount_point)
            env = self.env(data, self.service, PROGRAMDATA=str(mount_point))
            if traced:
                env = tr.trace_env(env, trace_path)
            done = subprocess.run(
                ["unshare", "-m", "--propagation", "private", sys.executable, "-c",
                 store.FULL_DISK, str(mount_point), str(data.root), *command([*ARGS, "--yes"])],
                env=environment(env), capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            result = json.loads(done.stdout)
            results.append((result["code"], result["stdout"], result["stderr"]))
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[1][0], 61)
        trace = tr.Traced(None, None, trace_path)
        # Found at the data folder set-up, before anything is sent.
        self.assertReason(trace, "prove_writable",
                          pathlib.Path(str(mount_point)) / "Elvanosafe" / "config",
                          "No space left on device")


class TraceFile(TraceTest):
    @target.skip_unless_carried("posix-file-modes")
    def test_a_new_trace_is_private_and_an_old_one_is_appended_to(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-"))
        self.addCleanup(shutil.rmtree, folder, True)
        path = folder / "trace.jsonl"
        old = os.umask(0)
        try:
            first = self.traced([*ARGS[:-1], "bad name!"], trace_path=path)
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertExit(first, 33)
        second = self.traced([*ARGS[:-1], "bad name!"], trace_path=path)
        self.assertEqual([e["code"] for e in second.named("exit")], [33, 33])

    def test_a_trace_that_cannot_be_written_changes_nothing(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-"))
        self.addCleanup(shutil.rmtree, folder, True)
        victim = folder / "victim"
        victim.write_bytes(b"not the trace's")
        (folder / "link").symlink_to(victim)
        os.mkfifo(folder / "fifo")
        # The last case, a plain path beside the others, is written: the
        # refusals are the path's, not a trace that is never written.
        cases = [("a link", folder / "link", "unix-links", False),
                 ("a FIFO", folder / "fifo", "posix-devices", False),
                 ("in a missing folder", folder / "missing" / "trace.jsonl", None, False),
                 ("a plain file beside them", folder / "plain.jsonl", None, True)]
        for name, path, gap, written in cases:
            with self.subTest(name):
                if gap and not target.carries(gap, self):
                    continue
                # The helper compares both runs; a FIFO that blocked would time out.
                trace = self.traced(ARGS, trace_path=path, timeout=60)
                self.assertEqual(trace.traced.returncode, 0)
                self.assertEqual(bool(trace.named("exit", code=0)), written, trace.text)
                self.assertEqual(victim.read_bytes(), b"not the trace's")
                self.assertFalse((folder / "missing").exists())
                self.assertTrue(stat.S_ISFIFO(os.lstat(folder / "fifo").st_mode))


class KeptOff(TraceTest):
    """A trace never turned against the machine: it never takes a standard
    stream's place, never writes another user's file or one with another
    link, never the configuration or the data folder, and never leaves a cut
    line."""

    def refused(self, args, trace_path):
        """Both runs, each on a fresh data folder; the trace path names a file
        that is no trace, which the traced run must leave as it was."""
        runs = []
        for traced in (False, True):
            env = self.env(reg.DataFolder(self), self.service)
            runs.append(run(args, env=tr.trace_env(env, trace_path) if traced else env))
        plain, traced = runs
        self.assertEqual((plain.returncode, plain.stdout, plain.stderr),
                         (traced.returncode, traced.stdout, traced.stderr))
        return traced

    def scratch(self):
        folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-"))
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        return folder

    @unittest.skipUnless(LINUX, "closes a descriptor of the Linux program")
    def test_with_standard_output_closed_the_trace_holds_only_its_lines(self):
        path = self.scratch() / "trace.jsonl"
        data = reg.DataFolder(self)
        env = tr.trace_env(self.env(data, self.service), path)
        done = subprocess.run(command([*ARGS[:-1], "bad name!"]), env=environment(env),
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              preexec_fn=lambda: os.close(1), timeout=60)
        self.assertEqual(done.returncode, 33)
        lines = path.read_text(encoding="utf-8").splitlines()
        for line in lines:
            self.assertTrue(line.startswith("{"), line)
            json.loads(line)
        self.assertEqual(json.loads(lines[-1])["event"], "exit")

    @unittest.skipUnless(LINUX and store.AS_ROOT, "needs root to give a file to another user")
    def test_another_users_file_or_a_second_link_is_left_alone(self):
        folder = self.scratch()
        theirs = folder / "theirs.jsonl"
        theirs.write_bytes(b"their own\n")
        os.chmod(theirs, 0o644)
        os.chown(theirs, 65534, 65534)
        guarded = folder / "root-only"
        guarded.write_bytes(b"root only\n")
        os.chmod(guarded, 0o600)
        os.link(guarded, folder / "linked.jsonl")
        for name, path, original, mode in [("another user's file", theirs, b"their own\n", 0o644),
                                           ("a hard link", folder / "linked.jsonl",
                                            b"root only\n", 0o600)]:
            with self.subTest(name):
                self.assertEqual(self.refused(ARGS, path).returncode, 0)
                self.assertEqual(path.read_bytes(), original)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    @target.skip_unless_carried("posix-file-modes")
    def test_an_earlier_trace_of_ours_is_made_private(self):
        path = self.scratch() / "trace.jsonl"
        path.write_bytes(b"")
        os.chmod(path, 0o644)
        trace = self.traced([*ARGS[:-1], "bad name!"], trace_path=path)
        self.assertExit(trace, 33)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

    @target.skip_unless_carried("unix-links")
    def test_the_configuration_and_the_data_folder_are_never_the_trace(self):
        folder = self.scratch()
        (folder / "sub").mkdir()
        config = folder / "backup.json"
        original = (CONFIG_FIXTURES / "port_70000.json").read_bytes()
        config.write_bytes(original)
        with self.subTest("the configuration, spelled another way"):
            traced = self.refused([*ARGS, "--conf", str(config)],
                                  folder / "sub" / ".." / "backup.json")
            self.assertEqual(traced.returncode, 35)
            self.assertEqual(config.read_bytes(), original)

        def through_a_link(data):
            data.write("config/placeholder", b"")
            (data.root / "pd-link").symlink_to(data.root, target_is_directory=True)
            return data.root / "pd-link" / "Elvanosafe" / "trace.jsonl"

        def where_it_will_be(data):
            return data.root / "Elvanosafe"

        for name, arrange in [("in the data folder, through a link", through_a_link),
                              ("where the data folder will be made", where_it_will_be)]:
            with self.subTest(name):
                runs = []
                for traced in (False, True):
                    data = reg.DataFolder(self)
                    trace_path = arrange(data)
                    env = self.env(data, self.service)
                    runs.append(run(ARGS, env=tr.trace_env(env, trace_path) if traced else env))
                plain, traced = runs
                self.assertEqual((plain.returncode, plain.stdout, plain.stderr),
                                 (traced.returncode, traced.stdout, traced.stderr))
                self.assertEqual(traced.returncode, 0, traced.stdout)
                self.assertFalse(data.path("trace.jsonl").exists())
                self.assertTrue(data.base.is_dir())

    @unittest.skipUnless(store.AS_ROOT and shutil.which("unshare") and shutil.which("mount"),
                         "needs root to mount a small file system in a private namespace")
    @target.skip_unless_carried("private-mount-namespace")
    def test_a_full_disk_leaves_whole_lines_only(self):
        data = reg.DataFolder(self)
        mount_point = pathlib.Path(tempfile.mkdtemp(prefix="elvano-full-trace-"))
        self.addCleanup(os.rmdir, mount_point)
        env = tr.trace_env(self.env(data, self.service), mount_point / "trace.jsonl")
        # The file system fills up while the trace is written, then has room again
        # for a second run.
        # The trace's page of the file system fills up while the first run
        # writes; the second run has room again.
        script = r"""
import os, subprocess, sys
mount_point, *tool = sys.argv[1:]
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "elvano-trace", mount_point], check=True)
with open(os.path.join(mount_point, "trace.jsonl"), "wb") as f:
    f.write(b'{"earlier":true}\n' * 235)
filler = os.path.join(mount_point, "filler")
with open(filler, "wb") as f:
    f.write(b"x" * 4096)
first = subprocess.run(tool, capture_output=True)
os.remove(filler)
second = subprocess.run(tool, capture_output=True)
sys.stdout.buffer.write(open(os.path.join(mount_point, "trace.jsonl"), "rb").read())
"""
        done = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, "-c",
                               script, str(mount_point),
                               *command([*ARGS[:-1], "bad name!"])],
                              env=environment(env), capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        text = done.stdout.decode("utf-8")
        self.assertTrue(text.endswith("\n"), text)
        events = [json.loads(line) for line in text.splitlines()]
        # The earlier lines as they were; the first run's lines went out whole or
        # not at all (here not: its first write did not fit); the second run's
        # are all there.
        self.assertEqual(sum(e == {"earlier": True} for e in events), 235)
        self.assertEqual([e["code"] for e in events if e.get("event") == "exit"], [33], text)
        self.assertEqual(events[235]["event"], "start", text)


class Secrets(TraceTest):
    def test_a_successful_run_leaves_no_secret_in_the_trace(self):
        # Over an earlier installation, so that its files' removal is traced too.
        trace = self.traced([*ARGS, "--yes"], lambda data: data.install_legacy())
        self.assertExit(trace, 0)
        removed = {e["path"] for e in trace.named("file_operation", operation="remove_legacy",
                                                    result="ok")}
        self.assertEqual(removed, {self.seen("/Elvanosafe/config/" + name)
                                   for name in ("sshkey", "sshkey.pub", "synch.conf")})
        credentials = json.loads(self.data.path("config/auth.conf").read_bytes())
        private_key = self.data.path("ssh/sshkey").read_text()
        key_lines = [line for line in private_key.splitlines()
                     if line.strip() and not line.startswith("-----")]
        self.assertTrue(key_lines)
        tr.assert_no_secret(self, trace.text, [reg.PASSWORD, credentials["token"], *key_lines],
                            literal=[*tr.basic_forms(reg.LOGIN, reg.PASSWORD),
                                     *tr.basic_forms(credentials["login"], credentials["token"]),
                                     private_key])
        # Every step of the run, started and ended, and what it wrote.
        started = [e["step"] for e in trace.named("step_start")]
        for step in ("arg_validation", "data_dir_setup", "check_existing_config",
                     "machine_registration", "write_machine_creds", "ssh_keys_sync",
                     "write_ssh_keys", "ending"):
            self.assertIn(step, started)
        written = {e["path"] for e in trace.named("file_operation", operation="write_file",
                                                    result="ok")}
        self.assertEqual(written, {self.seen("/Elvanosafe/" + p) for p in
                                   ("config/auth.conf", "ssh/sshkey", "ssh/sshkey.pub")})
        start = trace.events[0]
        self.assertEqual(start["version"], "1.4.0")
        self.assertTrue(start["system"].startswith("Linux " if LINUX else "Windows "), start)

    def test_the_secret_scan_finds_each_form(self):
        """The scan itself: each form a secret could take is caught."""
        secret = 'pa"ss\\wörd'
        for leaked in tr.secret_forms(secret):
            with self.subTest(form_length=len(leaked)):
                with self.assertRaises(AssertionError):
                    tr.assert_no_secret(self, '{"x":"' + leaked + '"}', [secret])
        with self.assertRaises(AssertionError):
            tr.assert_no_secret(self, "Basic " + base64.b64encode(b"a:b").decode(), [],
                                literal=tr.basic_forms("a", "b"))
        tr.assert_no_secret(self, '{"event":"start"}', [secret], literal=tr.basic_forms("a", "b"))


if __name__ == "__main__":
    unittest.main()
