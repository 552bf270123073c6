#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every Linux test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset default
cmake --build --preset default
ctest --preset default -j2
