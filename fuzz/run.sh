#!/usr/bin/env bash
# Builds every libFuzzer target of this folder with clang (libFuzzer, ASan,
# UBSan) and runs each for a bounded time: fuzz/run.sh [seconds per target]
# (default 300).
#
# A target is a file fuzz/<name>_fuzzer.cpp; it links against the tool's own
# sources (everything under src/ but tests, the Windows halves and main.cpp,
# compiled once into an archive, so a target names none of them). Its seeds are
# fuzz/corpus/<name>/ (only read), its dictionary fuzz/<name>.dict when there
# is one. New inputs go to <build>/corpus/<name>; a crash is written to
# <build>/<name>/crash-* and makes the whole run fail once every target ran.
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

mkdir -p "$out/generated" "$out/objects"
sed -e 's|@ELVANO_SERVICE_URL@|https://localhost:8443/|' \
    -e 's|@ELVANO_ADMIN_URL@|https://localhost:8443/admin/|' \
    -e 's|@PROJECT_VERSION@|0.0.0|' \
    "$root/src/build_config.h.in" > "$out/generated/build_config.h.new"
cmp -s "$out/generated/build_config.h.new" "$out/generated/build_config.h" ||
  mv "$out/generated/build_config.h.new" "$out/generated/build_config.h"
rm -f "$out/generated/build_config.h.new"

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -DRAPIDJSON_HAS_STDSTRING=1
       -I"$root/src" -I"$out/generated")
export cxx out root
export flags_line="${flags[*]}"

# The tool's sources, each compiled again only when it or a header changed
# since (a header change recompiles everything: simple and always right).
newest_header="$(find "$root/src" -name '*.h' -printf '%T@\n' | sort -n | tail -1)"
export newest_header
compile() {
  local source="$1"
  local object="$out/objects/$(echo "${source#"$root"/src/}" | tr / _).o"
  if [[ -f "$object" && "$object" -nt "$source" ]] &&
      [[ $(stat -c %Y "$object") -ge ${newest_header%.*} ]]; then
    return 0
  fi
  # shellcheck disable=SC2086
  "$cxx" $flags_line -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
}
export -f compile
mapfile -t sources < <(find "$root/src" -name '*.cpp' ! -name '*_test.cpp' ! -name '*_win32.cpp' \
    ! -name main.cpp ! -path '*/testing/*' | sort)
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "${FUZZ_JOBS:-2}" bash -c 'compile "$0"'
objects=()
for source in "${sources[@]}"; do
  objects+=("$out/objects/$(echo "${source#"$root"/src/}" | tr / _).o")
done
rm -f "$out/libelvano_fuzz.a"
ar qc "$out/libelvano_fuzz.a" "${objects[@]}"

# Any undefined behaviour stops a run, except the one known report that
# ubsan.supp names (suppressions need the checks to be recoverable).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"
failed=()
for target in "$here"/*_fuzzer.cpp; do
  name="$(basename "$target" _fuzzer.cpp)"
  echo "== fuzz target $name (${seconds}s)"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined "$target" "$out/libelvano_fuzz.a" \
    -ldl -lresolv -lpthread -o "$out/${name}_fuzzer"
  mkdir -p "$out/corpus/$name" "$out/$name" "$here/corpus/$name"
  options=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$out/$name/")
  [[ -f "$here/$name.dict" ]] && options+=(-dict="$here/$name.dict")
  if ! (cd "$out/$name" && "$out/${name}_fuzzer" "${options[@]}" \
          "$out/corpus/$name" "$here/corpus/$name"); then
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
