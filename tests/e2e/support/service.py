"""Start, drive and stop elvano-local-service for end-to-end tests.

The service is the real executable `<ELVANO_BUILD_DIR>/elvano-local-service`,
started on a free loopback port (`--port 0`) in a throwaway state folder. It
prints one line when ready:

    listening on https://127.0.0.1:<port><base-path> ca=<absolute path of ca.pem>

Module functions:
    build_dir() -> pathlib.Path
        The build folder, from the environment variable ELVANO_BUILD_DIR.
    service_binary() -> pathlib.Path
        The elvano-local-service executable in the build folder.
    parse_startup_line(line) -> (url, ca_path)
        Splits the ready line into the base URL and the CA certificate path;
        raises ValueError for any other line.
    basic_auth(login, password) -> str
        The Authorization value "Basic <base64 of login:password>".
    encode_machine_name(name) -> str
        The base64url form, without padding, of the name's UTF-8 bytes.
    system_info(**changes) -> dict
        A valid 14-member "systemInfo" object; keyword arguments replace members.
    registration_body(target=False, **info_changes) -> dict
        A valid registration body {"systemInfo": ..., "target": ...}.
    registration_headers(**changes) -> dict
        The headers a registration needs (Content-Type, Accept, Api-Version,
        X-Context, X-Client-Agent, X-Client-Version); a value of None drops one.
    configuration_form(jobs=1, **changes) -> dict
        A valid 25-member configuration form with `jobs` entries per column.

class LocalService(accounts=(("alice", "secret"),), state_dir=None, args=(),
                   base_path=None, log_requests=True, env=None, port=0)
    A context manager: `with LocalService() as svc:` starts the service and
    stops it on leaving (the exit status is then in svc.returncode). `port`
    0 picks a free port; the port compiled into elvano-registration is the
    one to give when the tool itself must reach the service.
    start(timeout=20) -> self
        Launches the service and waits for the ready line; raises RuntimeError
        (with the service's standard error) when it exits or stays silent.
    stop(sig=signal.SIGTERM, timeout=10) -> int
        Sends the signal and waits; returns the exit status. Kills the process
        and raises RuntimeError when it does not stop in time.
    cleanup()
        Removes the helper's scratch folder (request log, standard error and
        the state folder when the helper chose it); a state_dir passed in is
        left alone. Leaving the `with` block calls stop() then cleanup().
    Attributes once started: process, port, url ("https://127.0.0.1:<port>/"
        with the base path), localhost_url (the same with "localhost"),
        path_prefix (the base path, "/..."), ca_path, state_dir, log_path
        (None without log_requests), stderr_path, returncode (after stop).
    ssl_context() -> ssl.SSLContext
        A strict client context that trusts only the service's authority.
    client_env(base=None) -> dict
        A copy of `base` (default os.environ) with SSL_CERT_FILE set to the
        authority, for a client process such as elvano-registration.
    request(method, path, body=None, headers=None, auth=None, host="localhost")
            -> Response
        One request on a new TLS connection to 127.0.0.1, with `host` as the
        name checked against the certificate and sent in Host. `path` is relative to the base
        path ("key", "machines/alice/UEMtMDE"); `body` may be bytes, str, or
        a dict/list sent as JSON; `auth` is a (login, password) pair.
    register(login, password, machine_name, body=None, headers=None) -> Response
        PUT machines/<login>/<encoded name> with valid body and headers unless
        given.
    logged_requests() -> list of dict
        The request log, one dict per request.
    state() -> dict
        The parsed state.json ({"version": 1, "machines": [...]}).
    stderr_text() -> str
        What the service has written to standard error so far.

class Response: status (int), headers (http.client.HTTPMessage), body (bytes),
    json() -> the decoded body.
"""

import base64
import http.client
import json
import os
import pathlib
import re
import selectors
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

from . import target

_READY = re.compile(r"^listening on (https://127\.0\.0\.1:(\d+)/\S*) ca=(.+)$")


def build_dir():
    value = os.environ.get("ELVANO_BUILD_DIR")
    if not value:
        raise RuntimeError("ELVANO_BUILD_DIR is not set")
    return pathlib.Path(value)


def service_binary():
    return build_dir() / "elvano-local-service"


def parse_startup_line(line):
    match = _READY.match(line.rstrip("\r\n"))
    if not match:
        raise ValueError("not the ready line: %r" % line)
    return match.group(1), match.group(3)


def basic_auth(login, password):
    raw = ("%s:%s" % (login, password)).encode("utf-8")
    return "Basic " + base64.b64encode(raw).decode("ascii")


def encode_machine_name(name):
    return base64.urlsafe_b64encode(name.encode("utf-8")).decode("ascii").rstrip("=")


def system_info(**changes):
    info = {
        "architecture": "x64-based PC",
        "backupAppliance": False,
        "cpus": 4,
        "hostId": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
        "hostType": "workstation",
        "hostname": "pc-01",
        "kernelVersion": "10.0.19045 Build 19045",
        "os": "windows",
        "platform": "Microsoft Windows 10 Pro",
        "platformFamily": "Standalone Workstation",
        "platformVersion": "10.0.19045 Build 19045",
        "totalMemory": 17179869184,
        "virtRole": "",
        "virtSystem": "",
    }
    info.update(changes)
    return info


def registration_body(target=False, **info_changes):
    return {"systemInfo": system_info(**info_changes), "target": target}


def registration_headers(**changes):
    headers = {
        "Content-Type": "application/json",
        "Accept": "application/json",
        "Api-Version": "2.0",
        "X-Context": "elvanoRegistrationToolCli",
        "X-Client-Agent": "elvanoRegistrationTool",
        "X-Client-Version": "1.4.0",
    }
    for name, value in changes.items():
        name = name.replace("_", "-")
        if value is None:
            headers.pop(name, None)
        else:
            headers[name] = value
    return headers


def configuration_form(jobs=1, **changes):
    form = {
        "afterCmd": [""] * jobs,
        "beforeCmd": [""] * jobs,
        "disableVSS": [False] * jobs,
        "emailAddress": "admin@example.com",
        "end-day": 31,
        "end-hour": 23,
        "end-minute": 59,
        "end-month": 12,
        "excludeRegexp": ["**."] * jobs,
        "incrementalSave-D": 3,
        "incrementalSave-M": 2,
        "incrementalSave-Y": 1,
        "localDir": ["C:\\Data%d" % i for i in range(jobs)],
        "period": "D",
        "periodicReport": "weekly",
        "sendPeriodicReport": True,
        "serverDir": ["/backup"] * jobs,
        "serverHost": ["backup.example.com"] * jobs,
        "serverPort": [22] * jobs,
        "serverUser": ["backup"] * jobs,
        "start-day": 1,
        "start-hour": 0,
        "start-minute": 0,
        "start-month": 1,
        "type": ["directory"] * jobs,
    }
    form.update(changes)
    return form


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return "Response(%d, %r)" % (self.status, self.body[:200])


class _LoopbackConnection(http.client.HTTPSConnection):
    """An HTTPS connection that reaches the service on 127.0.0.1 and names
    `host` in TLS and in the Host header: "localhost" is never looked up, as a
    bare system without /etc/hosts cannot resolve it in a network of its own."""

    def __init__(self, host, port, context, timeout):
        super().__init__(host, port, timeout=timeout)
        self._tls = context

    def connect(self):
        raw = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._tls.wrap_socket(raw, server_hostname=self.host)


class LocalService:
    def __init__(self, accounts=(("alice", "secret"),), state_dir=None, args=(),
                 base_path=None, log_requests=True, env=None, port=0):
        self.accounts = list(accounts)
        self.listen_port = int(port)
        self.args = list(args)
        self.base_path = base_path
        self.log_requests = log_requests
        self.env = env
        self._scratch = tempfile.mkdtemp(prefix="elvano-local-service-")
        self.state_dir = pathlib.Path(state_dir) if state_dir else pathlib.Path(self._scratch) / "state"
        self.log_path = pathlib.Path(self._scratch) / "requests.jsonl" if log_requests else None
        self.stderr_path = pathlib.Path(self._scratch) / "stderr.txt"
        self.process = None
        self.returncode = None
        self.port = None
        self.path_prefix = None
        self.url = None
        self.localhost_url = None
        self.ca_path = None

    # Life cycle ------------------------------------------------------------

    def command(self):
        cmd = [str(service_binary()), "--port", str(self.listen_port), "--state-dir",
               str(self.state_dir)]
        for login, password in self.accounts:
            cmd += ["--account", "%s:%s" % (login, password)]
        if self.base_path is not None:
            cmd += ["--base-path", self.base_path]
        if self.log_path is not None:
            cmd += ["--log-requests", str(self.log_path)]
        return cmd + self.args

    def start(self, timeout=20):
        if self.state_dir.parent == pathlib.Path(self._scratch):
            # A state folder of the helper's own starts with the authority the
            # target under test trusts, when the target needs one.
            target.seed_service_state(self.state_dir)
        with open(self.stderr_path, "ab") as stderr:
            self.process = subprocess.Popen(
                self.command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=stderr, env=self.env)
        line = self._read_line(timeout)
        if line is None:
            self._kill()
            raise RuntimeError("elvano-local-service did not start:\n" + self.stderr_text())
        self.url, self.ca_path = parse_startup_line(line)
        match = re.match(r"https://127\.0\.0\.1:(\d+)(/.*)$", self.url)
        self.port = int(match.group(1))
        self.path_prefix = match.group(2)
        self.localhost_url = self.url.replace("127.0.0.1", "localhost", 1)
        return self

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        data = b""
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            while b"\n" not in data:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    return None
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    return None
                data += chunk
        return data.split(b"\n", 1)[0].decode("utf-8")

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.process is None:
            return self.returncode
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._kill()
            raise RuntimeError("elvano-local-service did not stop after %s" % sig)
        finally:
            self.process.stdout.close()
            self.process = None
        return self.returncode

    def _kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)

    def cleanup(self):
        """Removes the helper's scratch folder: the log, standard error and,
        when the helper chose it, the state folder."""
        shutil.rmtree(self._scratch, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.cleanup()
            raise

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            self.cleanup()
        return False

    # Clients ---------------------------------------------------------------

    def ssl_context(self):
        # With a cafile, the system's roots are not loaded: only the service's
        # authority is trusted.
        context = ssl.create_default_context(cafile=self.ca_path)
        context.verify_flags |= getattr(ssl, "VERIFY_X509_STRICT", 0)
        return context

    def client_env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["SSL_CERT_FILE"] = str(self.ca_path)
        return env

    def request(self, method, path, body=None, headers=None, auth=None, host="localhost"):
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode("utf-8")
        elif isinstance(body, str):
            body = body.encode("utf-8")
        if auth is not None:
            headers["Authorization"] = basic_auth(*auth)
        connection = _LoopbackConnection(host, self.port, self.ssl_context(), timeout=30)
        try:
            connection.request(method, self.path_prefix + path, body=body, headers=headers)
            answer = connection.getresponse()
            return Response(answer.status, answer.headers, answer.read())
        finally:
            connection.close()

    def register(self, login, password, machine_name, body=None, headers=None):
        return self.request(
            "PUT", "machines/%s/%s" % (login, encode_machine_name(machine_name)),
            body=registration_body() if body is None else body,
            headers=registration_headers() if headers is None else headers,
            auth=(login, password))

    # Records ---------------------------------------------------------------

    def logged_requests(self):
        if self.log_path is None or not self.log_path.exists():
            return []
        with open(self.log_path, encoding="utf-8") as log:
            return [json.loads(line) for line in log if line.strip()]

    def state(self):
        with open(self.state_dir / "state.json", encoding="utf-8") as state:
            return json.load(state)

    def stderr_text(self):
        try:
            return self.stderr_path.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""
