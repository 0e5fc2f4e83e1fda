# Lists at scale: the same requests over 1,000 and over 100,000 EN ISO WPS rows (the other five
# document tables with 1,000 and then 20,000 rows each), with one client and with sixteen, p50/p99
# from wrk, the server's peak memory, and the time the start-up takes to add the list indexes to
# an older database of that size. Run alone: ONLY=scale bench/run.sh (it empties the document
# tables). Sourced by bench/run.sh ($BASE, $DATA, $PID, $BIN).
if [[ -z ${COOKIE:-} ]]; then
  curl -s -o /dev/null -X POST "$BASE/api/auth/setup" -H 'Content-Type: application/json' \
    -d '{"username":"bench","display_name":"Bench","password":"bench-password"}'
  COOKIE=$(curl -s -D - -o /dev/null -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' | sed -n 's/^Set-Cookie: tavrin_session=\([0-9a-f]*\).*/\1/ip' | head -1)
  export COOKIE
fi
SCALE_DUR=${SCALE_DUR:-3}

scale_seed() {  # wps_rows other_rows
  local started=$(date +%s)
  scale_seed_rows "$@"
  echo "   seeded in $(( $(date +%s) - started )) s (the triggers keep the counters and mark the rows for their search windows)"
  started=$(date +%s)
  scale_wait_for_windows
  echo "   search windows of the seeded rows written by the server $(( $(date +%s) - started )) s later"
}

# The server writes the windows of rows that others wrote shortly after; until then its searches
# check those rows one by one. The figures are taken once it has caught up.
scale_wait_for_windows() {
  /usr/bin/python3 - "$DATA/tavrin.db" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=60)
tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE '%_search_pending'")]
deadline = time.time() + 600
while tables and time.time() < deadline:
    # Read to the end: a statement left short of it keeps this connection's read snapshot, which
    # then never sees the server's progress (and keeps the log from starting again).
    if sum(db.execute('SELECT count(*) FROM "%s"' % t).fetchall()[0][0] for t in tables) == 0:
        break
    time.sleep(0.2)
PY
}

scale_seed_rows() {  # wps_rows other_rows
  /usr/bin/python3 - "$DATA/tavrin.db" "$1" "$2" <<'PY'
import json, random, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=60)
n_wps, n_other = int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(11)
def stamp(i):
    return "20%02d-%02d-%02d %02d:%02d:%02d.%06d" % (15 + i % 11, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 999983)
def words():
    return " ".join(rnd.choice(["Rohr", "Blech", "Pipe", "Plate", "Butt", "Fillet", "MAG", "TIG", "Stahl", "P235GH",
                                "S355J2", "1.4301"]) for _ in range(3))
statuses = ["draft", "created", "reviewed", "approved"]
# A realistic width: a WPS carries its passes and fillers as JSON.
lagen = json.dumps([{"raupe": str(r), "lagenart": "Fuelllage", "prozess": "135", "strom": "120-140",
                     "spannung": "22-24", "positionen": ["PA", "PB"]} for r in range(1, 12)])
for table in ["wps_documents", "asme_wps", "aws_wps", "wpqr", "asme_pqr", "aws_pqr"]:
    db.execute("DELETE FROM %s" % table)
def rows_wps():
    for i in range(n_wps):
        yield ("EN-%06d" % i, words(), statuses[i % 4].upper(), rnd.choice(["wps", "pwps", "rwt"]), "1", "1", "1",
               rnd.choice(["BW", "FW", "BW/FW"]), "%d" % (2 + i % 40), rnd.choice(["135", "141", "111", "136"]),
               rnd.choice(["P235GH", "S355J2", "1.4301", "P265GH"]), rnd.choice(["PA", "PB", "PC", "PF", "PE"]), lagen,
               stamp(i), stamp(i * 7919))
db.executemany("INSERT INTO wps_documents (wps_nr, bezeichnung, status, document_type, rev, seite, seiten_gesamt, "
               "nahtart, werkstoffdicke, schweissprozess, grundwerkstoff_1, schweissposition, lagen, created_at, "
               "updated_at) VALUES (%s)" % ", ".join("?" * 15), rows_wps())
others = {
    "asme_wps": ("wps_nr, welding_procedure_name", "ASME"), "aws_wps": ("wps_nr, welding_procedure_name", "AWS"),
    "asme_pqr": ("pqr_nr, organization_name", "AP"), "aws_pqr": ("pqr_nr, company_name", "WP"),
}
for table, (cols, prefix) in others.items():
    db.executemany("INSERT INTO %s (%s, status, rev, welding_parameters, created_at, updated_at) VALUES (?, ?, ?, '0', ?, ?, ?)"
                   % (table, cols), (("%s-%06d" % (prefix, i), words(), statuses[i % 4], lagen, stamp(i), stamp(i * 31))
                                     for i in range(n_other)))
db.executemany("INSERT INTO wpqr (wpqr_nr, standard, manufacturer, status, revision, approval_test_ped, pwps_ref, "
               "created_at, updated_at) VALUES (?, ?, ?, ?, '0', 0, ?, ?, ?)",
               (("Q-%06d" % i, "ISO 15614-1", words(), statuses[i % 4], "EN-%06d" % (i * 3), stamp(i), stamp(i * 13))
                for i in range(n_other)))
db.commit()
PY
}

scale_measure() {  # label
  local label=$1 H="Cookie: tavrin_session=$COOKIE"
  local -a cases=(
    "plain page|/api/wps?page_size=100"
    "deep page 900|/api/wps?page_size=100&page=900"
    "search + sort|/api/wps?search=rohr&sort_by=wps_nr&page_size=100"
    "status filter|/api/wps?status=approved&page_size=100"
  )
  for col in status wps_nr nahtart created_at updated_at bezeichnung werkstoffdicke schweissprozess grundwerkstoff_1 schweissposition; do
    cases+=("sort by $col|/api/wps?sort_by=$col&sort_dir=asc&page_size=100")
  done
  cases+=("merged WPS by label|/api/documents/wps?sort_by=label&page_size=100"
          "merged WPS by doc_nr|/api/documents/wps?sort_by=doc_nr&page_size=100"
          "merged WPQR by label|/api/documents/wpqr?sort_by=label"
          "merged WPS search|/api/documents/wps?search=rohr&sort_by=label&page_size=100"
          "search + sort, fresh|/api/wps?search=TERM&sort_by=wps_nr&page_size=100"
          "merged WPS search, fresh|/api/documents/wps?search=TERM&sort_by=label&page_size=100"
          "search, rare term|/api/wps?search=EN-0001&page_size=100"
          "search, 2 characters|/api/wps?search=ro&page_size=100"
          "statistics|/api/stats")
  printf '   %-24s | %-18s | %-18s\n' "$label" "1 client p50/p99" "16 clients p50/p99"
  for c in "${cases[@]}"; do
    local name=${c%%|*} path=${c#*|} one sixteen
    # A repeated search may reuse the matches of the one before (nothing is written meanwhile);
    # "fresh" spells the term differently on every request, so each one searches anew.
    local -a script=()
    [[ $path == *TERM* ]] && script=(-s bench/scenarios/scale_fresh.lua)
    one=$(wrk -t1 -c1 -d"${SCALE_DUR}s" --latency "${script[@]}" -H "$H" "$BASE$path" | awk '/^ +50%/{a=$2} /^ +99%/{b=$2} END{print a" / "b}')
    sixteen=$(wrk -t4 -c16 -d"${SCALE_DUR}s" --latency "${script[@]}" -H "$H" "$BASE$path" | awk '/^ +50%/{a=$2} /^ +99%/{b=$2} END{print a" / "b}')
    printf '   %-24s | %-18s | %-18s\n' "$name" "$one" "$sixteen"
  done
  echo "   server peak memory (VmHWM): $(awk '/VmHWM/{print $2" "$3}' /proc/$PID/status)"
}

echo "== lists at scale: 1,000 WPS rows, 1,000 in each other document table"
scale_seed 1000 1000
scale_measure "1,000 rows"
echo "== lists at scale: 100,000 WPS rows, 20,000 in each other document table"
scale_seed 100000 20000
scale_measure "100,000 rows"

# An older database of that size: without the list indexes, the search windows and the counters,
# which the start adds.
OLD=$(mktemp -d)
cp "$DATA/tavrin.db" "$OLD/" && cp "$DATA"/*.json "$OLD/" 2>/dev/null || true
/usr/bin/python3 - "$OLD/tavrin.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
tables = ("wps_documents", "asme_wps", "aws_wps", "wpqr", "asme_pqr", "aws_pqr")
names = [r[0] for r in db.execute("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%'")
         if r[1] in tables]
for n in names:
    db.execute('DROP INDEX "%s"' % n)
derived = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'trigger'")
           if r[0].endswith(("_search_windows_ai", "_search_windows_ad", "_search_windows_au",
                             "_list_counts_ai", "_list_counts_ad", "_list_counts_au"))]
for n in derived:
    db.execute('DROP TRIGGER "%s"' % n)
for t in tables:
    db.execute('DROP TABLE IF EXISTS "%s_search_windows"' % t)
db.execute("DROP TABLE IF EXISTS list_counts")
db.commit()
db.execute("VACUUM")
print("   older database: its %d indexes, %d triggers, search windows and counters dropped" % (len(names), len(derived)))
PY
OLDPORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
START=$(date +%s%N)
TAVRIN_PORT=$OLDPORT TAVRIN_DATA_DIR=$OLD TAVRIN_NO_BROWSER=1 TAVRIN_CREDENTIAL_STORE=file "$BIN" >"$OLD/server.log" 2>&1 &
OLDPID=$!
for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$OLDPORT/" && break; sleep 0.05; done
echo "   start-up of the older database until the first answer: $(( ($(date +%s%N) - START) / 1000000 )) ms"
grep -o -e 'Created [0-9]* list indexes in [0-9]* ms' -e 'Built the search index of [a-z_]* in [0-9]* ms' "$OLD/server.log" | sed 's/^/   /'
kill $OLDPID; wait $OLDPID 2>/dev/null || true
rm -rf "$OLD"
