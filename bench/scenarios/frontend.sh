# Front end: initial bundle size and time to an interactive list of 10,000 documents.
echo "== front end (bundle, list of ${FRONTEND_BENCH_DOCS:-10000} documents)"
if [[ -f tavrin-prototype/dist/index.html && -d tavrin-prototype/node_modules ]]; then
  node bench/frontend_bench.mjs "$BASE"
else
  echo "   front end not built (make build)"
fi
