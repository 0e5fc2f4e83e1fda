# The write path: POST /api/wps (20 run items, a unique number each) with 1, 8 and 32 clients,
# then GET /api/wps?page_size=100 alone and while eight clients create. Each create is durable
# (committed and flushed) before it is answered. Needs COOKIE from 00_auth.sh.
# ONLY=write_path bench/run.sh [seconds] runs it alone.
H="Cookie: tavrin_session=$COOKIE"
CONN_SAVED=$CONN
for CONN in 1 8 32; do
  bench "WPS create, 20 run items, $CONN clients" "/api/wps" -H "$H" -s bench/scenarios/wps_create.lua
done
CONN=8
# During a burst the server leaves the new rows' search windows for later (up to 10,000 rows);
# a longer run goes past that, so the windows' upkeep shares the writer: the sustained rate.
DUR_SAVED=$DUR
DUR=${SUSTAINED_DUR:-30}
bench "WPS create, 20 run items, 8 clients, sustained" "/api/wps" -H "$H" -s bench/scenarios/wps_create.lua
DUR=$DUR_SAVED
rows=$(curl -s -H "$H" "$BASE/api/wps?page_size=1" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["total"])')
echo "   ($rows documents in the table)"
bench "WPS list, page of 100, alone" "/api/wps?page_size=100" -H "$H"
# Creates in the background for longer than the list run, so the list is measured under load.
wrk -t4 -c8 -d"$(( DUR + 2 ))s" --latency -s bench/scenarios/wps_create.lua -H "$H" "$BASE/api/wps" \
  > "$DATA/creates_under_list.txt" &
WRK_CREATES=$!
sleep 1
bench "WPS list, page of 100, while 8 clients create" "/api/wps?page_size=100" -H "$H"
wait $WRK_CREATES
echo "== (the creates meanwhile)"
grep -E "Requests/sec|99%" "$DATA/creates_under_list.txt" | sed 's/^/   /'
CONN=$CONN_SAVED
