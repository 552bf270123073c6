#!/usr/bin/env bash
# Cost of a full scripted registration with a backup configuration, against
# the local stand-in service, next to the same three HTTPS requests made by
# three curl processes (PUT machines/<login>/<name>, POST key with the machine
# credentials, PATCH configuration with the form), measured side by side in
# one run, interleaved, median of RUNS runs each. Also prints the peak memory
# of one registration (Maximum resident set size from /usr/bin/time -v).
#
# Usage: bench/registration.sh            (RUNS=30 and PORT=8446 by default)
# The tool talks to the address compiled into it, so the script keeps its own
# build, configured like the default preset but for https://localhost:$PORT/.
# Targets: ratio tool / curl at most 0.8, peak memory at most 16 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${PORT:-8446}
runs=${RUNS:-30}
build=${BUILD_DIR:-build-bench-registration}
conf=tests/fixtures/config/valid_two_jobs.json
login=bench
password=bench-Pa55word
machine=BENCH-PC-01
base="https://localhost:$port/"

for tool in curl /usr/bin/time cmake ninja; do
  command -v "$tool" > /dev/null || { echo "registration.sh: $tool is required" >&2; exit 1; }
done

# Same settings as the default preset, plus the service address of this run.
if [[ ! -f $build/CMakeCache.txt ]] || ! grep -qx "ELVANO_SERVICE_URL:STRING=$base" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DELVANO_BUILD_TESTS=OFF \
    "-DELVANO_SERVICE_URL=$base" > /dev/null
fi
cmake --build "$build" --target elvano-registration elvano-local-service -j2 > /dev/null

if (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
  echo "registration.sh: port $port is in use; choose another with PORT=<n>" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/elvano-bench-registration.XXXXXX")
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2> /dev/null || true
    wait "$service_pid" 2> /dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Start the service and wait (bounded) for its ready line.
"$build/elvano-local-service" --port "$port" --state-dir "$scratch/state" \
  --account "$login:$password" --log-requests "$scratch/requests.jsonl" \
  > "$scratch/service.out" 2> "$scratch/service.err" &
service_pid=$!
ready=
for _ in $(seq 200); do
  ready=$(sed -n 's/^listening on //p' "$scratch/service.out")
  [[ -n $ready ]] && break
  kill -0 "$service_pid" 2> /dev/null || break
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "registration.sh: the service did not start:" >&2
  cat "$scratch/service.err" >&2
  exit 1
fi
ca=${ready##* ca=}
export SSL_CERT_FILE=$ca

fresh_data_dir() { rm -rf "$scratch/data" && mkdir "$scratch/data"; }

register() {
  PROGRAMDATA="$scratch/data" "$build/elvano-registration" -u "$login" -s "$password" \
    -m "$machine" --conf "$conf" > /dev/null
}

# One run of the tool, warm-up, and the bodies it sent, from the request log.
fresh_data_dir
register
python3 - "$scratch" << 'EOF'
import json, sys
folder = sys.argv[1]
lines = [json.loads(l) for l in open(folder + "/requests.jsonl", encoding="utf-8")]
by_method = {entry["method"]: entry for entry in lines}
assert [e["status"] for e in lines] == [201, 200, 200], lines
with open(folder + "/registration.json", "wb") as out:
    out.write(by_method["PUT"]["body"].encode("utf-8"))
with open(folder + "/form.json", "wb") as out:
    out.write(by_method["PATCH"]["body"].encode("utf-8"))
with open(folder + "/put_path", "w") as out:
    out.write(by_method["PUT"]["path"].lstrip("/"))
EOF
put_path=$(< "$scratch/put_path")

# The same three requests, each by its own curl process, with the headers and
# bodies the tool sends. Credentials go through curl's standard input, not
# its command line.
by_curl() {
  local answer machine_login token
  answer=$(printf 'user = "%s:%s"\n' "$login" "$password" |
    curl -sS --fail --cacert "$ca" -K - -X PUT "$base$put_path" \
      -H 'Content-Type: application/json' -H 'Accept: application/json' -H 'Api-Version: 2.0' \
      -H 'X-Context: elvanoRegistrationToolCli' -H 'X-Client-Agent: elvanoRegistrationTool' \
      -H 'X-Client-Version: 1.4.0' --data-binary "@$scratch/registration.json")
  [[ $answer =~ \"iduser\":\"([^\"]*)\" ]] && machine_login=${BASH_REMATCH[1]}
  [[ $answer =~ \"token\":\"([^\"]*)\" ]] && token=${BASH_REMATCH[1]}
  printf 'user = "%s:%s"\n' "$machine_login" "$token" |
    curl -sS --fail --cacert "$ca" -K - -X POST "${base}key" -H 'Content-Length: 0' > /dev/null
  printf 'user = "%s:%s"\n' "$machine_login" "$token" |
    curl -sS --fail --cacert "$ca" -K - -X PATCH "${base}configuration" -H 'Content-Type: application/json' \
      --data-binary "@$scratch/form.json" > /dev/null
}
by_curl

now_us() { local t; t=$(date +%s%N); echo $((t / 1000)); }
tool_samples=()
curl_samples=()
for _ in $(seq "$runs"); do
  fresh_data_dir
  start=$(now_us); register; end=$(now_us)
  tool_samples+=($((end - start)))
  start=$(now_us); by_curl; end=$(now_us)
  curl_samples+=($((end - start)))
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }
tool_us=$(median "${tool_samples[@]}")
curl_us=$(median "${curl_samples[@]}")

# Every request of the timed runs must have succeeded.
if grep -v '"status":20[01]' "$scratch/requests.jsonl" | grep -q .; then
  echo "registration.sh: a request failed during the measurement" >&2
  exit 1
fi

fresh_data_dir
PROGRAMDATA="$scratch/data" /usr/bin/time -v -o "$scratch/time.txt" "$build/elvano-registration" \
  -u "$login" -s "$password" -m "$machine" --conf "$conf" > /dev/null
peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$scratch/time.txt")

echo "runs: $runs each, interleaved; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "registration (tool) median: ${tool_us} us; three curl requests median: ${curl_us} us"
awk -v a="$tool_us" -v b="$curl_us" 'BEGIN { printf "ratio tool / curl: %.2f (target <= 0.80)\n", a / b }'
awk -v k="$peak_kb" 'BEGIN { printf "peak memory of a registration: %d kB (%.1f MB; target <= 16 MB)\n", k, k / 1024 }'
