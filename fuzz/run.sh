#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for
# a bounded time: fuzz/run.sh [seconds] [target...] (default 300 s each, every
# target). A target is fuzz/<target>.cpp with the sources it needs in the
# table below, its seeds in fuzz/corpus/<target>/ and, when there is one, its
# dictionary fuzz/<target>.dict.
# New inputs go to <build>/corpus/<target>; the seeds are only read.
# Crashes are written to <build>/crash-* and end the run with a non-zero status.
set -euo pipefail

seconds="${1:-300}"
[[ $# -gt 0 ]] && shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"

# The project's sources each target is linked with, beyond the small helpers
# of src/utils that every target gets.
declare -A sources=(
  [load_config_fuzzer]="src/elvanoconfig/decode.cpp src/elvanoconfig/form.cpp
    src/elvanoconfig/upload.cpp src/service/request.cpp src/json/writer.cpp"
  [flag_set_fuzzer]="src/flags/flag_set.cpp"
  [systeminfo_csv_fuzzer]="src/sysinfo/csv.cpp src/sysinfo/rules.cpp"
)
utils=()
for file in "$root"/src/utils/*.cpp; do
  [[ $file == *_test.cpp ]] || utils+=("$file")
done
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(load_config_fuzzer flag_set_fuzzer systeminfo_csv_fuzzer)

# clang and its fuzzer runtime, on Debian, when missing.
if ! command -v "$cxx" > /dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null |
    grep -q "install ok installed"; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
"$root/scripts/install-deps.sh"

mkdir -p "$out/generated"
sed -e 's|@ELVANO_SERVICE_URL@|https://localhost:8443/|' \
    -e 's|@ELVANO_ADMIN_URL@|https://localhost:8443/admin/|' \
    -e 's|@PROJECT_VERSION@|0.0.0|' \
    "$root/src/build_config.h.in" > "$out/generated/build_config.h"

for target in "${targets[@]}"; do
  if [[ -z ${sources[$target]+set} ]]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  echo "== $target: build"
  read -r -a files <<< "$(echo ${sources[$target]})"
  "$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined \
    -DRAPIDJSON_HAS_STDSTRING=1 -I"$root/src" -I"$out/generated" \
    "$here/$target.cpp" "${files[@]/#/$root/}" "${utils[@]}" -o "$out/$target"
done

# Any undefined behaviour stops the run, except the known reports that
# ubsan.supp names (suppressions need the checks to be recoverable).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"
cd "$out"
for target in "${targets[@]}"; do
  echo "== $target: $seconds s"
  mkdir -p "$out/corpus/$target"
  dict=()
  [[ -f $here/$target.dict ]] && dict=(-dict="$here/$target.dict")
  ./"$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    "${dict[@]}" -print_final_stats=1 "$out/corpus/$target" "$here/corpus/$target"
done
