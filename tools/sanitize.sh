#!/usr/bin/env bash
# Builds the whole project and its tests instrumented in a second build tree and runs the tests
# there.
#   tools/sanitize.sh [ctest arguments]         AddressSanitizer (leak detection on) and
#                                               UndefinedBehaviorSanitizer, every test, in build-sanitize/
#   tools/sanitize.sh thread [ctest arguments]  ThreadSanitizer, in build-tsan/, the threaded tests:
#                                               audio, worker and GUI threads of the synth controller,
#                                               the plug-in frame, the editor's message loop, an NKS host's timer and
#                                               a VST 3 editor size asked from another thread, and
#                                               several instances of the plug-in on several threads
# Tests that cannot run under AddressSanitizer are listed in tools/sanitize_skips.txt with the
# reason, and skipped here only. Extra arguments go to CTest (e.g. -R Lua).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

mode=address
if [[ "${1:-}" == thread ]]; then
  mode=thread
  shift
fi

if [[ $mode == address ]]; then
  build_dir="${KORVEX_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
  sanitizers="address,undefined"
  flags="-fsanitize=$sanitizers -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  skips="$(grep -v '^#' "$here/tools/sanitize_skips.txt" | cut -d' ' -f1 | grep . | paste -sd'|' || true)"
  selection=(${skips:+-E "^($skips)\$"})
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$here/tools/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
else
  build_dir="${KORVEX_TSAN_BUILD_DIR:-$here/build-tsan}"
  sanitizers="thread"
  flags="-fsanitize=thread"
  selection=(-R "^(SynthControllerLifecycle|SynthLibrary|GuiChannel|ControllerLibrary|MidiMap\.Editing|ThreadTimer|EditorCycle|HostDialogueTest\.(AnNksHost|ClosingAnNks)|Vst3View\.ASizeAskedFromAnotherThread|ProductInstances\.)")
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tools/tsan_suppressions.txt ${TSAN_OPTIONS:-}"
  # Only the programs of the threaded tests, and what they load.
  targets=(--target test_platform test_plugin_frame test_product_common test_gui test_tools test_vst3 test_product)
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The instrumented tests run several times as slowly as the ordinary ones: their time limits, each
# only a guard against a hang, are three times as long.
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DKORVEX_TEST_TIME_FACTOR=3 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers" \
  >/dev/null
cmake --build "$build_dir" ${targets[@]+"${targets[@]}"}

cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "${selection[@]}" "$@"
