# Merged document lists over 2,000 rows in each of the six document tables. The page comes from
# the database (UNION ALL, ORDER BY, LIMIT/OFFSET), so the answer time should not grow with the
# rows that are not on the page. Sourced by bench/run.sh ($BASE, $DATA, bench).
if [[ -z ${COOKIE:-} ]]; then
  curl -s -o /dev/null -X POST "$BASE/api/auth/setup" -H 'Content-Type: application/json' \
    -d '{"username":"bench","display_name":"Bench","password":"bench-password"}'
  COOKIE=$(curl -s -D - -o /dev/null -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' | sed -n 's/^Set-Cookie: tavrin_session=\([0-9a-f]*\).*/\1/ip' | head -1)
  export COOKIE
fi

/usr/bin/python3 - "$DATA/tavrin.db" <<'PY'
import random, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
rnd = random.Random(7)
N = 2000
def stamp(i):
    return "2025-%02d-%02d %02d:%02d:%02d.000000" % (1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60)
def words():
    return " ".join(rnd.choice(["Rohr", "Blech", "Pipe", "Plate", "Butt", "Fillet", "MAG", "TIG", "Stahl"]) for _ in range(3))
statuses = ["draft", "created", "reviewed", "approved"]
tables = {
    "wps_documents": ("wps_nr, bezeichnung, status, document_type, rev, seite, seiten_gesamt, created_at, updated_at",
                      lambda i: ("EN-%05d" % i, words(), statuses[i % 4].upper(), rnd.choice(["wps", "pwps", "rwt"]),
                                 "1", "1", "1", stamp(i), stamp(i * 3))),
    "asme_wps": ("wps_nr, welding_procedure_name, status, rev, created_at, updated_at",
                 lambda i: ("ASME-%05d" % i, words(), statuses[i % 4], "0", stamp(i), stamp(i * 5))),
    "aws_wps": ("wps_nr, welding_procedure_name, status, rev, created_at, updated_at",
                lambda i: ("AWS-%05d" % i, words(), statuses[i % 4], "0", stamp(i), stamp(i * 7))),
    "wpqr": ("wpqr_nr, standard, manufacturer, status, revision, approval_test_ped, created_at, updated_at",
             lambda i: ("Q-%05d" % i, "ISO 15614-1", words(), statuses[i % 4], "0", 0, stamp(i), stamp(i * 3))),
    "asme_pqr": ("pqr_nr, organization_name, status, rev, created_at, updated_at",
                 lambda i: ("AP-%05d" % i, words(), statuses[i % 4], "0", stamp(i), stamp(i * 5))),
    "aws_pqr": ("pqr_nr, company_name, status, rev, created_at, updated_at",
                lambda i: ("WP-%05d" % i, words(), statuses[i % 4], "0", stamp(i), stamp(i * 7))),
}
for table, (cols, row) in tables.items():
    marks = ", ".join("?" * len(cols.split(",")))
    db.executemany("INSERT INTO %s (%s) VALUES (%s)" % (table, cols, marks), [row(i) for i in range(N)])
db.commit()
print("   seeded %d rows in each of %d tables" % (N, len(tables)))
PY

H="Cookie: tavrin_session=$COOKIE"
bench "merged WPS list, page of 50 by label" "/api/documents/wps?page_size=50&sort_by=label" -H "$H"
bench "merged WPS list, search and status" "/api/documents/wps?search=rohr&status=draft&page_size=50" -H "$H"
bench "merged WPQR list, default page (200)" "/api/documents/wpqr" -H "$H"
bench "dashboard statistics" "/api/stats" -H "$H"
