# Reference catalogues over the shipped seed data: search terms, group filter, manufacturer
# filter, the group tree. Sourced by bench/run.sh ($BASE, bench); target p99 under 5 ms.
if [[ -z ${COOKIE:-} ]]; then
  curl -s -o /dev/null -X POST "$BASE/api/auth/setup" -H 'Content-Type: application/json' \
    -d '{"username":"bench","display_name":"Bench","password":"bench-password"}'
  COOKIE=$(curl -s -D - -o /dev/null -X POST "$BASE/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password"}' | sed -n 's/^Set-Cookie: tavrin_session=\([0-9a-f]*\).*/\1/ip' | head -1)
  export COOKIE
fi
H="Cookie: tavrin_session=$COOKIE"
bench "base metals, two search terms" "/api/materials?search=EN%2010088%20X2" -H "$H"
bench "base metals, group 8 and its sub-groups" "/api/materials?group_id=8" -H "$H"
bench "base metals, whole list" "/api/materials" -H "$H"
bench "material group tree" "/api/materials/groups" -H "$H"
bench "filler metals, search" "/api/filler-metals?search=14343" -H "$H"
bench "shielding gases, manufacturer" "/api/gases?manufacturer=Linde" -H "$H"
