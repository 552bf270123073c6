#!/usr/bin/env bash
# The unit tests under ThreadSanitizer (the tsan preset, gcc): the work that
# RunWithin leaves on a detached thread of its own (platform/run_within.h)
# and the support trace that every thread writes to. Any report fails the
# test it shows in.
# The tsan test preset leaves out two tests, which are no race: a Ctrl-C
# typed into a hidden entry, or a SIGTERM sent to it (input's
# SecretEntryOnTerminal), never reaches the entry's signal handler in the
# child under gcc 12's ThreadSanitizer runtime, which takes every signal
# first, so the child outlives the test's bound. Both run in every other
# preset.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --check test
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -j2
