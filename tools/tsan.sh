#!/usr/bin/env bash
# Runs the threaded tests of the synth controller and the plug-in frame (audio thread, worker
# thread, GUI channel, locks, whole plug-in instances) under ThreadSanitizer. The Lua runtime,
# the controller (src/product_common), the plug-in frame (src/plugin_frame) and those tests are compiled
# instrumented into build-tsan/; the other libraries come uninstrumented from the
# normal build, which must exist (tools/setup.sh). Extra arguments replace the test filter.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
out="${KORVEX_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="${KORVEX_JOBS:-3}"
filter="${1:-SynthControllerLifecycle*:SynthLibrary*:GuiChannel*:ControllerLibrary*:MidiMap.Editing*:ThreadTimer*}"
cmake --build "$build_dir" --target test_product_common test_plugin_frame test_platform >/dev/null
mkdir -p "$out/obj"

flags=(-fsanitize=thread -O1 -g -fPIC -std=c++20 -ffp-contract=off -fno-fast-math
       -I"$here/src" -I"$here/tests" -I"$here/tools" -isystem /usr/include/lua5.1
       "-DKORVEX_SOURCE_DIR=\"$here\"")
sources=("$here"/src/product_common/*.cpp "$here"/src/plugin_frame/*.cpp "$here"/src/platform/thread_timer.cpp
         "$here"/tests/platform/thread_timer_test.cpp
         "$here"/tests/product_common/synth_controller_lifecycle_test.cpp
         "$here"/tests/product_common/synth_controller_lua_test.cpp
         "$here"/tests/product_common/qel_gui_communication_test.cpp
         "$here"/tests/plugin_frame/lua_controller_library_test.cpp
         "$here"/tests/product_common/midi_map_test.cpp
         "$here"/tools/vst2_host/vst2_test_host.cpp)
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "${source%.cpp}").o"
  objects+=("$object")
  if [[ ! -f "$object" || "$source" -nt "$object" ]]; then
    echo "c++ -fsanitize=thread $source"
    # A test finds its fixtures in its own folder.
    c++ "${flags[@]}" "-DKORVEX_TEST_DIR=\"$(dirname "$source")\"" -c "$source" -o "$object" &
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n; done
  fi
done
wait

# Every library below the instrumented layers, uninstrumented, in one group (their order is theirs).
libs=()
for lib in "$build_dir"/src/libkorvex_*.a; do
  case "$(basename "$lib")" in libkorvex_product_common.a|libkorvex_plugin_frame.a) ;; *) libs+=("$lib") ;; esac
done
c++ -fsanitize=thread -o "$out/test_controller_tsan" "${objects[@]}" \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group \
  -lgtest_main -lgtest $(pkg-config --libs lua5.1-c++ libcrypto++) -lz \
  /usr/lib/x86_64-linux-gnu/liblua5.1-socket.a /usr/lib/x86_64-linux-gnu/liblua5.1-mime.a -lpthread -ldl
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$out/test_controller_tsan" --gtest_filter="$filter"
