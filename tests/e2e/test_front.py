"""The front of the tool, run for real: options, help, banner, modes, checks."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from support import target
from support.human import RED, Human
from support.target import skip_unless_carried
from support.texts import BANNER, HELP_LIST, J_BANNER, TEXTS, USAGE, jline
from support.tool import PtySession, build_setting, clean_env, command, environment, run

BANNER_EN, BANNER_FR = BANNER["en"], BANNER["fr"]
HELP_LIST_EN, HELP_LIST_FR = HELP_LIST["en"], HELP_LIST["fr"]


def parse_error(text, help_list=HELP_LIST_EN):
    line = text.encode() + b"\n"
    return line + USAGE["en"] + help_list + line


def json_line(during, message, kind):
    return jline(during, message, kind).encode()


GOOD = ["-u", "alice", "-s", "secret", "-m", "PC-01"]


class HelpAndParseErrors(unittest.TestCase):
    def test_help_exact_bytes(self):
        for args in (["--help"], ["-h"], ["--help", "--login", "UPPER"], ["-yh"]):
            with self.subTest(args=args):
                done = run(args)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout, BANNER_EN + USAGE["en"] + HELP_LIST_EN)
                self.assertEqual(done.stderr, b"")

    def test_help_in_french(self):
        done = run(["--help"], env=clean_env(LANG="fr_FR.UTF-8"))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, BANNER_FR + USAGE["fr"] + HELP_LIST_FR)

    def test_machine_language_locale_reads_english(self):
        # The machine language is for the JSON lines: as a locale it is one
        # that is not French, so a person reads English.
        for variable, locale in (("LANG", "machine"), ("LC_ALL", "machine_X.UTF-8"),
                                 ("LC_MESSAGES", "MACHINE")):
            with self.subTest(variable=variable, locale=locale):
                done = run(["--help"], env=clean_env(**{variable: locale}))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, BANNER_EN + USAGE["en"] + HELP_LIST_EN, b""))
                done = run(["-u", "ab"], env=clean_env(**{variable: locale}))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (31, BANNER_EN, (TEXTS["en"]["invalid_iduser"] + "\n").encode()))

    def test_help_with_json_keeps_the_help_human(self):
        done = run(["--json", "--help"])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(
            done.stdout,
            J_BANNER.encode() + USAGE["en"] + HELP_LIST_EN)

    def test_parse_errors_exact_bytes_and_no_banner(self):
        cases = [
            (["-x"], "unknown shorthand flag: 'x' in -x"),
            (["--help", "--nope"], "unknown flag: --nope"),
            (["--yes=maybe"], 'invalid argument "maybe" for "-y, --yes" flag: strconv.ParseBool: parsing "maybe": invalid syntax'),
            (["--json=2"], 'invalid argument "2" for "--json" flag: strconv.ParseBool: parsing "2": invalid syntax'),
            (["--login"], "flag needs an argument: --login"),
            (["-u"], "flag needs an argument: 'u' in -u"),
            (["---x"], "bad flag syntax: ---x"),
            # Control characters from the command line are shown escaped, never sent raw.
            (["--\x1b[2Jevil"], "unknown flag: --\\x1b[2Jevil"),
            (["---\x1b]0;title\x07"], "bad flag syntax: ---\\x1b]0;title\\x07"),
        ]
        for args, text in cases:
            for locale, help_list in ((None, HELP_LIST_EN), ("fr_FR.UTF-8", HELP_LIST_FR)):
                with self.subTest(args=args, locale=locale):
                    # The parser's own texts stay English; the option descriptions follow
                    # the run language.
                    done = run(args, env=clean_env(LC_ALL=locale))
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, parse_error(text, help_list))
                    self.assertEqual(done.stderr, b"")


class ScriptedValidation(unittest.TestCase):
    CASES = [
        # args, exit code, catalog key (machine text), English text
        (["-m", "  "], 21, "missing_iduser", "Missing Elvano account login"),
        (["-u", "ab"], 31, "invalid_iduser", "Invalid Elvano login"),
        (["--login", "--json"], 31, "invalid_iduser", "Invalid Elvano login"),
        (["-u", "alice"], 22, "missing_password", "Missing Elvano account password"),
        (["-u", "alice", "-s", "x" * 257], 32, "invalid_password", "Invalid Elvano password"),
        (["-u", "alice", "-s", "a\nb"], 32, "invalid_password", "Invalid Elvano password"),
        (["-u", "alice", "-s", "pw", "-m", " \t "], 23, "missing_idmac", "Missing machine name"),
        (["-u", "alice", "-s", "pw", "-m", "x"], 33, "invalid_idmac", "Invalid machine name"),
        (["-u", "alice", "-s", "pw", "-m", "x" * 46], 33, "invalid_idmac", "Invalid machine name"),
    ]

    def test_human_form_on_pipes_has_no_colour(self):
        for args, code, _, text in self.CASES:
            with self.subTest(args=args):
                done = run(args)
                self.assertEqual(done.returncode, code)
                self.assertEqual(done.stdout, BANNER_EN)
                self.assertEqual(done.stderr, text.encode() + b"\n")

    def test_json_form(self):
        for args, code, machine, _ in self.CASES:
            with self.subTest(args=args):
                done = run(["--json", *args])
                self.assertEqual(done.returncode, code)
                self.assertEqual(
                    done.stdout,
                    J_BANNER.encode() + json_line("arg_validation", machine, "error"))
                self.assertEqual(done.stderr, b"")

    def test_json_alone_is_missing_login(self):
        done = run(["--json"], env=clean_env(ELVANO_PWD="pw"))
        self.assertEqual(done.returncode, 21)
        self.assertEqual(done.stdout.splitlines()[1], json_line("arg_validation", "missing_iduser", "error").strip())

    def test_french_message(self):
        done = run(["-u", "ab"], env=clean_env(LANG="fr_FR.UTF-8"))
        self.assertEqual(done.returncode, 31)
        self.assertEqual(done.stdout, BANNER_FR)
        self.assertEqual(done.stderr, (TEXTS["fr"]["invalid_iduser"] + "\n").encode())

    def test_password_from_environment_and_valid_edges(self):
        # Valid values get past every check (the sequence is not what this suite tests).
        for args, env in (
            (["-u", "a-b", "-m", "PC-01"], {"ELVANO_PWD": "pw"}),
            (["-u", "a1" * 100, "-s", "x" * 256, "-m", "x" * 45], {}),
            (["-u", "alice", "-s", "pw", "-m", "  PC-01  "], {}),
        ):
            with self.subTest(args=args[:2]):
                done = run(["--json", *args], env=clean_env(**env))
                lines = done.stdout.splitlines()
                self.assertFalse(any(b'"during":"arg_validation"' in line for line in lines), done.stdout)

    def test_plain_arguments_change_nothing(self):
        done = run(["word", "-", "-u", "ab", "--", "-u", "alice"])
        self.assertEqual(done.returncode, 31)

    def test_a_run_without_program_data_leaves_the_tests_folder_as_it_was(self):
        # Without PROGRAMDATA the tool writes under its working folder: the
        # launcher gives it a temporary one, so no run writes into the sources.
        before = sorted(os.listdir("."))
        done = run(GOOD)
        self.assertNotEqual(done.returncode, 0)  # no service: ends after making its folders
        self.assertEqual(sorted(os.listdir(".")), before)


class Colours(unittest.TestCase):
    def test_terminal_gets_coloured_lines(self):
        session = PtySession(["-u", "ab"])
        try:
            code = session.wait()
            self.assertEqual(code, 31)
            self.assertEqual(session.output, BANNER_EN)
            self.assertEqual(session.stderr(), Human(colour=True).line("invalid_iduser", RED).encode())
        finally:
            session.close()


@unittest.skipUnless(shutil.which("unshare") and os.geteuid() == 0, "needs root and unshare for a private host name")
@skip_unless_carried("host-name")
class HostName(unittest.TestCase):
    def run_with_hostname(self, hostname, args):
        script = 'hostname "$1" && shift && exec "$@"'
        return subprocess.run(
            ["unshare", "--uts", "sh", "-c", script, "sh", hostname, *command(args)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment(clean_env()),
            timeout=90)

    def test_invalid_host_name_without_machine_option(self):
        done = self.run_with_hostname("h" * 50, ["--json", "-u", "alice", "-s", "pw"])
        self.assertEqual(done.returncode, 33)
        self.assertIn(json_line("arg_validation", "invalid_idmac", "error"), done.stdout)

    def test_machine_option_wins_over_host_name(self):
        done = self.run_with_hostname("h" * 50, ["--json", "-u", "alice", "-s", "pw", "-m", "x"])
        self.assertEqual(done.returncode, 33)


class EndlessInput(unittest.TestCase):
    """Input that never ends is refused after a bounded read, quickly and in
    bounded memory."""

    MEMORY_LIMIT_KIB = 100 * 1024
    # A sanitizer's shadow memory and quarantine are not the tool's own.
    SANITIZED = "-fsanitize" in build_setting("CMAKE_CXX_FLAGS", "")

    def assertBoundedMemory(self, peak_kib):
        if not self.SANITIZED:
            self.assertLess(peak_kib, self.MEMORY_LIMIT_KIB)

    def run_measured(self, args, stdin_path):
        """Runs the tool with standard input from `stdin_path`; the result and
        the peak resident memory of the tool alone, in KiB."""
        with open(stdin_path, "rb") as stdin, tempfile.TemporaryDirectory() as programdata:
            process = subprocess.Popen(command(args), stdin=stdin,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       env=environment(clean_env(PROGRAMDATA=programdata)))
            deadline = time.monotonic() + target.run_timeout(60)
            while True:
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    process.kill()
                    process.wait()
                    self.fail("the run did not end: %r" % (args,))
                time.sleep(0.05)
            process.returncode = os.waitstatus_to_exitcode(status)
            done = subprocess.CompletedProcess(args, process.returncode, process.stdout.read(),
                                               target.program_stderr(process.stderr.read()))
            process.stdout.close()
            process.stderr.close()
            self.assertFalse(os.listdir(programdata))
        return done, usage.ru_maxrss

    def test_zeros_as_console_input_are_a_read_failure(self):
        done, peak = self.run_measured([], "/dev/zero")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (13, BANNER_EN + (TEXTS["en"]["ask_login"] + " ").encode(),
                          (TEXTS["en"]["read_error"] + "\n").encode()))
        self.assertBoundedMemory(peak)

    @skip_unless_carried("posix-devices")
    def test_zeros_as_configuration_file_are_a_read_error(self):
        for form in ([], ["--json"]):
            with self.subTest(form=form):
                done, peak = self.run_measured([*GOOD, *form, "--conf", "/dev/zero"], "/dev/null")
                self.assertEqual(done.returncode, 35)
                if form:
                    self.assertEqual(done.stdout, J_BANNER.encode()
                        + json_line("config_load", "loading_conf_file", "info")
                        + json_line("config_load", "config_load_error: READ_FILE_ERROR", "error"))
                else:
                    self.assertEqual(
                        (done.stdout, done.stderr),
                        (BANNER_EN + Human().step("loading", ok=False).encode(),
                         (TEXTS["en"]["load_error"] + ": READ_FILE_ERROR\n").encode()))
                self.assertBoundedMemory(peak)


@skip_unless_carried("posix-signals")
class LastResort(unittest.TestCase):
    def test_a_crash_ends_with_fatal_error_and_code_10(self):
        # Interactive mode waits at the login question; a fault there must not dump core.
        with tempfile.TemporaryDirectory() as programdata:
            self.crash_at_login_question(programdata)

    def crash_at_login_question(self, programdata):
        session = PtySession([], env=clean_env(PROGRAMDATA=programdata))
        try:
            session.read_until(b"login:")
            session.process.send_signal(signal.SIGSEGV)
            code = session.wait()
            self.assertEqual(code, 10)
            self.assertEqual(session.stderr(), b"FATAL ERROR\n")
        finally:
            session.close()


if __name__ == "__main__":
    unittest.main()
