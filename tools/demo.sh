#!/usr/bin/env bash
# Builds FlashUpgrade and runs an upgrade on its built-in simulated keyboard.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target fu-detect
FLASHUPGRADE_HID=sim build/tools/detect/fu-detect
