#!/usr/bin/env bash
# Runs a Windows test under Wine with a unit behind ser2net's TLS accepter on this
# machine's loopback:
#   with-tls-ser2net.sh SHIM.so WINE-RUN PROGRAM.exe [ARG...]
# ptybridge.py holds the pty the unit plays on (the test gives it its orders); ser2net,
# with the shim preloaded for the pty's modem lines, serves it as rfc2217s:// with a
# self-signed certificate on two ports: one demands a client certificate (clientauth)
# from the allowed list, the other shows only its own. The test learns the URLs, the
# server's fingerprint, its certificate (as a CA) and the client's files from the
# environment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shim=$(realpath "$1")
shift
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
ser2net=$(PATH=/usr/sbin:/usr/bin command -v ser2net) || {
  echo "ser2net is not installed (bash tools/bootstrap.sh test installs it)" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tlsserver.XXXXXX")
bridge='' server=''
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$bridge" ] || kill "$bridge" 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/com13"
  rm -rf "$work"
}
trap cleanup EXIT

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -days 2 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout technician.key -out technician.pem \
  -subj /CN=technician -days 2 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout technician-ec.key \
  -out technician-ec.pem -subj /CN=technician -days 2 2>/dev/null
mkdir -p auth/technician/allowed_certs
cp technician.pem auth/technician/allowed_certs/
openssl rehash auth/technician/allowed_certs
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in server.pem | sed 's/^[^=]*=//')

mkdir -p "$WINEPREFIX/dosdevices"
python3 "$here/ptybridge.py" --dosdevices "$WINEPREFIX/dosdevices" --com COM13 \
  --device-link "$work/unit-tty" --lines "$work/lines" --port-file "$work/bridge-port" &
bridge=$!

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
open_port=$(free_port)
while [ "$open_port" = "$port" ]; do open_port=$(free_port); done
cat >ser2net.yaml <<YAML
connection: &unit
  accepter: telnet(rfc2217),ssl(key=$work/server.key,cert=$work/server.pem,clientauth),tcp(nodelay),127.0.0.1,$port
  connector: serialdev,$work/unit-tty,1200n82,local
  options:
    authdir: $work/auth
connection: &unit-server-only
  accepter: telnet(rfc2217),ssl(key=$work/server.key,cert=$work/server.pem),tcp(nodelay),127.0.0.1,$open_port
  connector: serialdev,$work/unit-tty,1200n82,local
YAML
LD_PRELOAD=$shim MODEMSHIM_DEVICE=$work/unit-tty MODEMSHIM_FILE=$work/lines \
  "$ser2net" -n -u -P "$work/ser2net.pid" -c ser2net.yaml >"$work/ser2net.log" 2>&1 &
server=$!
listening_on() { grep -q "$(printf '0100007F:%04X 00000000:0000 0A' "$1")" /proc/net/tcp; }
listening() { listening_on "$port" && listening_on "$open_port"; }
for _ in $(seq 100); do
  [ -f "$work/bridge-port" ] && listening && break
  sleep 0.1
done
[ -f "$work/bridge-port" ] || { echo "ptybridge.py did not say its port" >&2; exit 1; }
listening || { echo "ser2net does not listen:" >&2; cat "$work/ser2net.log" >&2; exit 1; }

bridge_port=$(cat "$work/bridge-port")
export KESTROVA_PTY_BRIDGE="127.0.0.1:$bridge_port"
export KESTROVA_TLS_URL="rfc2217s://localhost:$port"
export KESTROVA_TLS_SERVER_ONLY_PORT="$open_port"
export KESTROVA_TLS_FINGERPRINT="$fingerprint"
export KESTROVA_TLS_CA="Z:$work/server.pem"
export KESTROVA_TLS_CERT="Z:$work/technician.pem" KESTROVA_TLS_KEY="Z:$work/technician.key"
export KESTROVA_TLS_EC_CERT="Z:$work/technician-ec.pem" KESTROVA_TLS_EC_KEY="Z:$work/technician-ec.key"
status=0
"$@" || status=$?
[ "$status" -eq 0 ] || { echo "ser2net's log:" >&2; cat "$work/ser2net.log" >&2; }
exit "$status"
