# SVGs per second and latency of /api/joint-svg for each design's default sketch (with
# dimensions). Needs COOKIE from 00_auth.sh.
for q in "design_type=FilletWeld" "design_type=ButtWeld&component1=Y&component2=Y" \
         "design_type=CornerWeld" "design_type=OverlapWeld" "design_type=FlangedWeld&component1=FlangedPlate&component2=FlangedPlate"; do
  bench "joint SVG $q" "/api/joint-svg?$q" -H "Cookie: tavrin_session=$COOKIE"
done
