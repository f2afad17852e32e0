#!/usr/bin/env bash
# Runs the page's browser tests; installs the locked npm packages first when
# they are missing. Needs QWIBIT_RENDER_PAGE (the render_page program).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if [[ -z "${QWIBIT_RENDER_PAGE:-}" ]]; then
  echo "run-browser-tests.sh: QWIBIT_RENDER_PAGE is not set" >&2
  exit 2
fi
if [[ ! -d node_modules/playwright-core ]]; then
  npm ci --no-audit --no-fund
fi
exec node --test --test-concurrency=1 browser/
