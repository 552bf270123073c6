"""Run the Windows build of elvano-registration under Wine for the Wine suite.

The run's settings come from the environment (scripts/test-windows.sh sets
them all):

    ELVANO_WINE_LOADER    the Wine loader, /usr/lib/wine/wine64 (or wine)
    ELVANO_WINE_EXE       the elvano-registration.exe under test
    ELVANO_WINE_STUB_DIR  folder of the stand-in systeminfo.exe
    ELVANO_WINE_HELPERS   folder of the suite's own helper programs
                          (acl_dump.exe, planted/systeminfo.exe)
    ELVANO_WINE_RUN_DIR   scratch folder of the run; the program-data folder
                          of the prefix points at <run>/programdata
    ELVANO_SERVICE_STATE  state folder of elvano-local-service whose ca.pem
                          the host trust store holds for the run
    ELVANO_SERVICE_URL    the service address compiled into the exe
    ELVANO_ADMIN_URL      the administration address compiled into the exe
    WINEPREFIX            the run's own prefix
    ELVANO_BUILD_DIR      the Linux build folder holding elvano-local-service
    ELVANO_WINE_LOCPATH   optional: a LOCPATH folder holding fr_FR.UTF-8, for
                          French text on Wine's console

Functions:
    windows_path(path) -> str       "Z:\\..." form of a Linux path
    env(**changes) -> dict          a small environment for Wine; a value of
                                    None removes a variable
    french_console_env(**changes)   env() in French with UTF-8 on the console,
                                    or None without such a locale
    run(args, env=None, stdin=b"", cwd=None, timeout=90)
                                    runs the exe with pipes for all streams;
                                    Wine's own "wine client error" lines are
                                    taken out of standard error
    wine(args, ...)                 runs any Windows program under the loader
    program_data() / data_dir()     the program-data folder and Elvanosafe in it
    point_program_data(folder=None) makes the prefix's program-data folder ours
    start_server() / stop_server()  a persistent wineserver for the run
    service(*args)                  a LocalService on the compiled-in port
    console_text(raw)               console output without the control
                                    sequences and carriage returns that Wine's
                                    console adds
    PtyRun(args, env=None)          the exe on a pseudo-terminal
"""

import os
import pathlib
import re
import subprocess
import sys
import time
import urllib.parse

_HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(_HERE.parent / "e2e"))

from support.service import LocalService  # noqa: E402
from support.tool import PtySession  # noqa: E402


def _setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; run scripts/test-windows.sh" % name)
    return value


def loader():
    return _setting("ELVANO_WINE_LOADER")


def exe():
    return pathlib.Path(_setting("ELVANO_WINE_EXE"))


def stub_dir():
    return pathlib.Path(_setting("ELVANO_WINE_STUB_DIR"))


def helpers_dir():
    return pathlib.Path(_setting("ELVANO_WINE_HELPERS"))


def run_dir():
    return pathlib.Path(_setting("ELVANO_WINE_RUN_DIR"))


def service_state():
    return pathlib.Path(_setting("ELVANO_SERVICE_STATE"))


def service_port():
    url = os.environ.get("ELVANO_SERVICE_URL", "https://localhost:8443/")
    return urllib.parse.urlsplit(url).port or 443


def admin_url():
    return os.environ.get("ELVANO_ADMIN_URL", "https://localhost:8443/admin/")


def windows_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


_program_data = None


def program_data():
    return _program_data or run_dir() / "programdata"


def data_dir():
    return program_data() / "Elvanosafe"


def env(**changes):
    result = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
        "WINEPREFIX": _setting("WINEPREFIX"),
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        # Put in front of the Windows PATH by Wine.
        "WINEPATH": windows_path(stub_dir()),
    }
    for key in ("USER", "LOGNAME"):
        if key in os.environ:
            result[key] = os.environ[key]
    for key, value in changes.items():
        if value is None:
            result.pop(key, None)
        else:
            result[key] = value
    return result


def french_console_env(**changes):
    """env() in French with a UTF-8 character set for Wine's console, or None
    when the run has no fr_FR.UTF-8 locale (ELVANO_WINE_LOCPATH names the
    folder of one built for the run)."""
    locpath = os.environ.get("ELVANO_WINE_LOCPATH")
    if not locpath or not (pathlib.Path(locpath) / "fr_FR.UTF-8").is_dir():
        return None
    return env(LC_ALL="fr_FR.UTF-8", LOCPATH=locpath, **changes)


def wine(program_and_args, env_vars=None, stdin=b"", cwd=None, timeout=90):
    return subprocess.run(
        [loader(), *map(str, program_and_args)],
        input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=env_vars if env_vars is not None else env(), cwd=cwd, timeout=timeout)


# Wine's own complaint when a thread of its HTTP library is still talking to
# the wineserver as the process ends (for example after an error answer on a
# kept-alive connection). Wine's loader writes it, not the program.
_WINE_NOISE = re.compile(rb"^wine client error:[0-9a-f]+: [^\n]*\n", re.MULTILINE)


def without_wine_noise(stderr):
    return _WINE_NOISE.sub(b"", stderr)


def run(args, env=None, stdin=b"", cwd=None, timeout=90):  # noqa: A002 (mirrors tool.run)
    """The exe's result; standard error without Wine's own diagnostics."""
    done = wine([exe(), *args], env_vars=env, stdin=stdin, cwd=cwd, timeout=timeout)
    done.stderr = without_wine_noise(done.stderr)
    return done


def point_program_data(folder=None):
    """Wine sets ProgramData and ALLUSERSPROFILE from the prefix's profile list,
    whatever the Unix environment says, so the folder is changed there. A
    folder given becomes program_data() until the next call; None gives
    back <run>/programdata. In a UTF-8 locale, so that Wine passes a name
    with accents on to reg.exe unchanged."""
    global _program_data
    _program_data = pathlib.Path(folder) if folder is not None else None
    program_data().mkdir(parents=True, exist_ok=True)
    done = wine(["reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList",
                 "/v", "ProgramData", "/t", "REG_EXPAND_SZ", "/d", windows_path(program_data()),
                 "/f"], env(LC_ALL="C.UTF-8"), timeout=300)
    if done.returncode != 0:
        raise RuntimeError("reg add failed: %r %r" % (done.stdout, done.stderr))


def _wineserver():
    for name in ("/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "wineserver"):
        if name == "wineserver" or os.path.exists(name):
            return name
    return "wineserver"


def start_server():
    """A wineserver that stays up between programs, and Wine's resident
    processes (services, device manager) started with no pipe of ours: they
    would hold it open, and reading a program's output would never end."""
    subprocess.run([_wineserver(), "-p"], env=env(), timeout=60)
    subprocess.run([loader(), "wineboot"], env=env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, check=True)


def stop_server():
    subprocess.run([_wineserver(), "-k"], env=env(), timeout=60)
    subprocess.run([_wineserver(), "-w"], env=env(), timeout=60)


def service(*args, accounts=(("alice", "s3cret-Pa55"),)):
    """A LocalService on the port compiled into the exe, sharing the state
    folder whose authority the host trusts (the last --port given wins)."""
    return LocalService(accounts=accounts, state_dir=service_state(),
                        args=["--port", str(service_port()), *args])


_CONSOLE_CONTROL = re.compile(rb"\x1b\[\?25[lh]|\x1b\[K|\x1b\[\d*C|\r")


def console_text(raw):
    """What a person reads on Wine's console: Wine's console host hides and
    shows the cursor around each write, clears to the line end, moves the
    cursor over trailing blanks, and ends lines with CR LF. The colour
    sequences of the tool are kept. A line longer than the (unset, 80-column)
    terminal width is cut where Wine wraps it."""
    return _CONSOLE_CONTROL.sub(b"", raw)


class PtyRun(PtySession):
    """The exe on a pseudo-terminal (standard input and output), standard
    error on a pipe. Wine's console host puts the terminal into raw mode only
    when the program first reads from the console; type() waits for that, as
    a person would see the question before typing."""

    def __init__(self, args, env_vars=None):
        super().__init__([], env=env_vars if env_vars is not None else env(),
                         command=[loader(), str(exe()), *args])

    def read_until_count(self, marker, count, timeout=20):
        deadline = time.monotonic() + timeout
        while self.output.count(marker) < count:
            if time.monotonic() > deadline:
                raise AssertionError("%r not seen %d times; output: %r" % (marker, count, self.output))
            if not self._pump(0.1) and self.process.poll() is not None:
                raise AssertionError("exited before %r came %d times; output: %r"
                                     % (marker, count, self.output))
        return self.output

    def type(self, data):
        self.wait_for_raw_mode()
        self.send(data)

    def text(self):
        return console_text(self.output)

    def stderr(self):
        return without_wine_noise(super().stderr())
