#!/usr/bin/env bash
# Installs the built VST 2 plug-in where Linux hosts look for it: ~/.vst/Korvex 2.so, with the
# product folder (scripts, fonts, bitmaps) beside it as ~/.vst/Korvex 2 Data/ and under the
# program-files prefix as Qelmark/Korvex 2/.
#   KORVEX_BUILD_DIR     build tree holding src/Korvex 2.so (default: build/ of the checkout)
#   KORVEX_VST_DIR       where the plug-in goes (default: ~/.vst)
#   KORVEX_PROGRAM_FILES the program-files prefix (default: $XDG_DATA_HOME, else ~/.local/share)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-$here/build}"
vst_dir="${KORVEX_VST_DIR:-$HOME/.vst}"
program_files="${KORVEX_PROGRAM_FILES:-${XDG_DATA_HOME:-$HOME/.local/share}}"
plugin="$build_dir/src/Korvex 2.so"

if [[ ! -f "$plugin" ]]; then
  echo "install_vst2: $plugin is missing; build the target korvex_2_vst first" >&2
  exit 1
fi
mkdir -p "$vst_dir"
install -m 0755 "$plugin" "$vst_dir/Korvex 2.so"
echo "installed $vst_dir/Korvex 2.so"
if [[ -d "$here/product" ]]; then
  for target in "$vst_dir/Korvex 2 Data" "$program_files/Qelmark/Korvex 2"; do
    mkdir -p "$target"
    cp -R "$here/product/." "$target/"
    echo "installed the product folder as $target"
  done
else
  echo "install_vst2: no product folder in $here yet; the plug-in finds its scripts through KORVEX_PROGRAM_FILES"
fi
