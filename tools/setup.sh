#!/usr/bin/env bash
# Installs what Korvex 2 builds and tests with (Debian packages), then configures and builds.
# Idempotent: packages already present are skipped, an existing build tree is reused.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # engine and scripting
  liblua5.1-0-dev lua-socket-dev libcrypto++-dev zlib1g-dev nlohmann-json3-dev
  # plug-in interfaces and GUI
  fst-dev juce-modules-source
  libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-scipy python3-numpy python3-mido
  sox libsndfile1-dev sndfile-programs xvfb xdotool locales-all openssl gzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: these Debian packages are missing; install them as root and run again:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${KORVEX_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}"
cmake --build "$build_dir"

echo
echo "Korvex 2 built in $build_dir:"
find "$build_dir" -maxdepth 3 -type f \( -name 'libkorvex_*.a' -o -name '*.so' -o -name 'test_*' -o -name 'bench_*' -o -name 'korvex_2_*' \) \
  -perm -u+r ! -name '*.lua' ! -name '*.cmake' ! -name '*_include.cmake' ! -name '*_tests.cmake' -printf '  %P\n' | sort

# The main job: install the plug-in and play the demo through the installed copy, as a host would.
echo
KORVEX_BUILD_DIR="$build_dir" "$here/tools/install.sh"
demo_wav="$build_dir/demo.wav"
echo
installed_plugin="${KORVEX_VST_DIR:-$HOME/.vst}/Korvex 2.so"
echo "Rendering $here/product/demo.mid through $installed_plugin:"
render_log="$("$build_dir/tools/korvex_vst2_host" "$installed_plugin" \
  --render "$here/product/demo.mid" "$demo_wav" --tail 1.5)" || { echo "$render_log" >&2; exit 1; }
echo "$render_log" | grep -E '^(rendered|peak|took) ' | sed 's/^/  /'
echo "$render_log" | awk -v wav="$demo_wav" '
  /^peak / { gsub(",", "", $2); peak = $2; rms = $4 }
  /^took / { took = $2; audio = $5 }
  END {
    printf "\nDemo written to %s\n  peak %s, RMS %s\n", wav, peak, rms
    if (took > 0) printf "  rendered %.1f times faster than real time (%s s of audio in %s s)\n", audio / took, audio, took
  }'
