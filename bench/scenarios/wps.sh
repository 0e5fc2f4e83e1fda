# EN ISO WPS API under load: 5,000 documents created through the API, then the first page of 100
# (with lock marks), a search page, and creation of a realistic 20-run document.
# Sourced by bench/run.sh ($BASE, $DATA, bench).
if [[ -z ${COOKIE:-} ]]; then
  curl -s -o /dev/null -X POST "$BASE/api/auth/setup" -H 'Content-Type: application/json' \
    -d '{"username":"bench","display_name":"Bench","password":"bench-password"}'
  COOKIE=$(curl -s -D - -o /dev/null -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' | sed -n 's/^Set-Cookie: tavrin_session=\([0-9a-f]*\).*/\1/ip' | head -1)
  export COOKIE
fi

/usr/bin/python3 - "$PORT" "$COOKIE" <<'PY'
import http.client, json, sys
port, cookie = int(sys.argv[1]), sys.argv[2]
conn = http.client.HTTPConnection("127.0.0.1", port)
headers = {"Content-Type": "application/json", "Cookie": "tavrin_session=" + cookie}
types = ["wps", "pwps", "rwt", "wps", "wps"]
failed = 0
for i in range(5000):
    doc = {"wps_nr": "SEED-%05d" % i, "document_type": types[i % 5],
           "bezeichnung": ["Rohr BW", "Blech FW", "Pipe BW"][i % 3], "schweissprozess": ["135", "141", "111"][i % 3],
           "lagen": [{"raupe": str(r), "strom": "120"} for r in range(1, 4)]}
    conn.request("POST", "/api/wps", json.dumps(doc), headers)
    r = conn.getresponse()
    r.read()
    failed += r.status != 201
# WPQRs that lock some of the pWPS and weld-test records, so the lock marks have work to do.
for i in range(0, 5000, 50):
    q = {"wpqr_nr": "SEED-Q-%05d" % i, "standard": "ISO 15614-1",
         "pwps_ref": "SEED-%05d" % (i + 1), "record_of_weld_test_ref": "SEED-%05d" % (i + 2)}
    conn.request("POST", "/api/wpqr", json.dumps(q), headers)
    r = conn.getresponse()
    r.read()
    failed += r.status != 201
print("   seeded 5000 WPS and 100 WPQR through the API (%d failed)" % failed)
PY

H="Cookie: tavrin_session=$COOKIE"
bench "WPS list, page of 100" "/api/wps?page_size=100" -H "$H"
bench "WPS list, search and sort, page of 100" "/api/wps?page_size=100&search=rohr&sort_by=wps_nr&sort_dir=asc" -H "$H"
bench "WPS create, 20 run items" "/api/wps" -H "$H" -s bench/scenarios/wps_create.lua
