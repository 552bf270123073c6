"""Accented text under Wine: what a user types on the command line or at the
console reaches the service and the file system as typed.

Wine turns the Unix arguments, environment and terminal input into UTF-16
through the Unix locale's character set (the C locale would cut every byte
to 7 bits), so these runs use C.UTF-8. Wine's ANSI code page is then 1252:
a program that read its arguments through it would get "\xe9" where
"\xc3\xa9" was typed. The data folder itself has accents in its name here.
"""

import base64
import json
import pathlib
import unittest

from support import wine
from test_wine import (EN, WineCase, console_session, line, machine_record, service,
                       strip_colour, success_output)

LOGIN = "alice"
PASSWORD = "pässwörd-Zoë"
MACHINE = "Société-Zoë"
CONTEXT = "Contexte-été"
HOST_TYPE = "poste-de-travail-é"
CONFIG_NAME = "sauvegarde-été.json"
ACCENTED_DIR = "C:\\Données\\été"


def utf8_env(**changes):
    return wine.env(LC_ALL="C.UTF-8", **changes)


def encoded_name(name):
    return base64.urlsafe_b64encode(name.encode("utf-8")).decode("ascii").rstrip("=")


def header(request, name):
    values = [v for n, v in request["headers"] if n.lower() == name.lower()]
    return values[0] if len(values) == 1 else values


def setUpModule():
    # Data folder with accents: PROGRAMDATA reaches the program in UTF-16 and
    # every path under it goes to the file system through the wide API.
    wine.start_server()
    wine.point_program_data(wine.run_dir() / "données-été")


def tearDownModule():
    wine.point_program_data()
    wine.stop_server()


class AccentedTextTest(WineCase):
    def service(self):
        return service(accounts=((LOGIN, PASSWORD),))

    def test_scripted_values_reach_the_service_as_typed(self):
        with self.service() as svc:
            done = wine.run(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--ctx", CONTEXT,
                                "--type", HOST_TYPE], env=utf8_env())
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            requests = svc.logged_requests()
            record = self.assertFiles(svc, MACHINE)
        # The files are in the accented data folder; the path carries the
        # login and the UTF-8 bytes of the name; the service accepted the Basic
        # credentials, so the password's bytes were the account's; the body
        # kept the type's letters.
        register = requests[0]
        self.assertEqual((register["method"], register["path"], register["status"]),
                         ("PUT", "/machines/alice/" + encoded_name(MACHINE), 201))
        self.assertEqual(register["authorization"]["basicLogin"], LOGIN)
        self.assertEqual(json.loads(register["body"])["systemInfo"]["hostType"], HOST_TYPE)
        self.assertEqual(record["name"], MACHINE)
        self.assertEqual(done.stdout, success_output(MACHINE))
        self.assertEqual(done.stderr, b"")

    def test_context_header_bytes(self):
        with self.service() as svc:
            done = wine.run(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--ctx", CONTEXT],
                               env=utf8_env())
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            sent = header(svc.logged_requests()[0], "X-Context")
        # The program hands WinHTTP the header's bytes one per wide character,
        # as Windows' HTTP stacks read wide header text (ISO-8859-1). Wine's
        # WinHTTP writes wide header text out as UTF-8 instead, which encodes
        # the UTF-8 bytes a second time: then only Windows can show the bytes.
        if sent == CONTEXT.encode("utf-8").decode("latin-1"):
            self.skipTest("this Wine encodes header text as UTF-8 (received %r)" % sent)
        self.assertEqual(sent, CONTEXT)

    def test_option_text_is_echoed_as_typed(self):
        # A parse error quotes the argument: its bytes show what the program received.
        done = wine.run(["--été"], env=utf8_env())
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stdout.startswith("unknown flag: --été\n".encode()), done.stdout)

    def test_configuration_path_and_content_with_accents(self):
        source = (pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "config"
                  / "valid_two_jobs.json")
        config = json.loads(source.read_text())
        folder = wine.run_dir() / "réglages été"
        folder.mkdir(exist_ok=True)
        path = folder / CONFIG_NAME
        config["backup"][0]["LocalDir"] = ACCENTED_DIR
        path.write_text(json.dumps(config, ensure_ascii=False), encoding="utf-8")

        # A missing file with an accented name is reported with its name as typed.
        missing = wine.windows_path(folder / "absente-été.json")
        done = wine.run(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--conf", missing],
                           env=utf8_env())
        self.assertEqual(done.returncode, 34, done.stdout + done.stderr)
        self.assertEqual(done.stderr,
                         ("Configuration file %s does not exist\n" % missing).encode())

        with self.service() as svc:
            done = wine.run(["-u", LOGIN, "-s", PASSWORD, "-m", MACHINE, "--conf",
                                wine.windows_path(path)], env=utf8_env())
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            record = machine_record(svc, MACHINE)
            requests = svc.logged_requests()
        upload = requests[-1]
        self.assertEqual((upload["method"], upload["path"], upload["status"]),
                         ("PATCH", "/configuration", 200))
        self.assertEqual(upload["authorization"]["basicLogin"], record["login"])
        # The form carries the folder's letters as UTF-8 text (the log would
        # show U+FFFD for any other byte).
        self.assertIn(json.dumps(ACCENTED_DIR, ensure_ascii=False), upload["body"])
        self.assertEqual(json.loads(upload["body"])["localDir"], [ACCENTED_DIR, "C:\\Data\\job2"])
        self.assertIn(ACCENTED_DIR, record["configuration"]["localDir"])


    def test_password_from_the_environment_and_piped_answers(self):
        # The environment is read in UTF-16; piped answers are taken as UTF-8 bytes.
        with self.service() as svc:
            done = wine.run([], stdin=("alice\n%s\n" % MACHINE).encode(),
                               env=utf8_env(ELVANO_PWD=PASSWORD))
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertFiles(svc, MACHINE)
            register = svc.logged_requests()[0]
        self.assertEqual((register["path"], register["status"]),
                         ("/machines/alice/" + encoded_name(MACHINE), 201))


class AccentedConsoleTest(WineCase):
    """Answers typed on Wine's console (a pseudo-terminal) come in through the
    wide console API."""

    def test_accented_answers_at_the_questions(self):
        with service(accounts=((LOGIN, PASSWORD),)) as svc:
            session = console_session([], env=utf8_env())
            self.addCleanup(session.close)
            session.read_until(b"Please enter your Elvano account login:", 60)
            session.send(b"alice\r")
            session.read_until(b"Please enter your Elvano account password:")
            # A mistyped letter erased with the console's backspace (0x08).
            session.send(PASSWORD[:-1].encode() + "é".encode() + b"\x08"
                         + PASSWORD[-1:].encode() + b"\r")
            session.read_until(b"(leave empty to use ")
            session.send(MACHINE.encode() + b"\r")
            self.assertEqual(session.wait(60), 0, session.output)
            self.assertFiles(svc, MACHINE)
            register = svc.logged_requests()[0]
        self.assertEqual(register["path"], "/machines/alice/" + encoded_name(MACHINE))
        self.assertNotIn(PASSWORD[:4].encode(), session.output)
        self.assertIn(line(EN["success"] % MACHINE),
                      strip_colour(session.output))


if __name__ == "__main__":
    unittest.main()
