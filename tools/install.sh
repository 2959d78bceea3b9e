#!/usr/bin/env bash
# Installs the built Korvex 2 for the current user: the VST 2 plug-in as ~/.vst/Korvex 2.so
# ($KORVEX_VST_DIR instead of ~/.vst when set) with its scripts in ~/.vst/Korvex 2 Data/, the VST 3
# bundle as ~/.vst3/Korvex 2.vst3 ($KORVEX_VST3_DIR instead of ~/.vst3 when set), and the product folder under the program-files prefix
# ($KORVEX_PROGRAM_FILES, else $XDG_DATA_HOME, else ~/.local/share) as Qelmark/Korvex 2/ with
# bin64/Korvex 2 Shared.bin, and the standalone program as ~/.local/bin/korvex_2_standalone.
# Installs from the staged layout of the build tree
# ($KORVEX_BUILD_DIR, default build/); prints what it placed where.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
staged_vst="$build_dir/vst"
staged_product="$build_dir/program-files/Qelmark/Korvex 2"
staged_vst3_binary="$build_dir/vst3/Korvex 2.vst3/Contents/x86_64-linux/Korvex 2.so"
staged_standalone="$build_dir/bin/korvex_2_standalone"

if [[ ! -f "$staged_vst/Korvex 2.so" || ! -d "$staged_vst/Korvex 2 Data" || ! -d "$staged_product" ||
      ! -f "$staged_vst3_binary" || ! -f "$staged_standalone" ]]; then
  echo "install: no built Korvex 2 in $build_dir; build it first (tools/setup.sh)" >&2
  exit 1
fi
: "${HOME:?install: HOME is not set}"

vst_dir="${KORVEX_VST_DIR:-$HOME/.vst}"
vst3_dir="${KORVEX_VST3_DIR:-$HOME/.vst3}"
vst3_binary_dir="$vst3_dir/Korvex 2.vst3/Contents/x86_64-linux"
program_files="${KORVEX_PROGRAM_FILES:-${XDG_DATA_HOME:-$HOME/.local/share}}"
product_dir="$program_files/Qelmark/Korvex 2"

# Each folder is replaced whole, so that scripts removed from the product do not linger.
replace_folder() {
  local from="$1" to="$2"
  mkdir -p "$(dirname "$to")"
  rm -rf "$to.installing"
  cp -R "$from" "$to.installing"
  rm -rf "$to"
  mv "$to.installing" "$to"
}

# The installed libraries and program carry their symbols but not the build's debug information (a tenth of
# the size); the staged copies in the build tree keep it for debugging.
install_library() {
  install -m 0755 "$1" "$2"
  strip --strip-debug "$2"
}

mkdir -p "$vst_dir"
install_library "$staged_vst/Korvex 2.so" "$vst_dir/.Korvex 2.so.installing"
mv -f "$vst_dir/.Korvex 2.so.installing" "$vst_dir/Korvex 2.so"
replace_folder "$staged_vst/Korvex 2 Data" "$vst_dir/Korvex 2 Data"
replace_folder "$staged_product" "$product_dir"
strip --strip-debug "$product_dir/bin64/Korvex 2 Shared.bin"
# The VST 3 library goes in as a new file renamed over the old one: a host that has the old one
# loaded keeps running on it.
mkdir -p "$vst3_binary_dir"
install_library "$staged_vst3_binary" "$vst3_binary_dir/.Korvex 2.so.installing"
mv -f "$vst3_binary_dir/.Korvex 2.so.installing" "$vst3_binary_dir/Korvex 2.so"
# The program likewise: a running copy keeps its file.
bin_dir="$HOME/.local/bin"
mkdir -p "$bin_dir"
install_library "$staged_standalone" "$bin_dir/.korvex_2_standalone.installing"
mv -f "$bin_dir/.korvex_2_standalone.installing" "$bin_dir/korvex_2_standalone"

echo "Installed Korvex 2:"
echo "  VST 2 plug-in:  $vst_dir/Korvex 2.so"
echo "  its scripts:    $vst_dir/Korvex 2 Data/"
echo "  VST 3 plug-in:  $vst3_dir/Korvex 2.vst3/"
echo "  product folder: $product_dir/"
echo "  standalone:     $bin_dir/korvex_2_standalone"
