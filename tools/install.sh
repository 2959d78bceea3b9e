#!/usr/bin/env bash
# Installs the built Korvex 2 for the current user: the VST 2 plug-in as ~/.vst/Korvex 2.so
# ($KORVEX_VST_DIR instead of ~/.vst when set) with its scripts in ~/.vst/Korvex 2 Data/, and the product folder under the program-files prefix
# ($KORVEX_PROGRAM_FILES, else $XDG_DATA_HOME, else ~/.local/share) as Qelmark/Korvex 2/ with
# bin64/Korvex 2 Shared.bin. Installs from the staged layout of the build tree
# ($KORVEX_BUILD_DIR, default build/); prints what it placed where.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
staged_vst="$build_dir/vst"
staged_product="$build_dir/program-files/Qelmark/Korvex 2"

if [[ ! -f "$staged_vst/Korvex 2.so" || ! -d "$staged_vst/Korvex 2 Data" || ! -d "$staged_product" ]]; then
  echo "install: no built Korvex 2 in $build_dir; build it first (tools/setup.sh)" >&2
  exit 1
fi
: "${HOME:?install: HOME is not set}"

vst_dir="${KORVEX_VST_DIR:-$HOME/.vst}"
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

mkdir -p "$vst_dir"
install -m 0755 "$staged_vst/Korvex 2.so" "$vst_dir/Korvex 2.so"
replace_folder "$staged_vst/Korvex 2 Data" "$vst_dir/Korvex 2 Data"
replace_folder "$staged_product" "$product_dir"

echo "Installed Korvex 2:"
echo "  VST 2 plug-in:  $vst_dir/Korvex 2.so"
echo "  its scripts:    $vst_dir/Korvex 2 Data/"
echo "  product folder: $product_dir/"
