#!/usr/bin/env python3
"""Worst-case cost of a scripted registration against broken and hostile
answers, next to the same run against a well-behaved peer, measured side by
side in one run: wall time, peak memory (Maximum resident set size from
/usr/bin/time -v), and both as ratios to the well-behaved run.

Usage, from the checkout after a build of the default preset:
    bench/hostile_peers.py [--drip]
ELVANO_BUILD_DIR names another build folder (default: build). The tool talks
to the address compiled into it (ELVANO_SERVICE_URL of the build folder); the
run takes place in a network of its own (tests/private_network.py), so a
program on that port, or another run, changes nothing. --drip adds a body
dripped a byte a second, which takes the whole 120 s bound on a request.
"""

import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
# Read when the helpers below learn the tool's address.
os.environ.setdefault("ELVANO_BUILD_DIR", str(ROOT / "build"))

from support.https_stub import (HttpsStub, cut_short, drip, gzip_bomb, never_comes,  # noqa: E402
                                stream)
from support.tool import clean_env, service_address, tool_binary  # noqa: E402

PORT, BASE = service_address()
REGISTERED = (201, {"iduser": "m-bench", "idmac": "BENCH", "token": "t0ken"}, None)
KEYS = (200, {"public": "ssh-ed25519 AAAA bench\n", "private": "-----BEGIN-----\nx\n"}, None)
CONF = str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "fixtures" / "config"
           / "valid_two_jobs.json")
PREFIX = b'{"iduser":"m-bench","token":"'


def cases(with_drip):
    yield "well-behaved peer", {"register": REGISTERED, "key": KEYS}, []
    yield "401, body never comes", {"register": (401, never_comes(100), None)}, []
    yield "500, body never comes", {"register": (500, never_comes(100), None)}, []
    yield "upload 200, body never comes", {
        "register": REGISTERED, "key": KEYS,
        "configuration": (200, never_comes(100), None)}, ["--conf", CONF]
    yield "registration body cut short", {"register": (201, cut_short(PREFIX, 200), None)}, []
    yield "200 MB token", {
        "register": (201, stream(PREFIX, b"a", 200 * 1000 * 1000, b'"}'), None)}, []
    yield "1 MB gzip inflating to 1 GiB", {
        "register": REGISTERED, "key": (200, gzip_bomb(1 << 30), None)}, []
    yield "odd but valid JSON", {
        "register": (201, b'{"iduser":"m","token":"t\\ud800","big":1e400,"n":' + b"9" * 400
                     + b"}", None), "key": KEYS}, []
    if with_drip:
        answer = json.dumps({"iduser": "m-bench", "token": "t" * 160}).encode()
        yield "dripped a byte a second", {"register": (201, drip(answer, 1.0), None),
                                          "key": KEYS}, []


def measure(answers, args):
    with tempfile.TemporaryDirectory() as data, HttpsStub(PORT, BASE, answers) as stub:
        env = stub.client_env(clean_env(PROGRAMDATA=data))
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-v", str(tool_binary()), "--json", "-u", "bench",
                               "-s", "bench-Pa55word", "-m", "BENCH", *args],
                              stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=300)
        took = time.monotonic() - start
    rss = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    records = [json.loads(line) for line in done.stdout.decode().splitlines() if line]
    error = next((r["message"] for r in records if r["type"] == "error"), "")
    return done.returncode, took, rss, error


def main():
    rows = [(name, *measure(answers, args)) for name, answers, args in cases("--drip" in sys.argv)]
    _, _, base_time, base_rss, _ = rows[0]
    print("%-32s %4s %8s %6s %9s %6s  %s" % ("answer", "exit", "wall s", "x", "peak MiB", "x",
                                              "error record"))
    for name, code, took, rss, error in rows:
        print("%-32s %4d %8.2f %6.1f %9.1f %6.2f  %s" % (name, code, took, took / base_time,
                                                         rss / 1024, rss / base_rss, error))


if __name__ == "__main__":
    if "ELVANO_PRIVATE_NETWORK" not in os.environ:
        launcher = [sys.executable, str(ROOT / "tests" / "private_network.py"), "--port", str(PORT),
                    "--", sys.executable, str(pathlib.Path(__file__).resolve()), *sys.argv[1:]]
        os.execv(launcher[0], launcher)
    main()
