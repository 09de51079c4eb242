#!/usr/bin/env bash
# Builds the page sets that the desktop application embeds when they are missing or older than
# their sources: dist/ for quavora-live, dist-test/ (the test deployment, with the test pages) for
# quavora-live-test. Without Node.js 20 it does nothing: the C++ build then embeds its small
# fixture page set.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null || ! node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)' 2>/dev/null; then
  echo "ui: no Node.js 20 here; quavora-live embeds ui/dist as it is, or the fixture page set without one" >&2
  exit 0
fi
sources=()
for source in index.html src deploy public icons package.json package-lock.json vite.config.ts tsconfig*.json; do
  [ -e "$source" ] && sources+=("$source")
done
stale() {
  local out=$1
  shift
  [ ! -f "$out/index.html" ] || [ -n "$(find "${sources[@]}" "$@" -newer "$out/index.html" -print -quit)" ]
}
if ! stale dist && ! stale dist-test e2e/pages; then
  exit 0
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
if stale dist; then
  npx vite build --logLevel warn
  echo "ui: built dist/ ($(find dist -type f | wc -l) files)"
fi
if stale dist-test e2e/pages; then
  npx vite build --mode test --logLevel warn
  echo "ui: built dist-test/ ($(find dist-test -type f | wc -l) files)"
fi
