#!/usr/bin/env bash
# Model package decoder against zstd -d + sha256sum on the same package: time, throughput,
# peak memory and the time ratio. Extra arguments go to the benchmark (--mib, --lanes, --level,
# --repeat, --dir).
# Usage: bench/model_package/decode_bench.sh [benchmark-binary] [arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench=build/bin/quavora-bench-model-package
if [ $# -gt 0 ] && [ -x "$1" ]; then
  bench=$1
  shift
fi
if [ ! -x "$bench" ]; then
  echo "missing $bench: build the target quavora-bench-model-package first" >&2
  exit 1
fi
command -v zstd >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends zstd >/dev/null
command -v sha256sum >/dev/null || { echo "sha256sum (coreutils) is missing" >&2; exit 1; }
exec "$bench" "$@"
