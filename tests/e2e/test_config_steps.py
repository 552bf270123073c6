"""The two backup-configuration steps of a run, for real: the built tool with
--conf against the stand-in service on the address compiled into the tool.

"config_load" tests, loads and checks the file before anything is asked,
written or sent; "apply_config" uploads the service form with the machine's
own credentials after the key files are written."""

import contextlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from support import data_folder
from support import target as tool_target
from support.https_stub import HttpsStub
from support.human import RED, YELLOW, Human
from support.service import LocalService, encode_machine_name
from support.texts import J_BANNER, TEXTS, jline
from support.tool import (PtySession, build_setting, clean_env, command, environment,
                          port_is_free, run, service_address)

PORT, BASE_PATH = service_address()
LOGIN, PASSWORD = "alice", "s3cret-Pa55 w0rd"
MACHINE = "PC-01"
SCRIPTED = ["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE]
FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config"
LOCALE = {"en": None, "fr": "fr_FR.UTF-8"}

# The service form of valid_two_jobs.json: 25 members in byte order of their
# keys, one entry per job in each column, only the first exclusion entry.
VALID_TWO_JOBS_FORM = (
    '{"afterCmd":["",""],"beforeCmd":["",""],"disableVSS":[false,true],'
    '"emailAddress":"ops@example.net","end-day":31,"end-hour":23,"end-minute":59,'
    '"end-month":12,"excludeRegexp":["*.tmp1","*.tmp2"],"incrementalSave-D":3,'
    '"incrementalSave-M":2,"incrementalSave-Y":1,'
    '"localDir":["C:\\\\Data\\\\job1","C:\\\\Data\\\\job2"],"period":"D",'
    '"periodicReport":"weekly","sendPeriodicReport":true,'
    '"serverDir":["/backups/job1","/backups/job2"],'
    '"serverHost":["backup.example.net","backup.example.net"],"serverPort":[22,22],'
    '"serverUser":["backupuser","backupuser"],"start-day":1,"start-hour":0,'
    '"start-minute":0,"start-month":1,"type":["directory","file"]}').encode()

# Headers the HTTPS client puts on every request by itself (WinHTTP adds
# "Connection: Keep-Alive"); everything else on the upload is the tool's own
# choice.
TRANSPORT_HEADERS = {"host", "content-length", "user-agent", "accept-encoding", "connection"}


J_LOADING = jline("config_load", "loading_conf_file")
J_LOADED = jline("config_load", "success")
J_REGISTERED = (jline("machine_registration", "ongoing_machine_registration")
                + jline("machine_registration", "success")
                + jline("ssh_keys_sync", "ongoing_keys_sync") + jline("ssh_keys_sync", "success"))
J_SENDING = jline("apply_config", "applying_conf")


class DataFolder(data_folder.DataFolder):
    def install_existing(self):
        """A machine configuration from an earlier registration."""
        for relative, data in (("config/auth.conf", b'{"login":"m-old","token":"' + b"ab" * 32
                                + b'"}'), ("ssh/sshkey", b"old private"),
                               ("ssh/sshkey.pub", b"old public")):
            self.write(relative, data)

def start_service(*args):
    if not port_is_free(PORT):
        raise AssertionError(
            "port %d (from ELVANO_SERVICE_URL) is already in use; these tests serve it "
            "themselves: stop that program or build with another ELVANO_SERVICE_URL" % PORT)
    service = LocalService(accounts=((LOGIN, PASSWORD),), args=args, base_path=BASE_PATH,
                           port=PORT)
    return service.__enter__()


def stop_service(service):
    service.__exit__(None, None, None)


class ConfigStepTest(unittest.TestCase):
    """One service for the class (unless a test starts its own), a fresh data
    folder and scratch folder per test."""

    @classmethod
    def setUpClass(cls):
        cls.service = start_service()
        cls.addClassCleanup(stop_service, cls.service)

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-conf-files-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.start_over()

    def start_over(self):
        """A fresh data folder; the service's requests from here on are new."""
        self.data = DataFolder(self)
        self.mark = len(self.service.logged_requests())

    def tool_env(self, lang="en", service=None, **env_changes):
        """The tool's environment: this test's data folder, trusting `service`."""
        service = service or self.service
        return clean_env(PROGRAMDATA=str(self.data.root), SSL_CERT_FILE=str(service.ca_path),
                         LANG=LOCALE[lang], **env_changes)

    def run_tool(self, args, lang="en", stdin=b"", service=None, **env_changes):
        done = run(args, env=self.tool_env(lang, service, **env_changes), stdin=stdin)
        self.assertNotIn(PASSWORD.encode(), done.stdout + done.stderr)
        return done

    def on_terminal(self, args, service=None):
        """The tool on a pseudo-terminal, so in colour; closed after the test."""
        session = PtySession(args, env=self.tool_env(service=service))
        self.addCleanup(session.close)
        return session

    def assertOutput(self, done, code, stdout, stderr=""):
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()),
                         (code, stdout, stderr))

    def new_requests(self):
        return self.service.logged_requests()[self.mark:]

    def assertNothingDone(self):
        """Nothing sent to the service and nothing created under PROGRAMDATA."""
        self.assertEqual(self.new_requests(), [])
        self.assertEqual(self.data.snapshot(), {})

    def write_config(self, name, document):
        path = self.scratch / name
        path.write_text(document if isinstance(document, str) else json.dumps(document),
                        encoding="utf-8")
        return path

    def machine_login(self):
        """The machine login the run wrote to the credentials file."""
        auth = json.loads(self.data.path("config/auth.conf").read_bytes())
        return auth["login"]


class NoUploadTest(ConfigStepTest):
    """Runs that never reach the upload: a blank path, a missing file, a file
    that fails a check. The last two stop before anything is asked, written or
    sent."""

    def test_blank_path_runs_without_configuration_steps(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                self.start_over()
                human = Human(lang)
                done = self.run_tool(SCRIPTED + ["--conf", " \t  "], lang)
                self.assertOutput(done, 0, human.banner() + human.success(MACHINE))
                self.assertEqual([(r["method"], r["status"]) for r in self.new_requests()],
                                 [("PUT", 201), ("POST", 200)])

    def test_missing_file(self):
        missing = self.scratch / "nowhere" / "backup.json"
        dangling = self.scratch / "link.json"
        dangling.symlink_to(self.scratch / "gone.json")
        # A path that would retitle the terminal is shown with its controls escaped.
        hostile = self.scratch / "\x1b]0;owned\x07" / "backup.json"
        shown_hostile = str(hostile).replace("\x1b", "\\x1b").replace("\x07", "\\x07")
        human = Human()
        cases = [
            ("human", SCRIPTED + ["--conf", str(missing)], "", human.banner(),
             human.t["not_found"] % missing + "\n"),
            # The path is shown without the white space around it.
            ("human, blanks around", SCRIPTED + ["-c", "  %s \t" % missing], "", human.banner(),
             human.t["not_found"] % missing + "\n"),
            ("json", SCRIPTED + ["--json", "--conf", str(missing)], "",
             J_BANNER + jline("arg_validation", "conf_file_not_found", "error"), ""),
            # Interactive: the run ends before the first question.
            ("interactive", ["--conf", str(missing)], "", human.banner(),
             human.t["not_found"] % missing + "\n"),
            ("french", SCRIPTED + ["--conf=" + str(missing)], "fr", Human("fr").banner(),
             TEXTS["fr"]["not_found"] % missing + "\n"),
            # A link to nothing does not exist either.
            ("dangling link", SCRIPTED + ["--conf", str(dangling)], "", human.banner(),
             human.t["not_found"] % dangling + "\n"),
            ("control characters", SCRIPTED + ["--conf", str(hostile)], "", human.banner(),
             human.t["not_found"] % shown_hostile + "\n"),
            ("control characters, json", SCRIPTED + ["--json", "--conf", str(hostile)], "",
             J_BANNER + jline("arg_validation", "conf_file_not_found", "error"), ""),
        ]
        for name, args, lang, stdout, stderr in cases:
            with self.subTest(name):
                done = self.run_tool(args, lang or "en", stdin=b"alice\nsecret\nPC-01\n")
                self.assertOutput(done, 34, stdout, stderr)
                self.assertNothingDone()

    def test_argument_validation_comes_first(self):
        done = self.run_tool(["-u", "A!", "-s", PASSWORD, "-m", MACHINE, "--conf",
                              str(self.scratch / "missing.json")])
        self.assertEqual(done.returncode, 31)
        self.assertNotIn(b"missing.json", done.stdout + done.stderr)
        self.assertNothingDone()

    def failing_files(self):
        folder = self.scratch / "a-folder.json"
        folder.mkdir()
        cases = [
            ("syntax_trailing_comma.json", "JSON_PARSE_ERROR"),
            ("syntax_empty.json", "JSON_PARSE_ERROR"),
            ("syntax_bom.json", "JSON_PARSE_ERROR"),
            ("top_level_null.json", "JSON_PARSE_ERROR"),
            ("top_level_array.json", "JSON_PARSE_ERROR"),
            ("port_as_string.json", "JSON_PARSE_ERROR"),
            ("empty_object.json", "INVALID_INCREMENTAL"),
            ("jobs_key_ignored.json", "EMPTY_CONFIG"),
            ("empty_server_dir.json", "EMPTY_HOST"),
            ("port_70000.json", "INVALID_PORT"),
            ("type_capitalised.json", "INVALID_TYPE"),
            ("period_lower_d.json", "INVALID_PERIOD"),
            ("start_day_8_weekly.json", "INVALID_START_DAY"),
            ("end_minute_60.json", "INVALID_END_MINUTE"),
            ("report_period_empty.json", "INVALID_EMAIL_PERIOD"),
        ]
        files = [(str(FIXTURES / name), code) for name, code in cases]
        files.append((str(folder), "READ_FILE_ERROR"))
        if os.geteuid() != 0:  # root reads whatever the mode says
            unreadable = self.write_config("unreadable.json", "{}")
            unreadable.chmod(0)
            files.append((str(unreadable), "READ_FILE_ERROR"))
        return files

    def test_file_failing_a_check(self):
        for path, code in self.failing_files():
            for lang in ("en", "fr"):
                with self.subTest(file=os.path.basename(path), form="human", lang=lang):
                    human = Human(lang)
                    done = self.run_tool(SCRIPTED + ["--conf", path], lang)
                    self.assertOutput(done, 35, human.banner() + human.step("loading", ok=False),
                                      human.t["load_error"] + ": " + code + "\n")
                    self.assertNothingDone()
            with self.subTest(file=os.path.basename(path), form="json"):
                done = self.run_tool(SCRIPTED + ["--json", "--conf", path])
                self.assertOutput(done, 35, J_BANNER + J_LOADING
                                  + jline("config_load", "config_load_error: " + code, "error"))
                self.assertNothingDone()

    @tool_target.skip_unless_carried("posix-devices")
    def test_a_pipe_or_fifo_is_read_and_one_that_stays_silent_is_given_up(self):
        """A FIFO without a writer held the run for ever. A fed pipe or FIFO is
        read as a file; one that gives no byte for 60 s is a read error."""
        bad = (FIXTURES / "port_70000.json").read_bytes()
        fifo = self.scratch / "no-writer.json"
        os.mkfifo(fifo)
        fed = self.scratch / "fed.json"
        os.mkfifo(fed)

        def feed():
            with open(fed, "wb") as writer:
                writer.write(bad)

        human = Human()
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        cases = [
            # name, --conf, standard input, the code the check ends with
            ("a fed pipe as /dev/stdin", "/dev/stdin", bad, "INVALID_PORT"),
            ("a fed FIFO", str(fed), b"", "INVALID_PORT"),
            ("a FIFO no writer opens", str(fifo), b"", "READ_FILE_ERROR"),
        ]
        for name, path, stdin, code in cases:
            with self.subTest(name):
                start = time.monotonic()
                done = run(SCRIPTED + ["--conf", path], stdin=stdin, timeout=120,
                           env=clean_env(PROGRAMDATA=str(self.data.root),
                                         SSL_CERT_FILE=str(self.service.ca_path)))
                took = time.monotonic() - start
                self.assertOutput(done, 35, human.banner() + human.step("loading", ok=False),
                                  human.t["load_error"] + ": " + code + "\n")
                self.assertNothingDone()
                if code == "READ_FILE_ERROR":
                    self.assertGreater(took, 55)
        feeder.join(10)

    def test_failure_comes_before_any_question_or_change(self):
        bad = str(FIXTURES / "top_level_null.json")
        human = Human()
        failed = human.banner() + human.step("loading", ok=False)
        error = human.t["load_error"] + ": JSON_PARSE_ERROR\n"
        with self.subTest("interactive, stdin a pipe"):
            done = self.run_tool(["--conf", bad], stdin=b"alice\n" + PASSWORD.encode() + b"\n")
            self.assertOutput(done, 35, failed, error)
            self.assertNothingDone()
        # A machine already set up: no question about replacing it, no
        # cancellation (exit 4), and its files stay as they were.
        self.data.install_existing()
        before = self.data.snapshot()
        for name, args in (("interactive", ["--conf", bad]),
                           ("scripted without --yes", SCRIPTED + ["--conf", bad]),
                           ("scripted with --yes", SCRIPTED + ["--yes", "--conf", bad])):
            with self.subTest(name, existing=True):
                done = self.run_tool(args, stdin=b"y\n")
                self.assertOutput(done, 35, failed, error)
                self.assertEqual(self.new_requests(), [])
                self.assertEqual(self.data.snapshot(), before)

    def test_failure_on_a_terminal_in_colour(self):
        session = self.on_terminal(SCRIPTED + ["--conf", str(FIXTURES / "port_70000.json")])
        self.assertEqual(session.wait(), 35)
        human = Human(colour=True)
        self.assertEqual(session.output.decode(),
                         human.banner() + human.step("loading", ok=False))
        self.assertEqual(session.stderr().decode(),
                         human.line("load_error", RED, ": INVALID_PORT"))
        self.assertNothingDone()


class UploadTest(ConfigStepTest):
    """Successful runs with a configuration."""

    def upload_of_run(self, requests):
        self.assertEqual([(r["method"], r["path"], r["status"]) for r in requests],
                         [("PUT", BASE_PATH + "machines/%s/%s" % (LOGIN,
                                                                 encode_machine_name(MACHINE)),
                           201),
                          ("POST", BASE_PATH + "key", 200),
                          ("PATCH", BASE_PATH + "configuration", 200)])
        return requests[2]

    def assertUploadedWithMachineCredentials(self, upload):
        machine_login = self.machine_login()
        self.assertNotEqual(machine_login, LOGIN)
        self.assertEqual(upload["authorization"], {"present": True, "basicLogin": machine_login})
        own = {name.lower(): value for name, value in upload["headers"]
               if name.lower() not in TRANSPORT_HEADERS}
        self.assertEqual(own, {"content-type": "application/json"})
        headers = {name.lower(): value for name, value in upload["headers"]}
        if tool_target.carries("gzip-offer", self):
            self.assertEqual(headers.get("accept-encoding"), "gzip")
        self.assertEqual(int(headers["content-length"]), upload["bodyLength"])

    def stored_configuration(self):
        records = [m for m in self.service.state()["machines"]
                   if m["account"] == LOGIN and m["name"] == MACHINE]
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["login"], self.machine_login())
        return records[0]["configuration"]

    def test_upload_human(self):
        for lang in ("en", "fr"):
            with self.subTest(lang=lang):
                self.start_over()
                human = Human(lang)
                done = self.run_tool(
                    SCRIPTED + ["--conf", str(FIXTURES / "valid_two_jobs.json")], lang)
                # No closing message after a run with a configuration.
                self.assertOutput(done, 0, human.banner() + human.step("loading")
                                  + human.registered() + human.step("sending")
                                  + human.ready(MACHINE))
                upload = self.upload_of_run(self.new_requests())
                self.assertEqual(upload["body"].encode(), VALID_TWO_JOBS_FORM)
                self.assertUploadedWithMachineCredentials(upload)
                self.assertEqual(self.stored_configuration(), json.loads(VALID_TWO_JOBS_FORM))
                # The service keeps the form as it received it.
                state = (self.service.state_dir / "state.json").read_bytes()
                self.assertIn(b'"configuration":' + VALID_TWO_JOBS_FORM + b"}", state)
                for relative in ("config/auth.conf", "ssh/sshkey", "ssh/sshkey.pub"):
                    self.assertTrue(self.data.path(relative).is_file(), relative)

    def test_upload_json(self):
        done = self.run_tool(SCRIPTED + ["--json", "--conf",
                                         str(FIXTURES / "valid_two_jobs.json")])
        self.assertOutput(done, 0, J_BANNER + J_LOADING + J_LOADED + J_REGISTERED + J_SENDING
                          + jline("apply_config", "success") + jline("ending", "success"))
        upload = self.upload_of_run(self.new_requests())
        self.assertEqual(upload["body"].encode(), VALID_TWO_JOBS_FORM)
        self.assertUploadedWithMachineCredentials(upload)

    def test_upload_on_a_terminal_in_colour(self):
        session = self.on_terminal(SCRIPTED + ["--conf", str(FIXTURES / "valid_two_jobs.json")])
        self.assertEqual(session.wait(), 0)
        human = Human(colour=True)
        self.assertEqual(session.output.decode(),
                         human.banner() + human.step("loading") + human.registered()
                         + human.step("sending") + human.ready(MACHINE))
        self.assertEqual(session.stderr(), b"")

    def test_same_form_whatever_the_key_case(self):
        for name in ("keys_any_case.json", "unknown_members.json"):
            with self.subTest(name):
                self.start_over()
                done = self.run_tool(SCRIPTED + ["--json", "--conf", str(FIXTURES / name)])
                self.assertEqual(done.returncode, 0, done.stdout)
                self.assertEqual(self.upload_of_run(self.new_requests())["body"].encode(),
                                 VALID_TWO_JOBS_FORM)

    def test_interactive_run_loads_before_asking(self):
        done = self.run_tool(["--conf", str(FIXTURES / "valid_two_jobs.json")],
                             stdin=(LOGIN + "\n" + MACHINE + "\n").encode(), ELVANO_PWD=PASSWORD)
        human = Human()
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        out = done.stdout.decode()
        self.assertTrue(out.startswith(human.banner() + human.step("loading")
                                       + "Please enter your Elvano account login: "), out)
        self.assertTrue(out.endswith(human.registered() + human.step("sending")
                                     + human.ready(MACHINE)), out)
        self.assertEqual(self.upload_of_run(self.new_requests())["body"].encode(),
                         VALID_TWO_JOBS_FORM)

    def test_existing_configuration_replaced_after_loading(self):
        self.data.install_existing()
        done = self.run_tool(SCRIPTED + ["--json", "--yes", "--conf",
                                         str(FIXTURES / "valid_two_jobs.json")])
        self.assertOutput(done, 0, J_BANNER + J_LOADING + J_LOADED
                          + jline("check_existing_config", "overwriting_existing_conf")
                          + J_REGISTERED + J_SENDING + jline("apply_config", "success")
                          + jline("ending", "success"))
        self.upload_of_run(self.new_requests())
        self.assertUploadedWithMachineCredentials(self.new_requests()[2])

    def test_deeply_nested_unknown_member_is_skipped(self):
        text = (FIXTURES / "valid_two_jobs.json").read_text()
        depth = 100000
        path = self.write_config("deep.json", text.replace(
            '"Period"', '"Unknown": %s{"a":1}%s, "Period"' % ("[" * depth, "]" * depth), 1))
        done = self.run_tool(SCRIPTED + ["--json", "--conf", str(path)])
        self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout)
        self.assertEqual(self.upload_of_run(self.new_requests())["body"].encode(),
                         VALID_TWO_JOBS_FORM)

    def test_path_trimmed_of_unicode_white_space(self):
        shutil.copy(FIXTURES / "valid_two_jobs.json", self.scratch / "backup.json")
        done = self.run_tool(SCRIPTED + ["--json", "--conf",
                                         "\u00a0\u3000%s\u2003\n" % (self.scratch / "backup.json")])
        self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout)
        self.upload_of_run(self.new_requests())

    def test_relative_path_from_the_working_directory(self):
        shutil.copy(FIXTURES / "valid_two_jobs.json", self.scratch / "backup.json")
        done = run(SCRIPTED + ["--json", "--conf", "backup.json"], cwd=self.scratch,
                   env=clean_env(PROGRAMDATA=str(self.data.root),
                                 SSL_CERT_FILE=str(self.service.ca_path)))
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(self.upload_of_run(self.new_requests())["body"].encode(),
                         VALID_TWO_JOBS_FORM)

    def test_jobs_without_exclusion_entries_send_the_default(self):
        # One job without the member, one with null: no crash, "**." for both.
        done = self.run_tool(SCRIPTED + ["--conf", str(FIXTURES / "no_exclusion_entries.json")])
        human = Human()
        self.assertOutput(done, 0, human.banner() + human.step("loading") + human.registered()
                          + human.step("sending") + human.ready(MACHINE))
        body = self.upload_of_run(self.new_requests())["body"]
        self.assertIn('"excludeRegexp":["**.","**."]', body)
        # Otherwise the same form as the file with exclusion entries.
        self.assertEqual(body.encode(), VALID_TWO_JOBS_FORM.replace(b'"*.tmp1","*.tmp2"',
                                                                    b'"**.","**."'))

    def test_form_escapes_and_defaults(self):
        document = json.loads((FIXTURES / "valid_two_jobs.json").read_text())
        document["EmailAddress"] = "ops<it>&co@example.net"
        first, second = document["backup"]
        first.update(ExcludeRegexp=["", "*.never"], Type="", ServerPort=0,
                     BeforeCmd='echo "é"\t\u2028x\\y', AfterCmd="a\u2029\x01")
        second.update(ExcludeRegexp=["*.one", "*.two", "*.three"], ServerPort=65535)
        path = self.write_config("escapes.json", json.dumps(document, ensure_ascii=False))
        done = self.run_tool(SCRIPTED + ["--json", "--conf", str(path)])
        self.assertEqual(done.returncode, 0, done.stdout)
        body = self.upload_of_run(self.new_requests())["body"].encode()
        for part in (b'"afterCmd":["a\\u2029\\u0001",""]',
                     b'"beforeCmd":["echo \\"\xc3\xa9\\"\\t\\u2028x\\\\y",""]',
                     b'"emailAddress":"ops\\u003cit\\u003e\\u0026co@example.net"',
                     b'"excludeRegexp":["**.","*.one"]',
                     b'"serverPort":[0,65535]',
                     b'"type":["directory","file"]}'):
            self.assertIn(part, body)
        self.assertEqual(json.loads(body), self.stored_configuration())


class UploadRefusedTest(ConfigStepTest):
    """The service answers the upload with a failure status: the registration
    stands (credentials and key files written), only the configuration is
    missing. Each status has its own service."""

    CONF = ["--conf", str(FIXTURES / "valid_two_jobs.json")]

    @classmethod
    def setUpClass(cls):
        cls.service = None

    @contextlib.contextmanager
    def failing_upload(self, status):
        service = start_service("--fail", "configuration=%d" % status)
        try:
            yield service
        finally:
            stop_service(service)

    def failing_run(self, service, status, args, lang="en"):
        self.data = DataFolder(self)
        mark = len(service.logged_requests())
        done = self.run_tool(SCRIPTED + args, lang, service=service)
        requests = service.logged_requests()[mark:]
        self.assertEqual([(r["method"], r["status"]) for r in requests],
                         [("PUT", 201), ("POST", 200), ("PATCH", status)],
                         "exit %d\n%s" % (done.returncode,
                                           (done.stdout + done.stderr).decode(errors="replace")))
        self.assertEqual(requests[2]["authorization"]["basicLogin"], self.machine_login())
        self.assertEqual(requests[2]["body"].encode(), VALID_TWO_JOBS_FORM)
        for relative in ("config/auth.conf", "ssh/sshkey", "ssh/sshkey.pub"):
            self.assertTrue(self.data.path(relative).is_file(), relative)
        return done

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-conf-files-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def test_status_other_than_200(self):
        for status in (500, 204, 201):
            with self.failing_upload(status) as service:
                for lang in ("en", "fr"):
                    with self.subTest(status=status, lang=lang):
                        human = Human(lang)
                        done = self.failing_run(service, status, self.CONF, lang)
                        self.assertOutput(
                            done, 2,
                            human.banner() + human.step("loading") + human.registered()
                            + human.step("sending", ok=False) + human.t["config_error"] + "\n",
                            human.t["send_error"] + ": ERR_CONF_REQ %d\n" % status)
                with self.subTest(status=status, form="json"):
                    done = self.failing_run(service, status, ["--json"] + self.CONF)
                    self.assertOutput(
                        done, 2, J_BANNER + J_LOADING + J_LOADED + J_REGISTERED + J_SENDING
                        + jline("apply_config", "config_send_error: ERR_CONF_REQ %d" % status,
                                "error")
                        + jline("apply_config", "registration_success_config_failed"))

    def test_unauthorised(self):
        with self.failing_upload(401) as service:
            for lang in ("en", "fr"):
                with self.subTest(lang=lang):
                    human = Human(lang)
                    done = self.failing_run(service, 401, self.CONF, lang)
                    self.assertOutput(done, 40, human.banner() + human.step("loading")
                                      + human.registered() + human.step("sending", ok=False),
                                      human.t["invalid_credentials"] + "\n")
            with self.subTest(form="json"):
                done = self.failing_run(service, 401, ["--json"] + self.CONF)
                self.assertOutput(done, 40, J_BANNER + J_LOADING + J_LOADED + J_REGISTERED
                                  + J_SENDING
                                  + jline("apply_config", "invalid_credentials", "error"))

    def test_failure_on_a_terminal_in_colour(self):
        self.data = DataFolder(self)
        with self.failing_upload(500) as service:
            session = self.on_terminal(SCRIPTED + self.CONF, service)
            self.assertEqual(session.wait(), 2)
        human = Human(colour=True)
        self.assertEqual(session.output.decode(),
                         human.banner() + human.step("loading") + human.registered()
                         + human.step("sending", ok=False)
                         + human.line("config_error", YELLOW))
        self.assertEqual(session.stderr().decode(),
                         human.line("send_error", RED, ": ERR_CONF_REQ 500"))


class UploadToScriptedPeer(unittest.TestCase):
    """The upload against a peer that answers exactly as told: the bytes and
    headers on the wire, answers the service would not give."""

    MACHINE_LOGIN, TOKEN = "m-stub", "t0ken-of-the-machine"
    ANSWERS = {
        "register": (201, {"iduser": MACHINE_LOGIN, "idmac": MACHINE, "token": TOKEN}, None),
        "key": (200, {"public": "ssh-ed25519 AAAAstub stub\n",
                      "private": "-----BEGIN STUB-----\nx\n-----END STUB-----\n"}, None),
    }
    CONF = ["--conf", str(FIXTURES / "valid_two_jobs.json")]

    def run_against(self, configuration_answer, args=()):
        if not port_is_free(PORT):
            raise AssertionError("port %d (from ELVANO_SERVICE_URL) is in use" % PORT)
        data = DataFolder(self)
        answers = dict(self.ANSWERS, configuration=configuration_answer)
        with HttpsStub(PORT, BASE_PATH, answers) as stub:
            done = run(SCRIPTED + self.CONF + list(args),
                       env=clean_env(PROGRAMDATA=str(data.root), SSL_CERT_FILE=str(stub.ca_path)))
            requests = list(stub.requests)
        # When the peer saw nothing, the tool's own words say why.
        self.assertEqual([r.route for r in requests[:2]], ["register", "key"],
                         (done.returncode, done.stdout, done.stderr))
        return done, requests[2:]

    def assertUpload(self, request):
        self.assertEqual((request.method, request.path), ("PATCH", BASE_PATH + "configuration"))
        self.assertEqual(request.basic, (self.MACHINE_LOGIN, self.TOKEN))
        self.assertEqual(request.body, VALID_TWO_JOBS_FORM)
        self.assertEqual({name: value for name, value in request.headers.items()
                          if name not in TRANSPORT_HEADERS | {"authorization"}},
                         {"content-type": "application/json"})
        self.assertEqual(int(request.headers["content-length"]), len(VALID_TWO_JOBS_FORM))

    def test_success_body_is_not_read(self):
        # 200 is success whatever the body holds.
        done, uploads = self.run_against((200, "<html>not JSON", {"Content-Type": "text/html"}))
        human = Human()
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr.decode()),
                         (0, human.banner() + human.step("loading") + human.registered()
                          + human.step("sending") + human.ready(MACHINE), ""))
        self.assertEqual(len(uploads), 1)
        self.assertUpload(uploads[0])

    def test_transport_failure(self):
        # Redirected to itself until the tenth request: no answer obtained.
        location = "https://localhost:%d%sconfiguration" % (PORT, BASE_PATH)
        done, uploads = self.run_against((307, b"", {"Location": location}), ["--json"])
        self.assertEqual((done.returncode, done.stderr), (2, b""))
        self.assertEqual(done.stdout.decode(), J_BANNER + J_LOADING + J_LOADED + J_REGISTERED
                         + J_SENDING
                         + jline("apply_config", "config_send_error: UNKNOWN_NET_ERROR", "error")
                         + jline("apply_config", "registration_success_config_failed"))
        self.assertEqual(len(uploads), 10)
        for upload in uploads:
            self.assertUpload(upload)


class LoadMemoryTest(unittest.TestCase):
    """Loading a configuration costs at most 4 times the file plus 64 MiB,
    whatever its shape; a file that would cost more is refused as too large to
    read, never as a syntax error. Millions of empty jobs ("{},{},...") are the
    shape that costs the most per byte: refused quickly and within that bound.
    The upload then holds the service form at most twice."""

    MiB = 1024 * 1024
    # A sanitizer's shadow memory and quarantine are not the tool's own.
    SANITIZED = "-fsanitize" in build_setting("CMAKE_CXX_FLAGS", "")
    SETTINGS = (b'{"Period":"W","ExecPeriod":{"Start":{"Month":1,"Day":2,"Hour":3,"Minute":4},'
                b'"End":{"Month":12,"Day":6,"Hour":22,"Minute":58}},"PeriodicReport":"weekly",'
                b'"IncrementalSave":"1Y2M3D",')

    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-conf-memory-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def empty_jobs(self, size):
        head, tail = b'{"IncrementalSave":"1Y2M3D","backup":[', b"{}]}"
        path = self.scratch / ("empty-jobs-%d.json" % size)
        with open(path, "wb") as out:
            out.write(head + b"{}," * ((size - len(head) - len(tail)) // 3) + tail)
        return path

    def run_measured(self, path, peer=None):
        """The run and its peak resident memory in bytes, as /usr/bin/time
        reports it; against `peer` (a started HttpsStub) when given, else with
        no service at all."""
        report = self.scratch / "time.txt"
        programdata = self.scratch / "programdata"
        programdata.mkdir()
        env = clean_env(PROGRAMDATA=str(programdata))
        if peer is not None:
            env = peer.client_env(env)
        done = subprocess.run(
            ["/usr/bin/time", "-v", "-o", str(report)]
            + command(SCRIPTED + ["--json", "--conf", str(path)]),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=environment(env), timeout=tool_target.run_timeout(300))
        done.stderr = tool_target.program_stderr(done.stderr)
        if peer is None:
            # Nothing written: the run ended at the configuration.
            self.assertEqual(list(programdata.iterdir()), [])
        shutil.rmtree(programdata)
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report.read_text())
        return done, int(peak.group(1)) * 1024

    def assertRefusedForItsSize(self, done):
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (35, J_BANNER + J_LOADING + jline(
                             "config_load", "config_load_error: READ_FILE_ERROR", "error"), b""))

    def test_many_empty_jobs_are_refused_within_the_bound(self):
        # Under a sanitizer the memory is not measured, and the largest file
        # would only make the run slow.
        sizes = (8 * self.MiB,) if self.SANITIZED else (8 * self.MiB, 63 * self.MiB)
        for size in sizes:
            with self.subTest(file_mib=size // self.MiB):
                path = self.empty_jobs(size)
                done, peak = self.run_measured(path)
                self.assertRefusedForItsSize(done)
                if not self.SANITIZED and tool_target.carries("peak-memory", self):
                    self.assertLessEqual(peak, 4 * size + 64 * self.MiB)
                path.unlink()

    def test_valid_file_beyond_the_bound_is_too_large_to_read(self):
        # 600,000 small valid jobs in about 40 MB: a record larger than the
        # bound, in a file without a syntax error.
        job = b'{"LocalDir":"C:\\\\d","ServerUser":"u","ServerHost":"h","ServerDir":"/d"}'
        path = self.scratch / "many-jobs.json"
        path.write_bytes(self.SETTINGS + b'"backup":[' + b",".join([job] * 600000) + b"]}")
        self.assertGreater(path.stat().st_size, 40 * 1000 * 1000)
        done, peak = self.run_measured(path)
        self.assertRefusedForItsSize(done)
        if not self.SANITIZED and tool_target.carries("peak-memory", self):
            self.assertLessEqual(peak, 4 * path.stat().st_size + 64 * self.MiB)

    def test_upload_holds_the_form_at_most_twice(self):
        # 12 MiB of "<", which the form escapes in six bytes each ("\u003c"):
        # a 72 MiB form, sent, redirected to the same address, and sent again.
        path = self.scratch / "escaped.json"
        path.write_bytes(self.SETTINGS + b'"backup":[{"LocalDir":"' + b"<" * (12 * self.MiB)
                         + b'","ServerUser":"u","ServerHost":"h","ServerDir":"d"}]}')
        if not port_is_free(PORT):
            raise AssertionError("port %d (from ELVANO_SERVICE_URL) is in use" % PORT)
        location = "https://localhost:%d%sconfiguration" % (PORT, BASE_PATH)
        answers = dict(UploadToScriptedPeer.ANSWERS)
        answers["configuration"] = [(307, b"", {"Location": location}), (200, b"", None)]
        with HttpsStub(PORT, BASE_PATH, answers) as stub:
            done, peak = self.run_measured(path, stub)
            uploads = [r for r in stub.requests if r.route == "configuration"]
        self.assertEqual((done.returncode, done.stderr), (0, b""), done.stdout)
        self.assertEqual(len(uploads), 2)
        form = uploads[0].body
        self.assertEqual(uploads[1].body, form)
        self.assertGreater(len(form), 72 * self.MiB)
        self.assertEqual(form.count(b"\\u003c"), 12 * self.MiB)
        if not self.SANITIZED and tool_target.carries("peak-memory", self):
            self.assertLessEqual(peak, 2 * len(form) + path.stat().st_size + 64 * self.MiB)


if __name__ == "__main__":
    unittest.main()
