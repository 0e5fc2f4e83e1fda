#!/usr/bin/env bash
# Backup and verification of a large data directory: a database of about DB_MB megabytes and
# FILES attachment files, through the running server. Prints the wall time of each request and
# the server's peak resident memory (VmHWM) before and after it.
# Usage: [DB_MB=200] [FILES=2000] [FILE_KB=40] bench/backup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BIN:-build/launcher/tavrin}
DB_MB=${DB_MB:-200}
FILES=${FILES:-2000}
FILE_KB=${FILE_KB:-40}
WORK=$(mktemp -d)
DATA=$WORK/data
PID=
trap '[[ -n $PID ]] && kill $PID 2>/dev/null; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT

start() {
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  TAVRIN_PORT=$PORT TAVRIN_DATA_DIR=$DATA TAVRIN_NO_BROWSER=1 TAVRIN_CREDENTIAL_STORE=file "$BIN" >>"$WORK/server.log" 2>&1 &
  PID=$!
  for _ in $(seq 300); do curl -s -o /dev/null "http://127.0.0.1:$PORT/api/auth/status" && return; sleep 0.1; done
  echo "server did not start"; cat "$WORK/server.log"; exit 1
}
stop() { kill "$PID"; wait "$PID" || true; PID=; }
hwm() { awk '/VmHWM/ {print $2 / 1024 " MiB"}' "/proc/$PID/status"; }
call() {  # method path -> prints "seconds status"
  curl -s -o "$WORK/answer.json" -w '%{time_total} %{http_code}\n' -b "$WORK/cookies" -X "$1" \
    -H "Content-Type: application/json" -d "${3:-{\}}" "http://127.0.0.1:$PORT$2"
}

# A fresh database with its schema and a first user, then filled outside the server.
start
curl -s -o /dev/null -c "$WORK/cookies" -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"admin-password-1","display_name":"Admin"}' "http://127.0.0.1:$PORT/api/auth/setup"
call PUT /api/backup/settings "{\"backup_path\": \"$WORK/backups\"}" >/dev/null
stop
python3 - "$DATA" "$DB_MB" "$FILES" "$FILE_KB" <<'EOF'
import os, random, sqlite3, sys, json
data, db_mb, files, file_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(1)
con = sqlite3.connect(os.path.join(data, "tavrin.db"))
con.execute("CREATE TABLE IF NOT EXISTS bench_rows (id INTEGER PRIMARY KEY, body TEXT)")
# Text shaped like the stored documents: JSON with numbers and repeated keys (compresses about 3:1).
row = lambda i: json.dumps({"wps_nr": f"WPS-{i:06d}", "lagen": [{"lage": k, "strom": rng.randint(80, 320),
        "spannung": round(rng.uniform(18, 32), 1), "zusatz": rng.choice(["G3Si1", "E7018", "ER70S-6"]),
        "note": "%x" % rng.getrandbits(256)} for k in range(12)]})
n = 0
while os.path.getsize(os.path.join(data, "tavrin.db")) < db_mb * 1024 * 1024:
    con.executemany("INSERT INTO bench_rows (body) VALUES (?)", [(row(n + k),) for k in range(2000)])
    con.commit()
    n += 2000
con.close()
# Attachments are scans and photos: incompressible bytes.
for i in range(files):
    folder = ["welder_documents", "welder_photos", "qualification_attachments", "wpqr_documents"][i % 4]
    d = os.path.join(data, folder, str(i // 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file_{i}.pdf"), "wb") as f:
        f.write(os.urandom(file_kb * 1024))
EOF
echo "== backup of $(du -sm "$DATA/tavrin.db" | cut -f1) MB database and $FILES attachments ($(du -sm "$DATA" | cut -f1) MB in DATA_DIR)"
start
curl -s -o /dev/null -c "$WORK/cookies" -H 'Content-Type: application/json' \
  -d '{"username":"admin","password":"admin-password-1"}' "http://127.0.0.1:$PORT/api/auth/login"
echo "   peak memory after start:         $(hwm)"
read -r secs code < <(call POST /api/backup/now)
NAME=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["filename"])' "$WORK/answer.json")
echo "   backup + verification (POST /now): ${secs}s status $code, archive $(du -m "$WORK/backups/$NAME" | cut -f1) MB"
echo "   peak memory after backup:        $(hwm)"
read -r secs code < <(call POST "/api/backup/$NAME/verify")
echo "   verification alone:              ${secs}s status $code valid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["valid"])' "$WORK/answer.json")"
echo "   peak memory after verification:  $(hwm)"
stop
