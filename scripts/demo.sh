#!/usr/bin/env bash
# A complete registration on this machine: builds the tool and the local
# stand-in service, starts the service with a demo account, registers this
# machine against it, shows the files written and checks the key pair.
#
# The service and the registration run in a network of their own
# (tests/private_network.py: as root, or through an unprivileged user
# namespace), so a program already on the service port changes nothing; where
# no namespace can be made, a taken port ends the demo with one line that
# names it. A machine without an identifier (no /etc/machine-id, as in many
# containers) is given one of its own in that namespace, which the demo says.
set -euo pipefail
cd "$(dirname "$0")/.."

# Whether the tool finds this machine's identifier, in the tool's order.
has_identifier() {
  local file content
  for file in /etc/machine-id /var/lib/dbus/machine-id; do
    content=$(cat "$file" 2>/dev/null) || continue
    [[ $content =~ ^[0-9a-fA-F]{32}$'\r'*$ ]] && return 0
  done
  content=$(cat /sys/class/dmi/id/product_uuid 2>/dev/null) || return 1
  [[ $content =~ ^[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$'\r'*$ ]]
}

if [[ ${ELVANO_DEMO_STAGE:-} != registration ]]; then
  scripts/install-deps.sh demo
  cmake --preset default > /dev/null
  cmake --build --preset default --target elvano-registration elvano-local-service
  url=$(sed -n 's/^ELVANO_SERVICE_URL:STRING=//p' build/CMakeCache.txt)
  port=$(sed -E 's#^https://[^:/]+:?([0-9]*)/.*#\1#' <<< "$url")
  identity=machine
  has_identifier || identity=tests
  ELVANO_DEMO_STAGE=registration ELVANO_DEMO_IDENTITY=$identity exec python3 \
    tests/private_network.py --port "${port:-443}" --identity "$identity" -- "$PWD/scripts/demo.sh"
fi

url=$(sed -n 's/^ELVANO_SERVICE_URL:STRING=//p' build/CMakeCache.txt)
port=$(sed -E 's#^https://[^:/]+:?([0-9]*)/.*#\1#' <<< "$url")
port=${port:-443}
if [[ $ELVANO_DEMO_IDENTITY == tests ]]; then
  if [[ ${ELVANO_PRIVATE_NETWORK:-0} != 1 ]]; then
    echo "This machine has no identifier (/etc/machine-id, /var/lib/dbus/machine-id, /sys/class/dmi/id/product_uuid) and the demo cannot give it one here: run it as root or create one with systemd-machine-id-setup." >&2
    exit 1
  fi
  echo "== This machine has no identifier (/etc/machine-id, /var/lib/dbus/machine-id, /sys/class/dmi/id/product_uuid): the demo gives the tool one of its own, $ELVANO_TEST_MACHINE_ID, in a private mount namespace"
fi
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
