"""The support trace (ELVANO_TRACE) seen from outside: a run made twice, once
without the trace and once with it, must give the same output and exit code;
the trace it wrote is read back as JSON lines.

    run_with_and_without(test, args, env=None, stdin=b"", prepare=None,
                         timeout=60, trace_path=None) -> Traced
        Runs the tool without ELVANO_TRACE, then with it, and asserts that
        standard output, standard error and the exit code are the same bytes.
        `prepare()`, when given, is called before each of the two runs to put
        the fixtures back as they were (a fresh data folder, a fresh scripted
        peer); if it returns a dict, that dict is the environment of the run
        (else `env`). `trace_path` is where the trace goes (a fresh file in a
        temporary folder of the test when None); a test that points it at a
        link, a FIFO or a missing folder checks afterwards that nothing came
        of it.
    Traced
        .plain, .traced   the two subprocess.CompletedProcess (bytes)
        .path             the trace file (pathlib.Path)
        .text             the trace as text ("" when no regular file is there)
        .events           every line parsed as a JSON object
        .named(event, **fields) -> list of the events of that name whose
                          fields hold those values
        .step_events(step) -> the events written while `step` ran
        .holds(text) -> bool   whether the trace's text contains `text`
    secret_forms(secret) -> list of str
        The forms in which a secret could leak into a JSON trace: as it is,
        JSON-escaped (with and without the quotes' escapes), base64 and
        URL-safe base64 of it.
    basic_forms(login, password) -> list of str
        The base64 forms of "login:password" (an Authorization: Basic value)
        and the header name "Authorization" itself, to be looked for as is.
    assert_no_secret(test, text, secrets, literal=())
        Fails (never printing the secret) when any form of any secret, or any
        string of `literal` as it is, occurs in `text`.
    trace_env(env, path) -> dict
        `env` with ELVANO_TRACE set to `path` as the target reads it (a Windows
        path under Wine).
"""

import base64
import json
import os
import pathlib
import shutil
import stat
import tempfile

from . import target, wine
from .tool import clean_env, run


def trace_env(env, path):
    env = dict(env)
    env["ELVANO_TRACE"] = wine.windows_path(path) if target.is_wine() else str(path)
    return env


class Traced:
    def __init__(self, plain, traced, path):
        self.plain = plain
        self.traced = traced
        self.path = pathlib.Path(path)
        # Only a regular file of its own is a trace: a link, a FIFO or a
        # folder given as the trace path is never read through.
        try:
            regular = stat.S_ISREG(os.lstat(self.path).st_mode)
            self.text = self.path.read_text(encoding="utf-8") if regular else ""
        except OSError:
            self.text = ""
        self.events = [json.loads(line) for line in self.text.splitlines() if line.strip()]

    def named(self, event, **fields):
        return [e for e in self.events
                if e.get("event") == event and all(e.get(k) == v for k, v in fields.items())]

    def step_events(self, step):
        return [e for e in self.events if e.get("step") == step]

    def holds(self, text):
        return text in self.text


def _fresh_trace_path(test):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="elvano-e2e-trace-"))
    test.addCleanup(shutil.rmtree, folder, True)
    return folder / "trace.jsonl"


def run_with_and_without(test, args, env=None, stdin=b"", prepare=None, timeout=60,
                         trace_path=None):
    path = pathlib.Path(trace_path) if trace_path is not None else _fresh_trace_path(test)
    base_env = env if env is not None else clean_env()

    def one(traced):
        run_env = base_env
        if prepare is not None:
            given = prepare()
            if isinstance(given, dict):
                run_env = given
        run_env = dict(run_env)
        run_env.pop("ELVANO_TRACE", None)
        if traced:
            run_env = trace_env(run_env, path)
        return run(args, env=run_env, stdin=stdin, timeout=timeout)

    plain = one(False)
    traced = one(True)
    test.assertEqual(plain.returncode, traced.returncode,
                     "the exit code changed with the trace on")
    test.assertEqual(plain.stdout, traced.stdout, "standard output changed with the trace on")
    test.assertEqual(plain.stderr, traced.stderr, "standard error changed with the trace on")
    return Traced(plain, traced, path)


def secret_forms(secret):
    if isinstance(secret, bytes):
        secret = secret.decode("utf-8")
    raw = secret.encode("utf-8")
    escaped = json.dumps(secret)[1:-1]
    forms = [secret, escaped, json.dumps(secret, ensure_ascii=False)[1:-1],
             base64.b64encode(raw).decode(), base64.urlsafe_b64encode(raw).decode(),
             base64.b64encode(raw).decode().rstrip("=")]
    return sorted({form for form in forms if form})


def basic_forms(login, password):
    pair = ("%s:%s" % (login, password)).encode("utf-8")
    return ["Authorization", base64.b64encode(pair).decode(),
            base64.b64encode(pair).decode().rstrip("=")]


def assert_no_secret(test, text, secrets, literal=()):
    for number, secret in enumerate(secrets):
        for form in secret_forms(secret):
            if form in text:
                test.fail("secret #%d appears in the trace (a form of %d characters)"
                          % (number, len(form)))
    for form in literal:
        if form in text:
            test.fail("the trace holds %d characters it must not (%s...)"
                      % (len(form), form[:4]))
