# Creates the first administrator and measures an authenticated GET (one session look-up and
# one small query). Sourced by bench/run.sh; exports COOKIE for the scenarios after it.
curl -s -o /dev/null -X POST "$BASE/api/auth/setup" -H 'Content-Type: application/json' \
  -d '{"username":"bench","display_name":"Bench","password":"bench-password"}'
COOKIE=$(curl -s -D - -o /dev/null -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
  -d '{"username":"bench","password":"bench-password"}' | sed -n 's/^Set-Cookie: tavrin_session=\([0-9a-f]*\).*/\1/ip' | head -1)
export COOKIE
bench "authenticated GET /api/auth/me" "/api/auth/me" -H "Cookie: tavrin_session=$COOKIE"
bench "authenticated GET /api/audit/users" "/api/audit/users" -H "Cookie: tavrin_session=$COOKIE"
