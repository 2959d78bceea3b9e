#!/usr/bin/env bash
# Runs the Standard MIDI File tests (the reader against mido, and the hostile-file table through
# both MIDI file players) under AddressSanitizer and UndefinedBehaviorSanitizer. The reader, the
# players and those tests are compiled instrumented into build-asan-midi/; the other libraries come
# uninstrumented from the normal build, which must exist (tools/setup.sh). An address-space limit
# can't live beside AddressSanitizer's shadow memory, so a low max_allocation_size_mb stands in for
# it: an allocation sized by a length a file announces fails the run. Extra arguments replace the
# test filter.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
out="${KORVEX_ASAN_MIDI_BUILD_DIR:-$here/build-asan-midi}"
jobs="${KORVEX_JOBS:-3}"
filter="${1:-MidiFileReader*:MidiFilePlayback*:MidiFileHostile*}"
cmake --build "$build_dir" --target test_modules_midi >/dev/null
mkdir -p "$out/obj"

flags=(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g -fPIC
       -std=c++20 -ffp-contract=off -fno-fast-math -I"$here/src" -I"$here/tests"
       "-DKORVEX_TEST_DIR=\"$here/tests/modules/midi\"" "-DKORVEX_SOURCE_DIR=\"$here\"")
sources=("$here"/src/modules/midi/midi_file.cpp
         "$here"/src/modules/midi/midi_file_playing.cpp
         "$here"/src/modules/midi/midi_file_player_2.cpp
         "$here"/src/modules/midi/multi_midi_file_player.cpp
         "$here"/tests/modules/midi/midi_file_test.cpp
         "$here"/tests/modules/midi/midi_file_hostile_test.cpp
         "$here"/tests/support/test_support.cpp)
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "${source%.cpp}").o"
  objects+=("$object")
  if [[ ! -f "$object" || "$source" -nt "$object" ]]; then
    echo "c++ -fsanitize=address,undefined $source"
    c++ "${flags[@]}" -c "$source" -o "$object" &
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n; done
  fi
done
wait

# Every library of the normal build, uninstrumented, in one group (their order is theirs); the
# instrumented objects above come first and win.
libs=("$build_dir"/src/libkorvex_*.a)
c++ -fsanitize=address,undefined -o "$out/test_midi_files_asan" "${objects[@]}" \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group \
  -lgtest_main -lgtest /usr/lib/x86_64-linux-gnu/libcrypto++.a /usr/lib/x86_64-linux-gnu/libz.a \
  /usr/lib/x86_64-linux-gnu/liblua5.1-socket.a /usr/lib/x86_64-linux-gnu/liblua5.1-mime.a -lpthread -ldl
ASAN_OPTIONS="max_allocation_size_mb=64:allocator_may_return_null=0:detect_leaks=0:abort_on_error=1 ${ASAN_OPTIONS:-}" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
  "$out/test_midi_files_asan" --gtest_filter="$filter"
