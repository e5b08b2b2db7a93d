#!/usr/bin/env bash
# Saves a PNG of the skinned dialog in its states (button normal, hover,
# pressed; progress bar at 0 %, 50 %, 100 %), drawn with the program's skin.
#
#   tools/skin-sample.sh [OUTPUT.png] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-skin-sample.png}
dir=${2:-build}
cmake --preset plain -B "$dir" >/dev/null
cmake --build "$dir" --target fu-skin-sample
FLASHUPGRADE_PRESENTER=headless "$dir/tools/skin-sample/fu-skin-sample" "$out"
