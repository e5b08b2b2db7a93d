#!/usr/bin/env bash
# Makes a Wine prefix whose HID stack reaches linux hidraw nodes, for the
# tests that run FlashUpgrade.exe against an emulated keyboard
# (tests/system_stack). The prefix is that of tools/wine-env.sh, plus:
# winebus's SDL bus is off (it needs libSDL2, and when it fails to start,
# winebus never starts its udev bus, which reads the hidraw nodes). Ends
# the prefix's wineserver before it returns, so the prefix can be copied.
#
# usage: tools/wine-hid-prefix.sh <empty-or-new-folder>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <folder>" >&2; exit 2; }
mkdir -p "$1"
FU_WINEPREFIX=$(cd "$1" && pwd)
export FU_WINEPREFIX
# shellcheck source=tools/wine-env.sh
source "$(dirname "$0")/wine-env.sh"
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1
fu_wine_stop
grep -q '"Enable SDL"=dword:00000000' "$WINEPREFIX/system.reg" || {
  echo "$0: the setting did not reach $WINEPREFIX/system.reg" >&2
  exit 1
}
