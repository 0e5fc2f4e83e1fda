# .pldx import over HTTP: the time of each refusal of a hostile archive (each must be answered
# well within a second, and the server must keep answering), and of importing a normal document.
# Sourced by bench/run.sh ($BASE, $DATA, COOKIE from 00_auth).
PLDX_DIR="$DATA/pldx-bench"
mkdir -p "$PLDX_DIR"
/usr/bin/python3 - "$PLDX_DIR" <<'PY'
import io, os, sys, zipfile
d = sys.argv[1]
def z(name, entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as f:
        for n, data in entries:
            f.writestr(n, data)
    open(os.path.join(d, name), "wb").write(buf.getvalue())
doc = lambda body, prolog="": (prolog + '<Doc xmlns="urn:bench">' + body + "</Doc>").encode()
head = '<HeadData><Parameters><Parameter ID="46"><string>%s</string></Parameter></Parameters></HeadData>'
secret = os.path.join(d, "secret.txt")
open(secret, "w").write("CANARY")
laughs = '<!DOCTYPE d [<!ENTITY a "lol">' + "".join(
    '<!ENTITY %s "%s">' % (chr(c), ("&%s;" % chr(c - 1)) * 10) for c in range(ord("b"), ord("k") + 1)) + "]>"
open(os.path.join(d, "not-a-zip.pldx"), "wb").write(b"x" * 10485760)
open(os.path.join(d, "too-large.pldx"), "wb").write(b"x" * 10485761)
z("missing-entry.pldx", [("content/doc.xml", doc(""))])
z("malformed.pldx", [("content/document.xml", b"<Doc><HeadData>")])
z("external-entity.pldx", [("content/document.xml",
                            doc(head % "&x;", '<!DOCTYPE d [<!ENTITY x SYSTEM "file://%s">]>' % secret))])
z("nested-entities.pldx", [("content/document.xml", doc(head % "&k;", laughs))])
z("inflates.pldx", [("content/document.xml", doc("<Pad>" + " " * 10485760 + "</Pad>"))])
z("deep.pldx", [("content/document.xml", doc("<a>" * 5000 + "</a>" * 5000))])
z("wide.pldx", [("content/document.xml", doc("<a/>" * 1000000))], zipfile.ZIP_STORED)
z("normal.pldx", [("content/document.xml", doc(head % "BENCH" + '<JointData><Layers>' + "".join(
    '<Layer><Parameters><Parameter ID="84"><int>%d</int></Parameter></Parameters><WeldingProcess ID="8"/></Layer>' % i
    for i in range(1, 21)) + "</Layers></JointData>"))])
PY
echo "== .pldx import: refusals (status, seconds) and the server's next answer"
for f in not-a-zip too-large missing-entry malformed external-entity nested-entities inflates deep wide; do
  out=$(curl -s -o "$PLDX_DIR/$f.out" -w '%{http_code} %{time_total}' -H "Cookie: tavrin_session=$COOKIE" \
    -F "file=@$PLDX_DIR/$f.pldx" "$BASE/api/wps/import-pldx")
  next=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: tavrin_session=$COOKIE" "$BASE/api/wps?page_size=1")
  printf '   %-16s %s  then GET /api/wps %s  %s\n' "$f" "$out" "$next" "$(head -c 90 "$PLDX_DIR/$f.out")"
done
grep -l CANARY "$PLDX_DIR"/*.out 2>/dev/null && echo "   !! secret file content answered"
times=()
for i in $(seq 20); do
  times+=("$(curl -s -o /dev/null -w '%{time_total}' -H "Cookie: tavrin_session=$COOKIE" \
    -F "file=@$PLDX_DIR/normal.pldx" "$BASE/api/wps/import-pldx")")
done
printf '   normal import (20 layers), median of 20: %s s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 10p)"
