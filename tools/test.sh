#!/usr/bin/env bash
# Runs every test: set-up and build first (both idempotent), then CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
"$here/tools/setup.sh" >/dev/null
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "$@"
