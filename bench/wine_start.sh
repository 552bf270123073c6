#!/usr/bin/env bash
# Size and start-up cost of the Windows program under Wine:
# bench/wine_start.sh [runs]   (default 21 runs of each program)
#
# Prints the sizes of the 32-bit (shipped) and 64-bit executables, then the
# median wall time of `elvano-registration.exe --help` under wine64 next to a
# program that does nothing, cross-built here, and their ratio. The two are
# timed in alternation on a wineserver that stays up (`wineserver -p`), so
# the prefix start-up is paid once, before the first timed run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
runs="${1:-21}"
cd "$root"

for preset in windows windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2 >/dev/null
done

out="$root/build-win64/wine-bench"
mkdir -p "$out"
printf 'int main(void) { return 0; }\n' >"$out/hello.c"
x86_64-w64-mingw32-gcc -O2 -o "$out/hello.exe" "$out/hello.c"

export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine64=/usr/lib/wine/wine64
wineserver=$(command -v /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver | head -n1)
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The prefix is made once (and kept in the build folder for later runs).
"$wine64" wineboot -u </dev/null >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p
# Wine's resident processes start with the first program; keep them off our pipes.
"$wine64" wineboot </dev/null >/dev/null 2>&1

size() { stat -c %s "$1"; }
# The static runtime libraries bring debug sections along; the stripped size
# is what the program itself needs.
i686-w64-mingw32-strip -o "$out/stripped32.exe" build-win/elvano-registration.exe
x86_64-w64-mingw32-strip -o "$out/stripped64.exe" build-win64/elvano-registration.exe
echo "elvano-registration.exe, 32-bit (shipped): $(size build-win/elvano-registration.exe) bytes, $(size "$out/stripped32.exe") stripped"
echo "elvano-registration.exe, 64-bit (Wine):    $(size build-win64/elvano-registration.exe) bytes, $(size "$out/stripped64.exe") stripped"
echo "hello.exe, 64-bit (does nothing):          $(size "$out/hello.exe") bytes"

python3 - "$runs" "$wine64" "$root/build-win64/elvano-registration.exe" "$out/hello.exe" <<'EOF'
import statistics
import subprocess
import sys
import time

runs, wine, tool, hello = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


def once(args):
    start = time.perf_counter()
    done = subprocess.run([wine, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s exited with %d" % (args, done.returncode))
    return elapsed


# One untimed round each: the first start loads Wine's libraries from disk.
once([tool, "--help"])
once([hello])
tool_times, hello_times = [], []
for _ in range(runs):
    tool_times.append(once([tool, "--help"]))
    hello_times.append(once([hello]))
tool_median = statistics.median(tool_times)
hello_median = statistics.median(hello_times)
print("--help under wine64:   median %.1f ms (min %.1f, max %.1f) over %d runs"
      % (tool_median * 1e3, min(tool_times) * 1e3, max(tool_times) * 1e3, runs))
print("hello.exe under wine64: median %.1f ms (min %.1f, max %.1f) over %d runs"
      % (hello_median * 1e3, min(hello_times) * 1e3, max(hello_times) * 1e3, runs))
print("ratio --help / hello.exe: %.2f" % (tool_median / hello_median))
EOF
