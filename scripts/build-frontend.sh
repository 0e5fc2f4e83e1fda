#!/usr/bin/env bash
# Builds the browser front end into tavrin-prototype/dist.
# `npm ci` runs only when package-lock.json changed since the last install (stamp in node_modules).
set -euo pipefail
cd "$(dirname "$0")/../tavrin-prototype"

command -v npm >/dev/null || { echo "build-frontend: npm is missing (run make deps)" >&2; exit 1; }

stamp=node_modules/.tavrin-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  echo "build-frontend: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

# Rebuild only when a source, the lock or a build setting is newer than the last build.
if [[ -f dist/index.html ]] && [[ -z $(find src index.html vite.config.ts tsconfig.json package-lock.json ../data/processMetadata.json -newer dist/index.html -print -quit) ]]; then
  exit 0
fi
echo "build-frontend: vite build"
npx --no-install tsc --noEmit -p .
npx --no-install vite build --logLevel warn
