"""Run the real elvano-registration executable for end-to-end tests.

The executable is that of the target (support/target.py): the Linux build, or
the Windows build under Wine when ELVANO_TARGET is "wine".

    tool_binary() -> pathlib.Path
        <ELVANO_BUILD_DIR>/elvano-registration.
    command(args) -> list
        The command line that starts the target's tool with `args`.
    environment(env) -> dict
        The environment to start the target with, from a clean_env() one.
    build_setting(name, default) -> str
        A constant compiled into the tool (ELVANO_SERVICE_URL, ELVANO_ADMIN_URL):
        the environment variable of that name (ctest sets it), else the value
        in <ELVANO_BUILD_DIR>/CMakeCache.txt, else `default`.
    service_address() -> (port, base_path)
        Where the tool sends its requests: the port and path of
        ELVANO_SERVICE_URL ("https://localhost:8443/" gives (8443, "/")).
    admin_url() -> str
        ELVANO_ADMIN_URL, the address that ends the closing message.
    port_is_free(port) -> bool
        True when nothing listens on 127.0.0.1:<port> nor on [::1]:<port>
        ("localhost" may be either).
    clean_env(**changes) -> dict
        A minimal environment (PATH, HOME, no locale, no ELVANO_PWD, no proxy);
        keyword arguments add or replace variables, a value of None removes one.
    run(args, env=None, stdin=b"", timeout=60, cwd=None) -> subprocess.CompletedProcess
        Runs the tool with pipes for all three streams (bytes); standard error
        as the program wrote it. Without `cwd` the tool runs in a fresh
        temporary folder, removed afterwards: without PROGRAMDATA the tool
        writes under its working folder, never in the source tree then.
    PtySession(args, env=None, command=None, cwd=None, wine_console=None)
        Runs the tool (or `command`, a full command line) on a pseudo-terminal
        for standard input and output (standard error on a pipe), in `cwd` or
        a temporary folder of its own as run(). `wine_console` says that the
        program is a Windows program on Wine's console host (by default: when
        the target is Wine), whose control sequences output leaves out:
        send(bytes), read_until(bytes, timeout), read_until_count(bytes, count,
        timeout), wait(timeout) -> exit status, output (the text read so far,
        as a person reads it), stderr() (after wait), echo_enabled() for the
        terminal's ECHO flag.
"""

import os
import pathlib
import fcntl
import pty
import re
import select
import socket
import shutil
import subprocess
import struct
import tempfile
import termios
import time
import urllib.parse

from . import target, wine


def tool_binary():
    return pathlib.Path(os.environ["ELVANO_BUILD_DIR"]) / "elvano-registration"


def build_setting(name, default):
    if os.environ.get(name):
        return os.environ[name]
    cache = pathlib.Path(os.environ["ELVANO_BUILD_DIR"]) / "CMakeCache.txt"
    try:
        text = cache.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return default
    match = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), text, re.MULTILINE)
    return match.group(1) if match else default


def service_address():
    url = urllib.parse.urlsplit(build_setting("ELVANO_SERVICE_URL", "https://localhost:8443/"))
    return url.port or 443, url.path or "/"


def admin_url():
    return build_setting("ELVANO_ADMIN_URL", "https://localhost:8443/admin/")


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    try:
        with socket.create_connection(("::1", port), timeout=2):
            return False
    except OSError:
        return True


def clean_env(**changes):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def command(args):
    return target.command(args)


def environment(env):
    return target.environment(env)


def _working_folder():
    return tempfile.mkdtemp(prefix="elvano-cwd-")


def run(args, env=None, stdin=b"", timeout=60, cwd=None):
    folder = cwd if cwd is not None else _working_folder()
    try:
        done = subprocess.run(
            command(args),
            input=stdin,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment(env if env is not None else clean_env()),
            timeout=target.run_timeout(timeout),
            cwd=folder,
        )
    finally:
        if cwd is None:
            shutil.rmtree(folder, ignore_errors=True)
    done.stderr = target.program_stderr(done.stderr)
    return done


class PtySession:
    def __init__(self, args, env=None, command=None, cwd=None, wine_console=None):
        self.wine_console = target.is_wine() if wine_console is None else wine_console
        self._own_folder = None if cwd is not None else _working_folder()
        self.master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.ONLCR  # keep line feeds as they are written
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        # Wide enough that no console host wraps a line of the tool.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        self._slave = slave
        self._stderr_r, stderr_w = os.pipe()
        self.process = subprocess.Popen(
            command if command is not None else target.command(args),
            stdin=slave,
            stdout=slave,
            stderr=stderr_w,
            env=environment(env if env is not None else clean_env()),
            start_new_session=True,
            close_fds=True,
            cwd=cwd if cwd is not None else self._own_folder,
        )
        os.close(stderr_w)
        self.raw = b""
        self._stderr = b""

    @property
    def output(self):
        return wine.console_text(self.raw) if self.wine_console else self.raw

    def send(self, data):
        if self.wine_console:
            # Wine's console host takes keys once the program reads its
            # console, with the terminal in raw mode; before that the terminal
            # would echo them.
            self.wait_for_raw_mode()
        os.write(self.master, data)

    def wait_for_raw_mode(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.echo_enabled() or self.canonical_enabled():
            if time.monotonic() > deadline:
                raise AssertionError("the console never read a key; output: %r" % self.output)
            self._pump(0.05)

    def _pump(self, timeout):
        ready, _, _ = select.select([self.master, self._stderr_r], [], [], timeout)
        got = False
        if self.master in ready:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            self.raw += chunk
            got = got or bool(chunk)
        if self._stderr_r in ready:
            chunk = os.read(self._stderr_r, 4096)
            self._stderr += chunk
            got = got or bool(chunk)
        return got

    def read_until(self, marker, timeout=20):
        return self.read_until_count(marker, 1, timeout)

    def read_until_count(self, marker, count, timeout=20):
        """Reads until `marker` has come `count` times (a question asked again)."""
        times = "" if count == 1 else " %d times" % count
        deadline = time.monotonic() + timeout
        while self.output.count(marker) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{marker!r} not seen{times}; output so far: {self.output!r}")
            if not self._pump(min(left, 0.2)) and self.process.poll() is not None:
                if self.output.count(marker) < count:
                    raise AssertionError(f"exited before {marker!r} came{times}; output: "
                                         f"{self.output!r}")
        return self.output

    def echo_enabled(self):
        return bool(termios.tcgetattr(self._slave)[3] & termios.ECHO)

    def canonical_enabled(self):
        return bool(termios.tcgetattr(self._slave)[3] & termios.ICANON)

    def wait(self, timeout=30):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError("the tool did not exit; output: %r" % self.output)
            self._pump(0.1)
        while self._pump(0.05):
            pass
        return self.process.returncode

    def stderr(self):
        return wine.program_stderr(self._stderr) if self.wine_console else self._stderr

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.master, self._slave, self._stderr_r):
            try:
                os.close(fd)
            except OSError:
                pass
        if self._own_folder is not None:
            shutil.rmtree(self._own_folder, ignore_errors=True)
