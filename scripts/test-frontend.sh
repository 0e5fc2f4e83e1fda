#!/usr/bin/env bash
# End-to-end tests of the front end in the system's Chromium against a real server on a free port.
set -euo pipefail
cd "$(dirname "$0")/../tavrin-prototype"
BUILD_DIR=${BUILD_DIR:-build}

# Unit tests of the pure helpers, compiled to CommonJS beside the other test output.
rm -rf e2e/output/unit
npx --no-install tsc -p tsconfig.test.json
echo '{"type": "commonjs"}' > e2e/output/unit/package.json
node --test $(find e2e/output/unit -name "*.test.js" | sort)


port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
data=$(mktemp -d /tmp/tavrin-e2e.XXXXXX)
trap 'rm -rf "$data"' EXIT
export TAVRIN_E2E_PORT=$port TAVRIN_E2E_DATA_DIR=$data TAVRIN_BIN="$(cd .. && pwd)/$BUILD_DIR/launcher/tavrin"
npx --no-install playwright test -c e2e/playwright.config.ts "$@"
