#!/usr/bin/env bash
# Compiles the stand-in server (npm run build) unless its build is newer than every source: tests
# may be running servers from dist/ meanwhile (a sanitizer build beside a test run, scripts/server
# beside the tests), and a compile rewrites every file there.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f dist/src/main.js ] || [ -n "$(find src test tsconfig.json package.json -newer dist/src/main.js -print -quit)" ]; then
  npm run --silent build
fi
