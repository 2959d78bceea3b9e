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
  # the standalone program's JACK devices (headers; the server runs the tests' dummy backend)
  libjack-jackd2-dev jackd2
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-scipy python3-numpy python3-mido python3-pil imagemagick
  sox libsndfile1-dev sndfile-programs xvfb x11-utils xdotool fonts-dejavu-core locales-all openssl gzip
  # a host that embeds a Lua of its own, for the plug-in's isolation tests
  liblua5.3-dev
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

# Lua 5.1 is compiled into every deliverable from Debian's own source package (upstream source
# with Debian's patches), so that no host's Lua can take its symbols over. The source is fetched
# once, into a cache beside the build tree, through apt with a source list of its own for this
# run: the archive, suite and component that serve the installed liblua5.1-0-dev, and the same
# signing key. The machine's own apt lists and settings are not touched.
deps_dir="${KORVEX_DEPS_DIR:-$here/.cache/deps}"
lua_source_dir="$deps_dir/lua5.1"

fetch_debian_source() { # <binary package> <destination>: its source package, patches applied
  local binary="$1" destination="$2" source version wanted
  source="$(dpkg-query -W -f='${source:Package}' "$binary")"
  version="$(dpkg-query -W -f='${source:Version}' "$binary")"
  wanted="$source $version"
  if [[ -f "$destination/.debian-source" && "$(<"$destination/.debian-source")" == "$wanted" ]]; then
    return 0
  fi
  echo "setup: fetching Debian's source package $source $version"

  # The archive that served the installed binary package: " URI SUITE/COMPONENT ARCH Packages".
  local binary_version origin="" attempt
  binary_version="$(dpkg-query -W -f='${Version}' "$binary")"
  for attempt in 1 2; do
    origin="$(apt-cache madison "$binary" | awk -F'|' -v v="$binary_version" '
      { gsub(/^ +| +$/, "", $2); gsub(/^ +| +$/, "", $3) }
      $2 == v && $3 ~ / Packages$/ { print $3; exit }')"
    # Package lists may be missing on a machine whose packages were all there already.
    [[ -z "$origin" && $attempt -eq 1 && $(id -u) -eq 0 ]] || break
    apt-get update -q >/dev/null
  done
  if [[ -z "$origin" ]]; then
    echo "setup: no apt archive serves $binary $binary_version, so its source cannot be fetched" >&2
    return 1
  fi
  local uri dist suite component
  read -r uri dist _ <<<"$origin"
  suite="${dist%%/*}"
  component="${dist#*/}"

  # The key that apt checks that archive with, when its entry names one (else apt's trusted keys).
  local entry entry_file entry_line signed_by=""
  entry="$(apt-get indextargets --no-release-info --format '$(SOURCESENTRY)' "Repo-URI: ${uri%/}/" \
    "Release: $suite" "Component: $component" "Identifier: Packages" | head -n 1)"
  if [[ -n "$entry" ]]; then
    entry_file="${entry%:*}"
    entry_line="${entry##*:}"
    case "$entry_file" in
      *.sources) signed_by="$(awk -v n="$entry_line" 'NR >= n {
                   if ($0 ~ /^[[:space:]]*$/) exit
                   if (tolower($1) == "signed-by:") { print $2; exit } }' "$entry_file")" ;;
      *) signed_by="$(sed -n "${entry_line}p" "$entry_file" | grep -o 'signed-by=[^] ]*' | cut -d= -f2 | head -n 1)" ;;
    esac
    [[ "$signed_by" == /* && -r "$signed_by" ]] || signed_by=""
  fi

  mkdir -p "$deps_dir"
  local work
  work="$(mktemp -d "$deps_dir/.fetch.XXXXXX")"
  chmod 755 "$work"
  trap 'rm -rf "$work"; trap - RETURN' RETURN
  mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: $component"
    if [[ -n "$signed_by" ]]; then echo "Signed-By: $signed_by"; fi
  } >"$work/parts/korvex-source.sources"
  # apt downloads as its own unprivileged user when run as root.
  if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
    chown _apt "$work/download"
  fi
  local apt_options=(-q -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
  apt-get "${apt_options[@]}" update >"$work/log" 2>&1 || { cat "$work/log" >&2; return 1; }
  (cd "$work/download" && apt-get "${apt_options[@]}" source "$source=$version") >>"$work/log" 2>&1 \
    || { cat "$work/log" >&2; return 1; }
  local unpacked
  unpacked="$(find "$work/download" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  if [[ -z "$unpacked" || ! -f "$unpacked/debian/patches/series" ]]; then
    cat "$work/log" >&2
    echo "setup: apt did not unpack the source package $source $version" >&2
    return 1
  fi
  echo "$wanted" >"$unpacked/.debian-source"
  rm -rf "$destination"
  mv "$unpacked" "$destination"
}
fetch_debian_source liblua5.1-0-dev "$lua_source_dir"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${KORVEX_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" \
  -DKORVEX_LUA_SOURCE_DIR="$lua_source_dir"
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

# The standalone program: how to start it, and where it keeps its settings.
echo
echo "The standalone program: ${HOME}/.local/bin/korvex_2_standalone (its settings file:"
echo "  ${XDG_CONFIG_HOME:-$HOME/.config}/Qelmark/Korvex 2/Settings/Standalone Settings.json, written when it quits)"

# The same demo through the installed VST 3 bundle, as a VST 3 host plays it (JUCE's VST 3 hosting):
# its figures beside the VST 2 render's.
installed_vst3="${KORVEX_VST3_DIR:-$HOME/.vst3}/Korvex 2.vst3"
demo_vst3_wav="$build_dir/demo_vst3.wav"
echo
echo "Rendering $here/product/demo.mid through $installed_vst3:"
render3_log="$("$build_dir/tools/korvex_vst3_host" "$installed_vst3" \
  --render "$here/product/demo.mid" "$demo_vst3_wav" --tail 1.5 2>&1)" || { echo "$render3_log" >&2; exit 1; }
echo "$render3_log" | grep -E '^(rendered|peak|took) ' | sed 's/^/  /'
{ echo "$render_log"; echo "--- vst3"; echo "$render3_log"; } | awk -v wav2="$demo_wav" -v wav3="$demo_vst3_wav" '
  /^--- vst3/ { part = 3; next }
  /^peak / { gsub(",", "", $2); peak[part] = $2; rms[part] = $4 }
  BEGIN { part = 2 }
  END {
    printf "\nThe demo by format:\n"
    printf "  VST 2: peak %s, RMS %s (%s)\n", peak[2], rms[2], wav2
    printf "  VST 3: peak %s, RMS %s (%s)\n", peak[3], rms[3], wav3
  }'
