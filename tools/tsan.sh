#!/usr/bin/env bash
# Runs the threaded tests of the synth controller, the plug-in frame and the editor (audio thread,
# worker thread, GUI channel, locks, whole plug-in instances, the editor's message loop under a
# private Xvfb) under ThreadSanitizer. The Lua runtime, the controller (src/product_common), the
# GUI (src/gui), the plug-in frame (src/plugin_frame) and those tests are compiled instrumented
# into build-tsan/; the other libraries and JUCE come uninstrumented from the normal build, which
# must exist (tools/setup.sh). Extra arguments replace the test filter.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
out="${KORVEX_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="${KORVEX_JOBS:-3}"
filter="${1:-SynthControllerLifecycle*:SynthLibrary*:GuiChannel*:ControllerLibrary*:MidiMap.Editing*:ThreadTimer*:EditorCycle*}"
cmake --build "$build_dir" --target test_product_common test_plugin_frame test_platform test_gui >/dev/null
mkdir -p "$out/obj"

# JUCE's headers and settings as the normal build compiles the GUI with them.
juce_flags=()
while IFS= read -r flag; do juce_flags+=("$flag"); done < <(/usr/bin/python3 - "$build_dir" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1] + "/compile_commands.json")):
    if entry["file"].endswith("/src/gui/lua_component.cpp"):
        words = shlex.split(entry["command"])
        for i, word in enumerate(words):
            define = words[i + 1] if word == "-D" and i + 1 < len(words) else word[2:] if word.startswith("-D") else ""
            if define.startswith("JUCE") or define.startswith("LINUX"):
                print("-D" + define)
        print("-isystem"); print("/usr/share/juce/modules")
        print("-isystem"); print("/usr/include/freetype2")
        break
PY
)
if ((${#juce_flags[@]} == 0)); then
  echo "tsan: no compile command of src/gui in $build_dir/compile_commands.json (run tools/setup.sh)" >&2
  exit 1
fi

flags=(-fsanitize=thread -O1 -g -fPIC -std=c++20 -ffp-contract=off -fno-fast-math
       -I"$here/src" -I"$here/tests" -I"$here/tools" -isystem /usr/include/lua5.1
       "-DKORVEX_SOURCE_DIR=\"$here\"" "${juce_flags[@]}")
sources=("$here"/src/product_common/*.cpp "$here"/src/gui/*.cpp "$here"/src/plugin_frame/*.cpp
         "$here"/src/platform/thread_timer.cpp
         "$here"/tests/platform/thread_timer_test.cpp
         "$here"/tests/gui/editor_cycle_test.cpp
         "$here"/tests/gui/private_xvfb.cpp
         "$here"/tools/vst2_host/editor_window.cpp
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
  case "$(basename "$lib")" in libkorvex_product_common.a|libkorvex_gui.a|libkorvex_plugin_frame.a) ;; *) libs+=("$lib") ;; esac
done
c++ -fsanitize=thread -o "$out/test_controller_tsan" "${objects[@]}" \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group \
  -lgtest_main -lgtest $(pkg-config --libs lua5.1-c++ libcrypto++) -lz \
  /usr/lib/x86_64-linux-gnu/liblua5.1-socket.a /usr/lib/x86_64-linux-gnu/liblua5.1-mime.a \
  "$build_dir/libkorvex_juce.a" $(pkg-config --libs x11 libpng libjpeg freetype2 fontconfig) -lpthread -ldl
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tools/tsan_suppressions.txt ${TSAN_OPTIONS:-}" \
  "$out/test_controller_tsan" --gtest_filter="$filter"
