#!/usr/bin/env bash
# Builds the configuration fuzzer with clang (libFuzzer, ASan, UBSan) and runs
# it for a bounded time: fuzz/run.sh [seconds] (default 300).
# New inputs go to <build>/corpus; the seeds in fuzz/corpus are only read.
# Crashes are written to <build>/crash-* and end the run with a non-zero status.
set -euo pipefail

seconds="${1:-300}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"

# clang and its fuzzer runtime, on Debian, when missing.
if ! command -v "$cxx" > /dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null |
    grep -q "install ok installed"; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
"$root/scripts/install-deps.sh"

mkdir -p "$out/generated" "$out/corpus"
sed -e 's|@ELVANO_SERVICE_URL@|https://localhost:8443/|' \
    -e 's|@ELVANO_ADMIN_URL@|https://localhost:8443/admin/|' \
    -e 's|@PROJECT_VERSION@|0.0.0|' \
    "$root/src/build_config.h.in" > "$out/generated/build_config.h"

"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined \
  -DRAPIDJSON_HAS_STDSTRING=1 -I"$root/src" -I"$out/generated" \
  "$here/load_config_fuzzer.cpp" \
  "$root/src/elvanoconfig/decode.cpp" "$root/src/elvanoconfig/form.cpp" \
  "$root/src/elvanoconfig/upload.cpp" "$root/src/service/request.cpp" "$root/src/json/writer.cpp" \
  "$root/src/utils/utf8.cpp" "$root/src/utils/net_error.cpp" \
  -o "$out/load_config_fuzzer"

cd "$out"
# Any undefined behaviour stops the run, except the one known report that
# ubsan.supp names (suppressions need the checks to be recoverable).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"
exec ./load_config_fuzzer -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -dict="$here/config.dict" -print_final_stats=1 \
  "$out/corpus" "$here/corpus"
