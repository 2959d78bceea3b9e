#!/usr/bin/env bash
# Builds the whole project and its tests with AddressSanitizer (leak detection on) and
# UndefinedBehaviorSanitizer in a second build tree, and runs every test there. Tests that cannot
# run under a sanitizer are listed in tools/sanitize_skips.txt with the reason, and skipped here
# only. Extra arguments go to CTest (e.g. -R Lua).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_SANITIZE_BUILD_DIR:-$here/build-sanitize}"

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  >/dev/null
cmake --build "$build_dir"

skips="$(grep -v '^#' "$here/tools/sanitize_skips.txt" | cut -d' ' -f1 | grep . | paste -sd'|' || true)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/tools/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" ${skips:+-E "^($skips)\$"} "$@"
