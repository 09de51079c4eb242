#!/usr/bin/env bash
# Builds the page set once more elsewhere; it must be identical to dist/, which is built first
# only when it is missing or older than its sources (`make build` has usually built it).
set -euo pipefail
cd "$(dirname "$0")/.."
second=$(mktemp -d)
trap 'rm -rf "$second"' EXIT
scripts/build-dist.sh
npx vite build --logLevel warn --outDir "$second" --emptyOutDir
if diff -r dist "$second"; then
  echo "reproducible: $(find dist -type f | wc -l) files in dist/ match a second build"
else
  echo "not reproducible: a second build differs from dist/" >&2
  exit 1
fi
