#!/usr/bin/env bash
# Runs the browser tests: installs playwright-core from the lock file when it is missing,
# then runs every *.test.mjs with node's test runner, one file at a time.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-concurrency=1 ./*.test.mjs
