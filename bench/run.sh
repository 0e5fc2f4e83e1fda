#!/usr/bin/env bash
# Starts Tavrin on a free port with a fresh data directory and measures requests per second and
# latency percentiles with wrk. Usage: [ONLY=scenario] bench/run.sh [duration-seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BIN:-build/launcher/tavrin}
DUR=${1:-10}
CONN=${2:-16}
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
DATA=$(mktemp -d)
trap 'kill $PID 2>/dev/null || true; wait $PID 2>/dev/null || true; rm -rf "$DATA"' EXIT
TAVRIN_PORT=$PORT TAVRIN_DATA_DIR=$DATA TAVRIN_NO_BROWSER=1 TAVRIN_CREDENTIAL_STORE=file "$BIN" >"$DATA/server.log" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.1; done
BASE="http://127.0.0.1:$PORT"
export BASE PORT DATA

bench() {  # name path [wrk args...]
  local name=$1 path=$2; shift 2
  echo "== $name: $path"
  wrk -t$(( CONN < 4 ? CONN : 4 )) -c"$CONN" -d"${DUR}s" --latency "$@" "$BASE$path" | grep -E "Requests/sec|Latency|50%|99%" | sed 's/^/   /'
}

[[ -z ${ONLY:-} ]] && bench "catch-all (no front end: 404 from the router)" "/no/such/page"
# ONLY=name runs the login scenario and bench/scenarios/name.sh alone.
for extra in bench/scenarios/*.sh; do
  [[ -f $extra ]] || continue
  [[ -n ${ONLY:-} && $extra != */00_* && $extra != */${ONLY}.sh ]] && continue
  source "$extra"
done
exit 0
