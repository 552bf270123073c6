"""examples/enrol.cmd, the fleet script, run by Wine's cmd against the real
stand-in service: the exit codes a distribution job reads, and the log it
keeps under %PROGRAMDATA% (the tool's JSON lines, its support trace, the
codes), which never holds the password.
"""

import json
import pathlib
import shutil

from support import wine
from support.trace import assert_no_secret
from test_wine import PASSWORD, WineCase, service, setUpModule, tearDownModule  # noqa: F401

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "enrol.cmd"
CONFIG = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config" / "valid_two_jobs.json"


class EnrolScriptTest(WineCase):
    def setUp(self):
        super().setUp()
        self.log = wine.program_data() / "ElvanoEnrol" / "enrol.log"
        shutil.rmtree(self.log.parent, ignore_errors=True)
        self.scratch = wine.run_dir() / "enrol"
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.scratch.mkdir(parents=True)
        self.password_file = self.scratch / "password.txt"

    def enrol(self, *args, password=PASSWORD, **variables):
        """Runs the script as a job would (cmd /c); returns (exit code, log text)."""
        if password is not None:
            # As Notepad saves it: one line, CR LF.
            self.password_file.write_bytes(password.encode() + b"\r\n")
        settings = {"ELVANO_EXE": wine.windows_path(wine.exe()),
                    "ELVANO_PASSWORD_FILE": wine.windows_path(self.password_file)}
        env = wine.env(**{**settings, **variables})
        done = wine.run_program(["cmd", "/c", wine.windows_path(SCRIPT), *args], env, timeout=180)
        log = self.log.read_text(encoding="utf-8", errors="replace") if self.log.exists() else ""
        assert_no_secret(self, log + done.stdout.decode("utf-8", "replace"), [PASSWORD])
        return done.returncode, log

    def lines(self, log):
        """(script lines, the tool's JSON lines, trace lines) of the log."""
        script, output, trace = [], [], []
        for line in log.splitlines():
            if line.startswith("{"):
                record = json.loads(line)
                (trace if "t_ms" in record else output).append(record)
            elif line.strip():
                script.append(line)
        return script, output, trace

    def assertEnd(self, log, tool_code, job_code):
        self.assertRegex(self.lines(log)[0][-1],
                         r"enrol\.cmd: end: elvano-registration exit code %s, enrol\.cmd exit code %d$"
                         % (tool_code, job_code))

    def test_success_logs_the_json_lines_and_the_trace(self):
        with service() as svc:
            code, log = self.enrol("alice", "WIN-ENROL")
            record = self.assertFiles(svc, "WIN-ENROL")
        self.assertEqual(code, 0, log)
        self.assertEqual(record["account"], "alice")
        script, output, trace = self.lines(log)
        self.assertRegex(script[0], r'enrol\.cmd: start: login "alice", machine "WIN-ENROL"')
        self.assertEnd(log, 0, 0)
        # The tool's --json lines: the last one says the machine is registered.
        self.assertTrue(output, log)
        self.assertEqual({entry["type"] for entry in output}, {"info"}, output)
        self.assertEqual(output[-1]["during"], "ending", output)
        exits = [entry for entry in trace if entry.get("event") == "exit"]
        self.assertEqual([(e["status"], e["code"]) for e in exits], [("Success", 0)], trace)
        # The trace's temporary file is gone once copied into the log.
        self.assertEqual(sorted(p.name for p in self.log.parent.iterdir()), ["enrol.log"])

    def test_values_from_variables_and_a_second_run_appends(self):
        with service():
            first, _ = self.enrol("alice", "WIN-ENROL")
            second, log = self.enrol(ELVANO_LOGIN="alice", ELVANO_MACHINE="WIN-ENROL-2")
        self.assertEqual((first, second), (0, 0), log)
        starts = [line for line in self.lines(log)[0] if "enrol.cmd: start:" in line]
        self.assertEqual(len(starts), 2, log)
        self.assertIn('machine "WIN-ENROL-2"', starts[1])

    def test_failures_are_mapped_to_the_job_codes(self):
        cases = [
            # (what, service arguments or None for no service, script arguments,
            #  password, variables, tool code, job code)
            ("refused password", (), ("alice", "WIN-ENROL"), "wrong-Pa55word", {}, 40, 40),
            ("invalid machine name", (), ("alice", "x"), PASSWORD, {}, 33, 40),
            ("no service", None, ("alice", "WIN-ENROL"), PASSWORD, {}, 50, 50),
            ("upload refused", ("--fail", "configuration=500"), ("alice", "WIN-ENROL"),
             PASSWORD, {"ELVANO_CONF": wine.windows_path(CONFIG)}, 2, 2),
            # A value with quotes breaks the command line apart: the tool's 2
            # is then no upload failure.
            ("rejected command line", (), ("alice",), PASSWORD,
             {"ELVANO_MACHINE": 'WIN" --bogus "X'}, 2, 10),
            ("configuration missing", (), ("alice", "WIN-ENROL", r"Z:\nowhere\backup.json"),
             PASSWORD, {}, 34, 10),
            ("tool missing", (), ("alice", "WIN-ENROL"), PASSWORD,
             {"ELVANO_EXE": r"Z:\nowhere\elvano-registration.exe"}, 9009, 10),
        ]
        for what, service_args, args, password, variables, tool_code, job_code in cases:
            with self.subTest(what):
                self.setUp()
                if service_args is None:
                    code, log = self.enrol(*args, password=password, **variables)
                else:
                    with service(*service_args):
                        code, log = self.enrol(*args, password=password, **variables)
                self.assertEqual(code, job_code, log)
                self.assertEnd(log, tool_code, job_code)
                if tool_code != 9009:
                    exits = [e for e in self.lines(log)[2] if e.get("event") == "exit"]
                    self.assertEqual([e["code"] for e in exits], [tool_code], log)
                assert_no_secret(self, log, [password])

    def test_a_missing_or_empty_password_file_runs_nothing(self):
        for what, content in (("missing", None), ("empty", b"")):
            with self.subTest(what):
                self.setUp()
                if content is not None:
                    self.password_file.write_bytes(content)
                with service() as svc:
                    code, log = self.enrol("alice", "WIN-ENROL", password=None)
                    self.assertEqual(svc.logged_requests(), [])
                self.assertEqual(code, 40, log)
                self.assertIn("password file", log)
                self.assertEnd(log, "none", 40)
                self.assertEqual(self.lines(log)[1:], ([], []), log)
