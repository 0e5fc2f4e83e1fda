#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzzing tree at the same time for the given seconds.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
# Each target starts from its seeds in tests/fuzz/<name>/corpus; what it learns goes to
# BUILD_DIR/fuzz-corpus/<name>, findings (crash-*, leak-*, timeout-*, http-500-*) to
# BUILD_DIR/fuzz-findings/<name>. The exit status is non-zero when a target found something.
set -uo pipefail
build=${1:?build dir}
seconds=${2:?seconds}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)

declare -A binaries=(
  [http]="$build/tests/fuzz/http/http_fuzzer"
  [images]="$build/tests/fuzz/images/image_fuzzer"
  [pldx]="$build/tests/fuzz/pldx/pldx_fuzzer"
  [dxf]="$build/tests/fuzz/dxf/dxf_fuzzer"
)
declare -A options=(
  [http]="-max_len=65536 -timeout=20"
  [images]="-max_len=65536 -timeout=10 -rss_limit_mb=4096"
  [pldx]="-max_len=16384 -timeout=5 -dict=$root/tests/fuzz/pldx/pldx.dict"
  [dxf]="-max_len=65536 -timeout=10 -rss_limit_mb=2048 -dict=$root/tests/fuzz/dxf/dxf.dict"
)

pids=()
for name in "${!binaries[@]}"; do
  bin=${binaries[$name]}
  [[ -x $bin ]] || { echo "fuzz: $bin is missing" >&2; exit 1; }
  mkdir -p "$build/fuzz-corpus/$name" "$build/fuzz-findings/$name"
  # shellcheck disable=SC2086
  supp="$root/tests/fuzz/$name/lsan.supp"
  (cd "$build/fuzz-findings/$name" &&
     LSAN_OPTIONS=${LSAN_OPTIONS:-$([[ -f $supp ]] && echo "suppressions=$supp")} "$bin" -max_total_time="$seconds" -print_final_stats=1 ${options[$name]} \
       "$build/fuzz-corpus/$name" "$root/tests/fuzz/$name/corpus" > "$build/fuzz-findings/$name.log" 2>&1) &
  pids+=($!)
  echo "fuzz: $name for ${seconds}s, log $build/fuzz-findings/$name.log"
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for name in "${!binaries[@]}"; do
  echo "== $name"
  grep -E '^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|cov:' "$build/fuzz-findings/$name.log" | tail -2
  ls "$build/fuzz-findings/$name" | head
done
exit $status
