#!/usr/bin/env bash
# Builds FlashUpgrade and runs the real program on its built-in simulated
# keyboard (model code 5, firmware 7.4.17), so that the upgrade to 7.4.18 is
# offered.
#
# With a display, the program's window opens: press "UPGRADE NOW" and watch
# the transfer, the keyboard reprogramming itself and the result.
# Without one, the program shows each screen's texts here, saves a picture of
# every screen under build/demo-screens/ and presses the buttons for you.
#
# Through sudo, only the package installation runs as root; the build and
# the program run as the user who called sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/invoking-user.sh
if [ "${FU_DEMO_AS_USER:-}" != 1 ]; then
  tools/setup.sh build
  if fu_invoking_user >/dev/null; then
    fu_give_back build build-ccache  # left by earlier runs as root
    fu_as_invoking_user env FU_DEMO_AS_USER=1 "$0" "$@"
    exit
  fi
fi
fu_use_ccache
cmake --preset plain >/dev/null
echo "Building flash-upgrade (the first build takes a few minutes) ..."
if ! cmake --build build -j "$(nproc)" --target flash-upgrade >build/demo-build.log 2>&1; then
  cat build/demo-build.log
  echo "The build failed; the log above says why." >&2
  exit 1
fi

screens="$PWD/build/demo-screens"
rm -rf "$screens"
export FLASHUPGRADE_HID=sim
export FLASHUPGRADE_SCREENSHOTS="$screens"

if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && ! xdpyinfo >/dev/null 2>&1; then
  echo "The display $DISPLAY does not answer; showing the screens here instead."
  unset DISPLAY
fi
if [ -n "${DISPLAY:-}" ]; then
  echo "Opening the FlashUpgrade window on $DISPLAY with a simulated keyboard at firmware 7.4.17."
  echo "Press \"UPGRADE NOW\" to upgrade it to 7.4.18; \"EXIT\" or the corner button closes it."
fi
build/app/flash-upgrade
if [ -z "${DISPLAY:-}" ]; then
  echo
  echo "Pictures of every screen are in $screens/"
fi
