# Slow and idle clients beside a normal load: the same authenticated GET with wrk, first alone,
# then while 48 connections trickle their request heads (a header line every 2 s) and 48 keep
# idle keep-alive connections open (together more than the server's 64 workers). The normal
# requests' p99 must stay within twice its value without the slow clients.
# Sourced by bench/run.sh after 00_auth.sh (COOKIE).
p99_ms() {  # wrk output on stdin -> the 99% latency in milliseconds
  awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } print v }'
}
slow_run() {
  wrk -t$(( CONN < 4 ? CONN : 4 )) -c"$CONN" -d"${DUR}s" --latency -H "Cookie: tavrin_session=$COOKIE" "$BASE/api/auth/me"
}
echo "== slow clients: authenticated GET /api/auth/me alone, then beside 48 trickling and 48 idle connections"
alone=$(slow_run)
echo "$alone" | grep -E "Requests/sec|99%" | sed 's/^/   alone:  /'
python3 bench/slow_clients.py 127.0.0.1 "$PORT" 48 48 2 2>"$DATA/slow_clients.log" &
SLOW=$!
sleep 3
beside=$(slow_run)
kill $SLOW 2>/dev/null; wait $SLOW 2>/dev/null || true
echo "$beside" | grep -E "Requests/sec|99%|Socket errors|Non-2xx" | sed 's/^/   beside: /'
sed 's/^/   /' "$DATA/slow_clients.log"
a=$(echo "$alone" | p99_ms); b=$(echo "$beside" | p99_ms)
awk -v a="$a" -v b="$b" 'BEGIN { r = b / a; printf "   p99 %.2f ms alone, %.2f ms beside slow clients: %.2fx (target at most 2x) %s\n", a, b, r, (r <= 2 ? "ok" : "OVER") }'
