# The welder register at scale: 10,000 welders (one in ten with a photo) and 50,000 qualifications,
# of which about one in twenty is due for its six-monthly confirmation. The list pages and the due
# list select by index, so neither should cost what the tables hold. Sourced by bench/run.sh.
if [[ -z ${COOKIE:-} ]]; then
  curl -s -o /dev/null -X POST "$BASE/api/auth/setup" -H 'Content-Type: application/json' \
    -d '{"username":"bench","display_name":"Bench","password":"bench-password"}'
  COOKIE=$(curl -s -D - -o /dev/null -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' | sed -n 's/^Set-Cookie: tavrin_session=\([0-9a-f]*\).*/\1/ip' | head -1)
  export COOKIE
fi
# The tables exist once the server has answered a request that touches them.
curl -s -o /dev/null "$BASE/api/welders" -H "Cookie: tavrin_session=$COOKIE"

/usr/bin/python3 - "$DATA" <<'PY'
import datetime, json, os, random, sqlite3, struct, sys, zlib
data = sys.argv[1]
db = sqlite3.connect(os.path.join(data, "tavrin.db"), timeout=30)
rnd = random.Random(11)
W, Q = 10000, 50000
first = ["Anna", "Jürgen", "Mehmet", "John", "Maria", "Piotr", "Ivana", "Lars", "Sofia", "Karl"]
last = ["Müller", "Schmidt", "Öztürk", "Smith", "Weber", "Nowak", "Horvat", "Larsson", "Rossi", "Huber"]
def png(w, h):
    raw = b"".join(b"\x00" + bytes([rnd.randrange(256) for _ in range(w * 3)]) for _ in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
os.makedirs(os.path.join(data, "welder_photos"), exist_ok=True)
photo = png(48, 64)
stamp = lambda i: "2025-%02d-%02d %02d:%02d:%02d.%06d" % (1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i)
welders = []
for i in range(1, W + 1):
    path = None
    if i % 10 == 0:
        path = "welder_photos/%d.png" % i
        with open(os.path.join(data, path), "wb") as f:
            f.write(photo)
    welders.append((i, "%s %s %d" % (rnd.choice(first), rnd.choice(last), i), path, "P%05d" % i, "S-%d" % i,
                    rnd.choice(["Stahlbau Nord", "Rohrleitungsbau Süd", "Kesselbau"]), 1 if i % 50 else 0,
                    stamp(i), stamp(i * 13)))
db.executemany("INSERT INTO welders (id, name, photo_path, personnel_id, welder_number, employer_name, is_active, "
               "documents, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, '[]', ?, ?)", welders)
today = datetime.date.today()
fmt = lambda d: "%02d.%02d.%d" % (d.day, d.month, d.year)
rows = []
for i in range(Q):
    due = i % 20 == 0
    last_conf = today - datetime.timedelta(days=rnd.randrange(152, 170) if due else rnd.randrange(0, 140))
    test = last_conf - datetime.timedelta(days=rnd.randrange(0, 700))
    valid_to = test + datetime.timedelta(days=3 * 365)
    confirmations = [{"date": fmt(last_conf), "confirming_body": "IWE"}] if last_conf != test else []
    td = {"process": rnd.choice(["111", "135", "141"]), "product_type": "P", "joint_type": "BW",
          "filler_group": "FM1", "deposit_thickness": "10", "welding_position": "PA"}
    rows.append((1 + i % W, "ISO 9606", 1, "ISO 9606-1:2017 %s P BW FM1 s10 PA" % td["process"], json.dumps(td),
                 "[]", fmt(test), "C-%06d" % i, fmt(test), fmt(valid_to), "[]", json.dumps(confirmations),
                 stamp(i), stamp(i), last_conf.isoformat(), valid_to.isoformat()))
db.executemany("INSERT INTO welder_qualifications (welder_id, standard, sub_standard, designation, test_data, "
               "test_results, test_date, certificate_number, valid_from, valid_to, renewals, confirmations, "
               "created_at, updated_at, last_confirmed_on, expires_on) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
db.commit()
print("   seeded %d welders and %d qualifications" % (W, Q))
PY

H="Cookie: tavrin_session=$COOKIE"
bench "welder list, first page (20)" "/api/welders" -H "$H"
bench "welder list, page 30 of 100" "/api/welders?page=30&page_size=100" -H "$H"
bench "welder list, search" "/api/welders?search=huber&page_size=20" -H "$H"
bench "welder list, active only, search without match" "/api/welders?is_active=true&search=nobody" -H "$H"
bench "due confirmations" "/api/qualifications/due-confirmations" -H "$H"
bench "reminder list" "/api/notifications" -H "$H"

# The due list is kept until the register changes: the same list right after a write, when it is
# read afresh from the rows (another program's write, which the register's triggers see as well).
/usr/bin/python3 - "$DATA" "$BASE" "$COOKIE" <<'PY'
import os, sqlite3, sys, time, urllib.request
data, base, cookie = sys.argv[1:]
db = sqlite3.connect(os.path.join(data, "tavrin.db"), timeout=30)
req = urllib.request.Request(base + "/api/qualifications/due-confirmations", headers={"Cookie": "tavrin_session=" + cookie})
times = []
for i in range(60):
    db.execute("UPDATE welder_qualifications SET updated_at = updated_at WHERE id = ?", (1 + i,))
    db.commit()
    t = time.perf_counter()
    with urllib.request.urlopen(req) as r:
        r.read()
    times.append((time.perf_counter() - t) * 1000)
times.sort()
print("== due confirmations right after a write (60 rounds, one at a time)")
print("   p50 %.2f ms, p90 %.2f ms, max %.2f ms" % (times[29], times[53], times[-1]))
PY
