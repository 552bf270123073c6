#!/usr/bin/env bash
# A complete registration on this machine: builds the tool and the local
# stand-in service, starts the service with a demo account, registers this
# machine against it, shows the files written and checks the key pair.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default > /dev/null
cmake --build --preset default --target elvano-registration elvano-local-service

url=$(sed -n 's/^ELVANO_SERVICE_URL:STRING=//p' build/CMakeCache.txt)
port=$(sed -E 's#^https://[^:/]+:?([0-9]*)/.*#\1#' <<< "$url")
port=${port:-443}
demo=.state/demo
mkdir -p "$demo"
rm -rf "$demo/programdata"
log="$demo/service.log"

echo "== Starting elvano-local-service on port $port (demo account demo / demo-password)"
printf 'demo:demo-password\n' > "$demo/accounts"
build/elvano-local-service --port "$port" --state-dir "$demo/service" \
  --accounts-file "$demo/accounts" > "$log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^listening on' "$log" && break
  kill -0 "$service" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
ca=$(sed -n 's/^listening on .* ca=//p' "$log")

echo "== Registering this machine as 'demo-machine'"
SSL_CERT_FILE="$ca" PROGRAMDATA="$PWD/$demo/programdata" ELVANO_PWD=demo-password \
  build/elvano-registration --login demo --machine demo-machine

data="$demo/programdata/Elvanosafe"
echo
echo "== Files written under $data"
find "$data" -type f -printf '%m %p\n' | sort
echo "config/auth.conf (token masked):"
sed -E 's/("token":")[^"]*"/\1********"/' "$data/config/auth.conf"
echo
echo "== Key pair check: ssh-keygen -y -f ssh/sshkey against ssh/sshkey.pub"
derived=$(ssh-keygen -y -f "$data/ssh/sshkey" | cut -d' ' -f1,2)
if [[ "$derived" == "$(cut -d' ' -f1,2 "$data/ssh/sshkey.pub")" ]]; then
  echo "the private key gives the public key: OK"
else
  echo "the key files do not match" >&2
  exit 1
fi
