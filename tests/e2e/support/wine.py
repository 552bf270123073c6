"""The Windows build of elvano-registration under Wine: what the end-to-end
target (support/target.py, ELVANO_TARGET=wine) and the Wine suite
(tests/wine) both run it with. scripts/test-windows.sh sets the settings:

    ELVANO_WINE_LOADER    the Wine loader, /usr/lib/wine/wine64 (or wine)
    ELVANO_WINE_EXE       the elvano-registration.exe under test
    ELVANO_WINE_STUB_DIR  folder of the stand-in systeminfo.exe, put first on
                          the Windows PATH
    ELVANO_WINE_HELPERS   folder of the Wine suite's own helper programs
                          (acl_dump.exe, planted/systeminfo.exe)
    ELVANO_WINE_RUN_DIR   scratch folder of the run
    ELVANO_SERVICE_STATE  state folder of elvano-local-service whose ca.pem
                          the trust bundle of the run's namespace holds
    WINEPREFIX            the run's own prefix
    ELVANO_WINE_LOCPATH   optional: a LOCPATH folder holding fr_FR.UTF-8, for
                          French text on Wine's console

Functions:
    loader(), exe(), stub_dir(), helpers_dir(), run_dir(), service_state()
                                    the settings above (an error names a
                                    missing one)
    french_locpath()                ELVANO_WINE_LOCPATH when it holds
                                    fr_FR.UTF-8, else None
    command(args) -> list           the command line that starts the exe
    windows_path(path) -> str       "Z:\\..." form of a Linux path
    environment(env) -> dict        `env` with the variables Wine needs
    env(**changes) -> dict          a small environment for Wine's programs
    french_console_env(**changes)   env() in French with UTF-8 on the console,
                                    or None without such a locale
    run_program(args, env_vars=None, stdin=b"", cwd=None, timeout=90)
                                    runs any Windows program under the loader
    run(args, env=None, stdin=b"", cwd=None, timeout=90)
                                    runs the exe with pipes for all streams,
                                    standard error as the program wrote it
    program_stderr(raw)             standard error without Wine's own lines
    console_text(raw)               a console's output as a person reads it
    point_program_data(folder=None) makes the prefix's program-data folder
                                    `folder` (or <run>/programdata)
    program_data() / data_dir()     that folder and Elvanosafe in it
    start_server() / stop_server()  a wineserver that stays up between programs
"""

import os
import pathlib
import re
import subprocess


def _setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; run the Windows tests through scripts/test-windows.sh"
                           % name)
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


def french_locpath():
    """The run's own locale folder when it holds fr_FR.UTF-8 (Wine writes to a
    terminal in the character set of the Unix locale), else None."""
    locpath = os.environ.get("ELVANO_WINE_LOCPATH")
    if not locpath or not (pathlib.Path(locpath) / "fr_FR.UTF-8").is_dir():
        return None
    return locpath


def command(args):
    return [loader(), str(exe()), *map(str, args)]


def windows_path(path):
    """The path as a Windows program names it: Wine's drive Z: is the Unix
    root. A link in the path stays a link."""
    return "Z:" + str(pathlib.Path(path).absolute()).replace("/", "\\")


def environment(env):
    """`env` with the run's prefix, Wine's diagnostics off, no .NET or HTML
    engine to install, and the stand-in systeminfo.exe first on the Windows
    PATH (Wine puts WINEPATH in front of it)."""
    return {**env, "WINEPREFIX": _setting("WINEPREFIX"), "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEPATH": windows_path(stub_dir())}


def env(**changes):
    """A small environment for Wine's programs and the exe: PATH, HOME and the
    user's name from ours, Wine's variables, then `changes`."""
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/root")}
    base.update((key, os.environ[key]) for key in ("USER", "LOGNAME") if key in os.environ)
    return {**environment(base), **changes}


def french_console_env(**changes):
    """env() in French with a UTF-8 character set for Wine's console, or None
    when the run has no fr_FR.UTF-8 locale."""
    locpath = french_locpath()
    if locpath is None:
        return None
    return env(LC_ALL="fr_FR.UTF-8", LOCPATH=locpath, **changes)


def run_program(args, env_vars=None, stdin=b"", cwd=None, timeout=90):
    """Any Windows program (a path, or a name such as "reg") under the loader."""
    return subprocess.run(
        [loader(), *map(str, args)],
        input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=env_vars if env_vars is not None else env(), cwd=cwd, timeout=timeout)


# Wine's own complaint when a thread of its HTTP library still talks to the
# wineserver as the process ends (for example after an error answer on a
# kept-alive connection). Wine's loader writes it, not the program.
_WINE_NOISE = re.compile(rb"^wine client error:[0-9a-f]+: [^\n]*\n", re.MULTILINE)


def program_stderr(raw):
    """Standard error as the program wrote it."""
    return _WINE_NOISE.sub(b"", raw)


def run(args, env=None, stdin=b"", cwd=None, timeout=90):  # noqa: A002 (mirrors tool.run)
    """The exe's result; standard error without Wine's own lines."""
    done = run_program([exe(), *args], env_vars=env, stdin=stdin, cwd=cwd, timeout=timeout)
    done.stderr = program_stderr(done.stderr)
    return done


_CONSOLE_CONTROL = re.compile(rb"\x1b\[\?25[lh]|\x1b\[K|\r")
_CURSOR_FORWARD = re.compile(rb"\x1b\[(\d*)C")


def console_text(raw):
    """What a person reads on the terminal. Wine's console host hides and shows
    the cursor around each write, clears to the line end, moves the cursor over
    trailing blanks (read here as the blanks they stand for) and ends lines
    with CR LF; the tool's colours are kept."""
    text = _CONSOLE_CONTROL.sub(b"", raw)
    return _CURSOR_FORWARD.sub(lambda m: b" " * int(m.group(1) or b"1"), text)


# The prefix --------------------------------------------------------------------

_program_data = None


def program_data():
    """The folder the prefix's registry names as program data."""
    return _program_data or run_dir() / "programdata"


def data_dir():
    return program_data() / "Elvanosafe"


def point_program_data(folder=None):
    """Wine sets ProgramData and ALLUSERSPROFILE from the prefix's profile list,
    whatever the Unix environment says, so the folder is changed there: to
    `folder`, or to <run>/programdata when None. In a UTF-8 locale, so that
    Wine passes a name with accents on to reg.exe unchanged."""
    global _program_data
    _program_data = pathlib.Path(folder) if folder is not None else None
    program_data().mkdir(parents=True, exist_ok=True)
    done = run_program(["reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList",
                        "/v", "ProgramData", "/t", "REG_EXPAND_SZ", "/d",
                        windows_path(program_data()), "/f"],
                       env(LC_ALL="C.UTF-8"), timeout=300)
    if done.returncode != 0:
        raise RuntimeError("reg add failed: %r %r" % (done.stdout, done.stderr))


def _wineserver():
    for name in ("/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"):
        if os.path.exists(name):
            return name
    return "wineserver"


def start_server():
    """A wineserver that stays up between programs, and Wine's resident
    processes (services, device manager) started with no pipe of ours: they
    would hold it open, and reading a program's output would never end."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([_wineserver(), "-p"], env=env(), timeout=60, **quiet)
    subprocess.run([loader(), "wineboot"], env=env(), timeout=300, check=True, **quiet)


def stop_server():
    subprocess.run([_wineserver(), "-k"], env=env(), timeout=60)
    subprocess.run([_wineserver(), "-w"], env=env(), timeout=60)
