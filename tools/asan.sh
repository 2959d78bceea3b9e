#!/usr/bin/env bash
# Runs the Lua component's input tests (a GUI destroyed by the deferred call of its own mouse-up,
# unbounded dragging, the drag redirect) under AddressSanitizer, so that anything touched after the
# component is gone is reported. The Lua runtime's glue (src/product_common), the GUI (src/gui),
# the plug-in frame and those tests are compiled instrumented into build-asan/; the other libraries
# and JUCE come uninstrumented from the normal build, which must exist (tools/setup.sh). The test
# programs' allocation watch replaces malloc, which a sanitizer can't share, so it is left out.
# Extra arguments replace the test filter.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
out="${KORVEX_ASAN_BUILD_DIR:-$here/build-asan}"
jobs="${KORVEX_JOBS:-3}"
filter="${1:-LuaComponentInput*}"
cmake --build "$build_dir" --target test_gui >/dev/null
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
  echo "asan: no compile command of src/gui in $build_dir/compile_commands.json (run tools/setup.sh)" >&2
  exit 1
fi

flags=(-fsanitize=address -fno-omit-frame-pointer -O1 -g -fPIC -std=c++20 -ffp-contract=off -fno-fast-math
       -I"$here/src" -I"$here/tests" -I"$here/tools" -isystem /usr/include/lua5.1
       "-DKORVEX_SOURCE_DIR=\"$here\"" "${juce_flags[@]}")
sources=("$here"/src/product_common/*.cpp "$here"/src/gui/*.cpp "$here"/src/plugin_frame/*.cpp
         "$here"/tests/gui/lua_component_input_test.cpp
         "$here"/tests/gui/private_xvfb.cpp
         "$here"/tests/support/test_support.cpp)
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "${source%.cpp}").o"
  objects+=("$object")
  if [[ ! -f "$object" || "$source" -nt "$object" ]]; then
    echo "c++ -fsanitize=address $source"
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
c++ -fsanitize=address -o "$out/test_gui_asan" "${objects[@]}" \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group \
  -lgtest_main -lgtest $(pkg-config --libs lua5.1-c++ libcrypto++) -lz \
  /usr/lib/x86_64-linux-gnu/liblua5.1-socket.a /usr/lib/x86_64-linux-gnu/liblua5.1-mime.a \
  "$build_dir/libkorvex_juce.a" $(pkg-config --libs x11 libpng libjpeg freetype2 fontconfig) -lpthread -ldl
# JUCE's own singletons live to the end of the process: leaks are not this run's question.
ASAN_OPTIONS="detect_leaks=0 halt_on_error=1 ${ASAN_OPTIONS:-}" "$out/test_gui_asan" --gtest_filter="$filter"
