#!/usr/bin/env bash
# Builds the page set into dist/ and once more elsewhere; the two must be identical.
set -euo pipefail
cd "$(dirname "$0")/.."
second=$(mktemp -d)
trap 'rm -rf "$second"' EXIT
npx vite build --logLevel warn
npx vite build --logLevel warn --outDir "$second" --emptyOutDir
if diff -r dist "$second"; then
  echo "reproducible: $(find dist -type f | wc -l) files in dist/ match a second build"
else
  echo "not reproducible: a second build differs from dist/" >&2
  exit 1
fi
