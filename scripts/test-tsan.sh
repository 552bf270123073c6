#!/usr/bin/env bash
# The unit tests under ThreadSanitizer (the tsan preset, gcc): the work that
# RunWithin leaves on a detached thread of its own (platform/run_within.h)
# and the support trace that every thread writes to. Any report fails the
# test it shows in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --check test
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -j2
