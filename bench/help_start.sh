#!/usr/bin/env bash
# Start-up cost: `elvano-registration --help` next to /bin/echo printing the
# same bytes, measured side by side in one run. Startup must do no network or
# TLS initialisation, so the ratio should stay close to 1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -x $build/elvano-registration ]] || { cmake --preset default >/dev/null && cmake --build --preset default --target elvano-registration >/dev/null; }
help_text=$("$build/elvano-registration" --help)
runs=${RUNS:-300}

measure() {  # prints the median wall time of one run in microseconds
  local samples=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    samples+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${samples[@]}" | sort -n | sed -n "$((runs / 2 + 1))p"
}

# Interleave the two so that machine noise hits both alike.
tool=$(measure "$build/elvano-registration" --help)
echo_us=$(measure /bin/echo "$help_text")
tool2=$(measure "$build/elvano-registration" --help)
echo2=$(measure /bin/echo "$help_text")
tool=$(((tool + tool2) / 2))
echo_us=$(((echo_us + echo2) / 2))
echo "--help median: ${tool} us; /bin/echo median: ${echo_us} us"
awk -v a="$tool" -v b="$echo_us" 'BEGIN { printf "ratio --help / echo: %.2f\n", a / b }'
if command -v strace > /dev/null; then
  if strace -f -e trace=connect,socket "$build/elvano-registration" --help 2>&1 >/dev/null | grep -q 'socket('; then
    echo "--help opened a socket" >&2
    exit 1
  fi
  echo "--help opens no socket"
fi
echo "libraries loaded by --help:"
LD_DEBUG=files "$build/elvano-registration" --help 2>&1 >/dev/null | grep -c 'calling init' | sed 's/^/  init calls: /'
