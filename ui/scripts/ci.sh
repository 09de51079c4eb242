#!/usr/bin/env bash
# The interface's suites as CI runs them: install from the lockfile, type-check, lint, format
# check, unit and page tests, the production build (checked reproducible, naming production hosts
# only), then the end-to-end tests on the test build. Ends with one "N passed, N failed" line over
# all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
rm -rf test-results && mkdir -p test-results
# make build has installed the same lockfile already where it built dist/.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund || exit 1
fi

# The type check, the linter, the format check and the reproducible build each keep one core busy
# at most: they run side by side, and each one's output is printed once it has ended.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
declare -A pids status
beside() {
  local name=$1
  shift
  "$@" >"$logs/$name" 2>&1 &
  pids[$name]=$!
}
beside typecheck npm run -s typecheck
beside lint npm run -s lint
beside format npm run -s format:check
beside build scripts/check-reproducible.sh
for name in typecheck lint format build; do
  wait "${pids[$name]}"
  status[$name]=$?
  cat "$logs/$name"
done
node scripts/check-hosts.mjs dist
hosts=$?
# The backend integration files run in CTest, against the harness the C++ build made.
npx vitest run --exclude 'integration/**' --reporter=default --reporter=json --outputFile.json=test-results/vitest.json
# The test build (dist-test/), built again only when it is missing or older than its sources: the
# reproducibility check has just brought it up to date with dist/ (scripts/build-dist.sh).
if scripts/build-dist.sh; then
  npx playwright test
fi
node scripts/summary.mjs "typecheck=${status[typecheck]}" "lint=${status[lint]}" "format=${status[format]}" "reproducible build=${status[build]}" "production hosts=$hosts"
