# Milliseconds per PDF: the first (cold) call starts the browser, then warm p50/p99 with wrk.
# A two-page WPS with 4 runs of three processes, a joint sketch and a weld sequence, and a WPQR.
# Needs COOKIE from 00_auth.sh.
H=(-H "Cookie: tavrin_session=$COOKIE" -H 'Content-Type: application/json')
LAGEN=$(/usr/bin/python3 -c '
import json
procs=["141","135","111"]; RUNS=4
print(json.dumps([{"raupe":str(i+1),"prozess":procs[i%3],"lagenart":"Fülllage","strom":"120-140","spannung":"22-24","zusatzDurchmesser":"2.4"} for i in range(RUNS)]))')
WPS_ID=$(curl -s "${H[@]}" -X POST "$BASE/api/wps" -d "{\"wps_nr\":\"BENCH-PDF\",\"titel\":\"Bench\",\"lagen\":$LAGEN,
  \"joint_design_config\":{\"mode\":\"parametric\",\"design_type\":\"ButtWeld\",\"component1_type\":\"Y\",\"component2_type\":\"Y\"},
  \"weld_sequence_config\":{\"segments\":[{\"uid\":\"1\",\"path\":\"M 90 95 L 110 95 L 100 112 Z\",\"label\":\"1\",\"labelPosX\":100,\"labelPosY\":100}]}}" \
  | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
WPQR_ID=$(curl -s "${H[@]}" -X POST "$BASE/api/wpqr" -d '{"wpqr_nr":"BENCH-WPQR","standard":"ISO 15614-1"}' \
  | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
cold=$(curl -s -o /dev/null -w '%{time_total}' "${H[@]}" "$BASE/api/wps/$WPS_ID/pdf?locale=en")
echo "== WPS PDF cold first call: ${cold}s"
pages=$(curl -s "${H[@]}" "$BASE/api/wps/$WPS_ID/pdf?locale=en" -o "$DATA/bench.pdf"; pdfinfo "$DATA/bench.pdf" | sed -n 's/^Pages: *//p')
echo "   pages: $pages"
CONN_SAVED=$CONN; CONN=2
bench "WPS PDF warm" "/api/wps/$WPS_ID/pdf?locale=en" -H "Cookie: tavrin_session=$COOKIE"
bench "WPQR PDF warm" "/api/wpqr/$WPQR_ID/pdf?locale=en" -H "Cookie: tavrin_session=$COOKIE"
# The ASME and AWS forms, each with a parametric joint and a weld sequence.
SKETCH='"joint_design_config":{"mode":"parametric","design_type":"ButtWeld","component1_type":"Y","component2_type":"Y"},
  "weld_sequence_config":{"segments":[{"uid":"1","path":"M 90 95 L 110 95 L 100 112 Z","label":"1","labelPosX":100,"labelPosY":100}]}'
for fam in "asme-wps wps_nr" "asme-pqr pqr_nr" "aws-wps wps_nr" "aws-pqr pqr_nr"; do
  set -- $fam
  ID=$(curl -s "${H[@]}" -X POST "$BASE/api/$1" -d "{\"$2\":\"BENCH-$1\",\"welding_processes\":[{\"process\":\"GTAW\"}],$SKETCH}" \
    | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  bench "$1 PDF warm" "/api/$1/$ID/pdf?locale=en" -H "Cookie: tavrin_session=$COOKIE"
done
CONN=$CONN_SAVED
