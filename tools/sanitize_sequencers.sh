#!/usr/bin/env bash
# Builds the step sequencers' test program (the hostile-input table included) with
# AddressSanitizer and UndefinedBehaviorSanitizer in its own tree, build-sanitize-sequencers/,
# together with the engine libraries it stands on, all instrumented, and runs it. Any report
# stops the run. Extra arguments replace the test filter.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${KORVEX_SANITIZE_BUILD_DIR:-$here/build-sanitize-sequencers}"
jobs="${KORVEX_JOBS:-3}"
filter="${1:-*}"
mkdir -p "$out/obj"

sanitize=(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
flags=("${sanitize[@]}" -O1 -g -std=c++20 -ffp-contract=off -fno-fast-math
       -I"$here/src" -I"$here/tests"
       "-DKORVEX_TEST_DIR=\"$here/tests/modules/sequencers\"" "-DKORVEX_SOURCE_DIR=\"$here\"")
sources=("$here"/src/platform/*.cpp "$here"/src/dsp/*.cpp "$here"/src/params/*.cpp "$here"/src/modular/*.cpp
         "$here"/src/modules/sequencers/*.cpp "$here"/tests/modules/sequencers/*.cpp)
objects=()
for source in "${sources[@]}"; do
  # The allocation watch replaces malloc, which the address sanitizer owns here.
  [[ "$source" == */realtime_test.cpp ]] && continue
  relative="${source#"$here"/}"
  object="$out/obj/${relative//\//_}.o"
  objects+=("$object")
  if [[ ! -f "$object" || "$source" -nt "$object" ||
        -n "$(find "$here/src" "$here/tests/modules" -name '*.h' -newer "$object" -print -quit)" ]]; then
    echo "c++ -fsanitize=address,undefined $relative"
    c++ "${flags[@]}" -c "$source" -o "$object" &
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n; done
  fi
done
wait

c++ "${sanitize[@]}" -o "$out/test_sequencers_sanitized" "${objects[@]}" -lgtest_main -lgtest -lpthread -ldl
ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
  "$out/test_sequencers_sanitized" --gtest_filter="$filter"
