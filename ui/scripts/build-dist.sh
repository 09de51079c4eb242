#!/usr/bin/env bash
# Builds dist/, the page set quavora-live embeds, and dist-test/, the test build whose test pages
# the real-window tests show, each when it is missing or older than its sources. Without
# Node.js 20 it does nothing: the C++ build then embeds its small fixture page set (and the
# real-window tests that need dist-test/ skip).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null || ! node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' 2>/dev/null; then
  echo "ui: no Node.js 20 here; quavora-live embeds ui/dist as it is, or the fixture page set without one" >&2
  exit 0
fi
sources=()
for source in index.html src deploy public icons package.json package-lock.json vite.config.ts tsconfig*.json \
  ../THIRD-PARTY-NOTICES.md ../licenses; do
  [ -e "$source" ] && sources+=("$source")
done
# Whether the build in $1 is missing or older than the sources after it.
stale() {
  local out=$1
  shift
  [ ! -f "$out/index.html" ] || [ -n "$(find "$@" -newer "$out/index.html" -print -quit)" ]
}
build_dist=
build_test=
if stale dist "${sources[@]}"; then build_dist=1; fi
if stale dist-test "${sources[@]}" e2e/pages; then build_test=1; fi
[ -z "$build_dist$build_test" ] && exit 0
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
if [ -n "$build_dist" ]; then
  npx vite build --logLevel warn
  echo "ui: built dist/ ($(find dist -type f | wc -l) files)"
fi
if [ -n "$build_test" ]; then
  npx vite build --mode test --logLevel warn
  echo "ui: built dist-test/ ($(find dist-test -type f | wc -l) files)"
fi
