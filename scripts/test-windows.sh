#!/usr/bin/env bash
# Cross-builds the Windows program, checks the 32-bit executable we ship
# (PE32 console program importing system libraries only), and runs the Wine
# suite (tests/wine) against the real stand-in service.
#
# The suite runs a 64-bit build of the same sources under wine64, because
# kernels without 32-bit support cannot start Wine's 32-bit loader; when the
# 32-bit loader works on this machine, the suite also runs against the
# 32-bit executable, and otherwise one NOTE line says why it did not.
# The shipped executable's version resource and manifest are read back, and
# a second build from a copy of the sources in another folder must give the
# same bytes. With --second-build-by-release (continuous integration) that
# second build is left to scripts/test-release.sh, whose release is built from
# an export of the commit in a temporary folder and compared with this one.
#
# Then every end-to-end scenario of the Linux build (tests/e2e, through
# tests/e2e/run_scenarios.py with ELVANO_TARGET=wine) runs against the
# Windows program: the 32-bit executable where the 32-bit loader works, else
# the 64-bit one, which the run says in one line. It ends with the list of
# what Wine cannot carry. Last, the unit tests of the Windows platform files
# (tests/windows), cross-built with GoogleTest, run under wine64.
#
# Every step that runs Wine runs in a network and mount namespace of its own
# (tests/private_network.py), where the port compiled into the executable is
# the suite's whatever else this machine runs, and where the trust bundle that
# Wine's crypt32 reads (/etc/ssl/certs/ca-certificates.crt) also holds the
# stand-in service's throwaway authority: the machine's trust store is never
# changed. Nothing is installed: missing packages are named, with the command
# that installs them (scripts/install-deps.sh windows).
# Ends with "windows: N passed, N failed, N skipped"; exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

second_build=here
case ${1:-} in
  "") ;;
  --second-build-by-release) second_build=release ;;
  *) echo "test-windows.sh: unknown argument '$1' (--second-build-by-release or none)" >&2; exit 2 ;;
esac

scripts/install-deps.sh --check windows

passed=0
failed=0
skipped=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

echo "== Cross-build: 32-bit (shipped) and 64-bit (run under wine64)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j2
cmake --preset windows-x64 -DELVANO_WINDOWS_TESTS=ON >/dev/null
cmake --build --preset windows-x64 -j2
cmake --build --preset windows-x64 -j2 --target platform_win32_tests

echo "== Linux build of the stand-in service"
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target elvano-local-service

exe32=$root/build-win/elvano-registration.exe
exe64=$root/build-win64/elvano-registration.exe

echo "== Static checks of the executables"
# Libraries every Windows installation has; anything else (libstdc++,
# libgcc, libwinpthread, a runtime DLL) would be missing on a bare machine.
system_dlls='^(advapi32|bcrypt|crypt32|kernel32|msvcrt|ntdll|ole32|secur32|shell32|user32|winhttp|ws2_32)\.dll$'
check_pe() {  # <objdump> <exe> <format> <magic>
  local objdump=$1 file=$2 format=$3 magic=$4 headers dlls bad
  if ! headers=$("$objdump" -p "$file"); then
    fail "$file: objdump cannot read it"
    return
  fi
  if grep -q "file format $format\$" <<<"$headers" && grep -E '^Magic[[:space:]]' <<<"$headers" | grep -Fq "($magic)"; then
    pass "$file is $magic ($format)"
  else
    fail "$file is not $magic ($format)"
  fi
  if grep -Eq '^Subsystem[[:space:]]+00000003[[:space:]]+\(Windows CUI\)' <<<"$headers"; then
    pass "$file is a console program"
  else
    fail "$file is not a console program"
  fi
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
  bad=$(grep -Ev "$system_dlls" <<<"$dlls" || true)
  if [[ -n $dlls && -z $bad ]]; then
    pass "$file imports system libraries only: $(echo $dlls)"
  else
    fail "$file imports libraries a bare Windows lacks: ${bad:-none listed}"
  fi
}
check_pe i686-w64-mingw32-objdump "$exe32" pei-i386 PE32
check_pe x86_64-w64-mingw32-objdump "$exe64" pei-x86-64 PE32+

# Version resource equal to the project version, and the manifest.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build-win/CMakeCache.txt)
for exe in "$exe32" "$exe64"; do
  while read -r verdict what; do
    if [[ $verdict == PASS ]]; then pass "$what"; else fail "$what"; fi
  done < <(python3 scripts/check-pe-resources.py "$exe" "$version" || true)
done

# No path of the checkout in the files (file names of sources, generated headers).
for exe in "$exe32" "$exe64"; do
  if grep -qaF "$root" "$exe"; then
    fail "$exe names the folder it was built in"
  else
    pass "$exe names no build folder"
  fi
done

if [[ $second_build == release ]]; then
  echo "== Reproducible bytes: left to scripts/test-release.sh (the release, built in another folder, against this build)"
else
  echo "== Reproducible bytes: the 32-bit build again, from a copy of the sources in another folder"
  # Without the compiler cache, so that nothing of the first build is reused.
  repro=$root/build-win-repro
  rm -rf "$repro"
  mkdir -p "$repro/source"
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$repro/source" -xf -
  (
    cd "$repro/source"
    export CCACHE_DISABLE=1
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j2 --target elvano-registration >/dev/null
  )
  if cmp -s "$exe32" "$repro/source/build-win/elvano-registration.exe"; then
    pass "two builds in different folders give the same bytes (sha256 $(sha256sum <"$exe32" | cut -c1-16)...)"
  else
    fail "two builds in different folders differ in $(cmp -l "$exe32" "$repro/source/build-win/elvano-registration.exe" | wc -l) bytes"
  fi
  rm -rf "$repro"
fi

echo "== Helper programs of the Wine suite"
helpers=$root/build-win64/wine-helpers
mkdir -p "$helpers/planted"
cxx64=x86_64-w64-mingw32-g++-posix
"$cxx64" -std=c++20 -O2 -Wall -Wextra -Werror -municode -static -o "$helpers/acl_dump.exe" \
  tests/wine/acl_dump.cpp -ladvapi32
"$cxx64" -std=c++20 -O2 -Wall -Wextra -Werror -static -o "$helpers/planted/systeminfo.exe" \
  tests/wine/planted_systeminfo.cpp
printf 'int main(void) { return 0; }\n' >"$helpers/nothing.c"
i686-w64-mingw32-gcc -O2 -o "$helpers/nothing32.exe" "$helpers/nothing.c"

wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
wineserver=$(command -v /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver | head -n1)
run=$root/build-win64/wine-run
rm -rf "$run"
mkdir -p "$run"
export WINEPREFIX=$root/build-win64/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ELVANO_BUILD_DIR=$root/build
export ELVANO_SERVICE_STATE=$run/service-state
export ELVANO_WINE_RUN_DIR=$run ELVANO_WINE_HELPERS=$helpers
export ELVANO_SERVICE_URL=https://localhost:8443/ ELVANO_ADMIN_URL=https://localhost:8443/admin/
port=${ELVANO_SERVICE_URL#https://*:}
port=${port%%/*}

service_pid=""
summary=""
cleanup() {
  local status=$?
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  "$wineserver" -k 2>/dev/null || true
  # The closing count comes last, after the clean-up.
  [[ -n $summary ]] && echo "$summary"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== Test authority of the stand-in service, trusted in the suites' own namespaces"
# The service makes its authority in its state folder on first start; the
# suite's services reuse that folder, so one authority serves the whole run.
"$ELVANO_BUILD_DIR/elvano-local-service" --port 0 --state-dir "$ELVANO_SERVICE_STATE" \
  >"$run/service-first-start.txt" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$run/service-first-start.txt" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
kill "$service_pid" 2>/dev/null || true
wait "$service_pid" 2>/dev/null || true
service_pid=""
if [[ ! -s $ELVANO_SERVICE_STATE/ca.pem ]]; then
  cat "$run/service-first-start.txt" >&2
  echo "elvano-local-service made no authority" >&2
  exit 1
fi
# The machine's bundle with the authority added, placed over the bundle in
# each namespace (Wine reads the first bundle of the usual places it finds).
host_bundle=/etc/ssl/certs/ca-certificates.crt
{ cat "$host_bundle" 2>/dev/null || true; cat "$ELVANO_SERVICE_STATE/ca.pem"; } >"$run/trust-bundle.crt"
# Runs a command in a namespace of its own with that bundle.
private() {
  python3 tests/private_network.py --port "$port" --place-from "$host_bundle=$run/trust-bundle.crt" -- "$@"
}

# Wine writes to a terminal in the character set of the Unix locale; a
# French UTF-8 locale of the run's own lets the console tests read French.
mkdir -p "$run/locale"
localedef -i fr_FR -f UTF-8 "$run/locale/fr_FR.UTF-8" >/dev/null 2>&1 || true
if [[ -f $run/locale/fr_FR.UTF-8/LC_CTYPE ]]; then
  export ELVANO_WINE_LOCPATH=$run/locale
else
  echo "warning: cannot build the fr_FR.UTF-8 locale; the French console tests will be skipped" >&2
fi

echo "== Wine prefix ($WINEPREFIX)"
# A run killed while registry values were changed leaves this mark behind.
if [[ -e $WINEPREFIX/elvano-registry-changed ]]; then
  rm -rf "$WINEPREFIX"
fi
start=$SECONDS
# Wine's crypt32 takes the trusted roots in once per Wine server: the server
# and everything started on it begin inside a namespace with the bundle.
private "$wine64" wineboot -u >/dev/null 2>&1 || true
"$wineserver" -w
echo "prefix ready in $((SECONDS - start)) s"

results=$run/results
suite() {  # <label> <loader> <exe> <stub dir>
  local label=$1
  echo "== Wine suite: $label"
  ELVANO_WINE_LOADER=$2 ELVANO_WINE_EXE=$3 ELVANO_WINE_STUB_DIR=$4 \
    ELVANO_WINE_RESULTS=$results.$label private python3 tests/wine/run_suite.py || true
  local counts
  if counts=$(cat "$results.$label" 2>/dev/null); then
    read -r p f s <<<"$counts"
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
  else
    fail "Wine suite ($label) did not report"
  fi
}

suite wine64 "$wine64" "$exe64" "$root/build-win64/tools/systeminfo-stub"

# Whether a 32-bit program runs under Wine here; prints the reason when not.
# Started without a shell: kernels without 32-bit support refuse the 32-bit
# loader with "Exec format error", which a shell would turn into a syntax error.
probe32() {
  private python3 - "$wine32" "$helpers/nothing32.exe" <<'PROBE'
import subprocess, sys
try:
    done = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
except OSError as error:
    sys.exit(error.strerror)
except subprocess.TimeoutExpired:
    sys.exit("no answer within 60 s")
if done.returncode != 0:
    sys.exit("a 32-bit program ended with status %d" % done.returncode)
PROBE
}
if reason=$(probe32 2>&1); then
  suite wine32 "$wine32" "$exe32" "$root/build-win/tools/systeminfo-stub"
  scenario_target=(wine32 "$wine32" "$exe32" "$root/build-win/tools/systeminfo-stub")
else
  echo "NOTE 32-bit programs cannot run under Wine here ($wine32: $reason): the Wine suite and the end-to-end scenarios ran on the 64-bit build only; the 32-bit executable was checked statically"
  scenario_target=(wine64 "$wine64" "$exe64" "$root/build-win64/tools/systeminfo-stub")
fi

echo "== End-to-end scenarios against the Windows program (${scenario_target[0]})"
start=$SECONDS
ELVANO_TARGET=wine ELVANO_WINE_LOADER=${scenario_target[1]} ELVANO_WINE_EXE=${scenario_target[2]} \
  ELVANO_WINE_STUB_DIR=${scenario_target[3]} ELVANO_SCENARIOS_RESULTS=$results.scenarios \
  private python3 tests/e2e/run_scenarios.py || true
echo "scenarios under Wine took $((SECONDS - start)) s"
if counts=$(cat "$results.scenarios" 2>/dev/null); then
  read -r p f s <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
else
  fail "end-to-end scenarios under Wine did not report"
fi

echo "== Unit tests of the Windows platform files under wine64"
start=$SECONDS
unit_log=$run/platform_win32_tests.txt
# The tests make and remove their folders under the prefix's temporary folder.
private "$wine64" "$root/build-win64/platform_win32_tests.exe" 2>&1 | tee "$unit_log" || true
unit_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$unit_log" | tail -n1)
unit_failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$unit_log" | tail -n1)
unit_skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$unit_log" | tail -n1)
if [[ -z $unit_passed && -z $unit_failed ]]; then
  fail "platform_win32_tests.exe did not report"
else
  passed=$((passed + ${unit_passed:-0}))
  failed=$((failed + ${unit_failed:-0}))
  skipped=$((skipped + ${unit_skipped:-0}))
fi
echo "Windows unit tests took $((SECONDS - start)) s"

summary="windows: $passed passed, $failed failed, $skipped skipped"
[[ $failed -eq 0 ]]
