#!/usr/bin/env bash
# Runs every test: set-up and build first (both idempotent), then CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
log="$(mktemp)"
if ! "$here/tools/setup.sh" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "set-up or build failed (full log: $log)" >&2
  exit 1
fi
rm -f "$log"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "$@"
