#!/usr/bin/env bash
# Builds the libFuzzer targets of this folder (the fuzz preset: clang, every
# module with ASan and UBSan, see ELVANO_FUZZ in CMakeLists.txt) and runs each
# for a bounded time: fuzz/run.sh [seconds per target] (default 300).
#
# A target is a file fuzz/<name>_fuzzer.cpp with its line in
# fuzz/CMakeLists.txt. Its seeds are fuzz/corpus/<name>/ (only read) and
# those fuzz/<name>_seeds.py writes from the unit tests' tables, when there is
# one, to build-fuzz/seeds/<name>; its dictionary fuzz/<name>.dict when there
# is one. New inputs go to
# build-fuzz/corpus/<name>; a crash is written to build-fuzz/<name>/crash-*
# and makes the whole run fail once every target ran. Nothing is installed:
# missing packages are named, with the command that installs them.
set -euo pipefail

seconds="${1:-300}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="$root/build-fuzz"
cd "$root"

scripts/install-deps.sh --check fuzz
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz

# Any undefined behaviour stops a run, except the one known report that
# ubsan.supp names (suppressions need the checks to be recoverable).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/ubsan.supp"
failed=()
for target in "$here"/*_fuzzer.cpp; do
  name="$(basename "$target" _fuzzer.cpp)"
  fuzzer="$out/fuzz/${name}_fuzzer"
  if [[ ! -x $fuzzer ]]; then
    echo "fuzz target $name was not built: give it its line in fuzz/CMakeLists.txt" >&2
    failed+=("$name")
    continue
  fi
  echo "== fuzz target $name (${seconds}s)"
  mkdir -p "$out/corpus/$name" "$out/$name" "$here/corpus/$name"
  options=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$out/$name/")
  [[ -f "$here/$name.dict" ]] && options+=(-dict="$here/$name.dict")
  seeds=("$here/corpus/$name")
  if [[ -f "$here/${name}_seeds.py" ]]; then
    python3 "$here/${name}_seeds.py" "$root" "$out/seeds/$name"
    seeds+=("$out/seeds/$name")
  fi
  if ! (cd "$out/$name" && "$fuzzer" "${options[@]}" "$out/corpus/$name" "${seeds[@]}"); then
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
