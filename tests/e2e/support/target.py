"""The one place that knows how to start the tool under test: the Linux build,
or the Windows build under Wine. The end-to-end suites are the same for both.

ELVANO_TARGET picks it: "linux" (the default) runs <ELVANO_BUILD_DIR>/elvano-registration;
"wine" runs ELVANO_WINE_EXE with ELVANO_WINE_LOADER, in the prefix and with the
settings that scripts/test-windows.sh prepares, through support/wine.py as the
Wine suite does:

    ELVANO_WINE_LOADER, ELVANO_WINE_EXE, ELVANO_WINE_STUB_DIR (the stand-in
    systeminfo.exe, put first on the Windows PATH), ELVANO_WINE_RUN_DIR,
    ELVANO_SERVICE_STATE (whose authority the trust bundle of the run's own
    namespace holds, tests/private_network.py --place-from), WINEPREFIX,
    ELVANO_WINE_LOCPATH (optional, a fr_FR.UTF-8 locale).

What differs between the targets and how this module hides it:

- Trust: the Linux build trusts SSL_CERT_FILE; Wine reads the host store, as
  the run's namespace shows it. On Wine every service and scripted peer of a
  test is given the one authority that store holds (authority()), and
  SSL_CERT_FILE is dropped.
- Data directory: the Linux build takes PROGRAMDATA from the environment;
  Wine sets it from the prefix's registry whatever the environment says. The
  registry names one link of the run's own, and each run points the link at
  the folder the test gave as PROGRAMDATA.
- Language: Wine takes the Windows locale from LANG/LC_ALL as the Linux build
  does; a run in French on Wine also gets the run's fr_FR.UTF-8 locale so its
  console speaks UTF-8, and a run with no locale gets the UTF-8 character set
  alone (LC_CTYPE=C.UTF-8), so that accented arguments reach the program whole.
- Console: Wine's console host adds cursor sequences and CR LF line ends on a
  terminal; console_text() takes them out, and send() waits until the console
  host reads keys (the terminal in raw mode) as a person waits for the question.

What Wine cannot carry is declared in WINE_GAPS, with its reason, and nowhere
else: a test asks skip_unless_carried(gap) for a whole scenario, or
carries(gap, test) for one check within it. Every use is recorded, and
declared_report() lists them at the end of the run.
"""

import atexit
import collections
import os
import pathlib
import re
import shutil
import unittest

from . import wine

NAME = os.environ.get("ELVANO_TARGET", "linux")
if NAME not in ("linux", "wine"):
    raise RuntimeError("ELVANO_TARGET is %r; it is linux or wine" % NAME)

# Scenarios and checks that Wine cannot carry, with the reason.
WINE_GAPS = {
    "terminal-modes": "the terminal's echo and line modes: Wine's console host keeps the "
                      "terminal raw and echoes for the program, so the termios state says "
                      "nothing about what the program asked of its console",
    "posix-file-modes": "POSIX permission bits of the files and folders written: the Windows "
                        "program sets an access list instead, and the Unix modes of what it "
                        "wrote under Wine say nothing about that list",
    "console-end-of-input": "the end-of-input key at a console question: a Windows console "
                            "ends input with Ctrl-Z, but on the Unix terminal under Wine that "
                            "byte is the terminal's suspend key and stops the program before "
                            "Wine's console sees it",
    "gzip-offer": "the offer of gzip answers (Accept-Encoding: gzip): the Windows program asks "
                  "WinHTTP to inflate answers, which makes Windows send the offer; Wine's "
                  "WinHTTP (8.0) sends none",
    "posix-signals": "a fault signal sent to the program from outside (SIGSEGV): Wine turns it "
                     "into a fault of whichever thread receives it, often one of Wine's own, so "
                     "the program may hang instead of reaching its last-resort handler",
    "host-name": "a host name set for one process (a private UTS namespace): Wine takes the "
                 "computer's name from the prefix, set once when its server starts, so the "
                 "program sees the name of the machine the run started on",
    "private-mount-namespace": "a file system or resolver file mounted for the program alone (a "
                               "private mount namespace): Wine's server, shared by every program "
                               "of the prefix and started outside that namespace, opens the "
                               "program's files, so it never sees the small full disk",
    "system-call-kill-points": "a kill at a chosen system call of a file replacement (strace): "
                               "the points are counted in the Linux program's calls; under Wine "
                               "the same steps are calls of Wine's loader and server, in another "
                               "number and order, so the count stops the run elsewhere",
    "posix-lock-file": "the data folder's lock file, held with flock by a test or by another "
                       "user: the Windows program holds a named mutex of the folder instead, "
                       "which a Linux process cannot hold",
    "unix-links": "a data folder that is a Unix symbolic link: Wine (8.0) shows such a link to "
                  "a Windows program as a plain folder, not as a reparse point, so the program's "
                  "refusal of links and junctions has nothing to meet",
    "deep-program-data": "a ProgramData deeper than the system takes: under Wine the program "
                         "reads ProgramData from the prefix's registry, which names a link of "
                         "the run, and a link holds at most 4095 bytes, well under the 32767 "
                         "characters of a Windows path, so no deeper path reaches the program",
    "posix-devices": "a Unix device read as a file (/dev/zero as the configuration file): "
                     "Windows has no device of endless data, and Wine shows the Unix device to "
                     "a Windows program as no file at all, so the run ends as for a missing file",
    "peak-memory": "the peak resident memory of the program: under Wine the process measured is "
                   "Wine's own, whose loader, server connection and Windows system libraries "
                   "count with the program's memory",
    "resolver-timeout": "a name server that never answers: Wine's resolver is the Unix one, "
                        "which reports the timeout as it reports an unreachable server "
                        "(EAI_AGAIN), and Wine gives the program WSATRY_AGAIN for both, so the "
                        "program reports a passing failure, not a timeout",
    "posix-job-control": "Ctrl-Z and fg from a shell with job control: Wine's console host holds "
                         "the terminal raw, so Ctrl-Z is a key for the console, never the "
                         "terminal's suspend, and a Windows program has no job to stop",
    "posix-ending-signals": "a POSIX signal sent from outside to end the program at a question "
                            "(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM): a Windows "
                            "program has no such handlers; Wine ends the process itself and its "
                            "console host, not the program, gives the terminal back",
}

_used = collections.defaultdict(list)


def is_wine():
    return NAME == "wine"


def carries(gap, test=None):
    """False when the target is Wine and `gap` is one it cannot carry; the use
    is recorded for the closing list."""
    if gap not in WINE_GAPS:
        raise KeyError("undeclared gap %r" % gap)
    if not is_wine():
        return True
    _used[gap].append(test.id() if test is not None else "?")
    return False


def skip_unless_carried(gap):
    """Decorator for a test or class that Wine cannot carry at all."""
    def decorate(thing):
        if isinstance(thing, type):
            original = thing.setUp

            def setUp(self):
                if not carries(gap, self):
                    raise unittest.SkipTest("not on Wine: " + gap)
                original(self)
            thing.setUp = setUp
            return thing

        def wrapper(self, *args, **kwargs):
            if not carries(gap, self):
                raise unittest.SkipTest("not on Wine: " + gap)
            return thing(self, *args, **kwargs)
        wrapper.__name__ = thing.__name__
        wrapper.__doc__ = thing.__doc__
        return wrapper
    return decorate


def declared_report():
    """The declared list, each gap with its reason and the tests that met it."""
    lines = ["Declared: what the Windows program is not checked for under Wine (%d)"
             % len(WINE_GAPS)]
    for gap, reason in WINE_GAPS.items():
        tests = sorted(set(_used.get(gap, [])))
        lines.append("  %s: %s" % (gap, reason))
        for test in tests:
            lines.append("      %s" % test)
    return "\n".join(lines)


# Running the tool ------------------------------------------------------------


_LINE_END_BLANKS = re.compile(r" +\n")


def as_seen(text):
    """Console text as a person reads it. Wine's console host does not draw the
    blanks at the end of a line the person typed, so on Wine they are left out
    (on both sides of a comparison)."""
    return _LINE_END_BLANKS.sub("\n", text) if is_wine() else text


def os_name():
    """The "os" member of the description the program sends."""
    return "windows" if is_wine() else "linux"


def command(args):
    if is_wine():
        return wine.command(args)
    return [str(pathlib.Path(os.environ["ELVANO_BUILD_DIR"]) / "elvano-registration"),
            *map(str, args)]


def environment(env):
    """The environment to start the target with, from the one a test wrote for
    the Linux build."""
    if not is_wine():
        return env
    _prepare_wine()
    env = dict(env)
    env.pop("SSL_CERT_FILE", None)
    _point_program_data_link(env.pop("PROGRAMDATA", None))
    env.pop("ALLUSERSPROFILE", None)
    locale = env.get("LC_ALL") or env.get("LC_MESSAGES") or env.get("LANG")
    if locale and os.environ.get("ELVANO_WINE_LOCPATH"):
        env["LOCPATH"] = os.environ["ELVANO_WINE_LOCPATH"]
    if not (env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG")):
        # Wine makes the Windows command line and environment from the Unix
        # ones through the locale's character set, which the C locale cuts to
        # 7 bits; a Windows user's text arrives whole, so it must here too.
        env["LC_CTYPE"] = "C.UTF-8"
    return wine.environment(env)


def program_stderr(raw):
    """Standard error as the program wrote it."""
    return wine.program_stderr(raw) if is_wine() else raw


def console_text(raw):
    """What a person reads on the terminal (support/wine.py on Wine's console)."""
    return wine.console_text(raw) if is_wine() else raw


def run_timeout(timeout):
    """Wine starts a program in about a second; a test's bound grows by that."""
    return timeout + 30 if is_wine() else timeout


# Trust -------------------------------------------------------------------------


def authority():
    """(ca.pem, ca-key.pem) that every peer must use so that the target trusts
    it, or None when a peer may make its own (the Linux build takes
    SSL_CERT_FILE)."""
    if not is_wine():
        return None
    state = wine.service_state()
    return state / "ca.pem", state / "ca-key.pem"


def seed_service_state(state_dir):
    """Gives a fresh state folder of the stand-in service the trusted authority
    and its server certificate, so that the service keeps them."""
    if not is_wine():
        return
    state = wine.service_state()
    pathlib.Path(state_dir).mkdir(parents=True, exist_ok=True)
    for name in ("ca.pem", "ca-key.pem", "server.pem", "server-key.pem"):
        shutil.copy2(state / name, pathlib.Path(state_dir) / name)


# The Wine prefix -------------------------------------------------------------------

_wine_ready = False


def program_data_link():
    """The link of the run that the prefix's registry names as program data;
    each run points it at the folder the test gave as PROGRAMDATA."""
    return wine.run_dir() / "e2e-programdata"


def _point_program_data_link(folder):
    """Points the program-data link at `folder`, or at an empty folder of the
    run when the test gave none."""
    if folder is None:
        folder = wine.run_dir() / "e2e-no-programdata"
        folder.mkdir(exist_ok=True)
    link = program_data_link()
    if link.is_dir() and not link.is_symlink():
        # Wine made the folder the prefix names when it found none there (a
        # prefix kept from an earlier run whose scratch folder was emptied).
        shutil.rmtree(link)
    fresh = wine.run_dir() / ".e2e-programdata.new"
    if os.path.lexists(fresh):
        fresh.unlink()
    os.symlink(str(folder), fresh)
    os.replace(fresh, link)


def _prepare_wine():
    """Once per run: a wineserver that stays up between programs, and the
    prefix's program-data folder set to the link."""
    global _wine_ready
    if _wine_ready:
        return
    _wine_ready = True
    atexit.register(wine.stop_server)
    wine.start_server()
    _point_program_data_link(None)
    wine.point_program_data(program_data_link())
