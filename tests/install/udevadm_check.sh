#!/bin/sh
# Checks that udev itself parses a rules file without a complaint.
#   udevadm_check.sh <rules file>                 passes when udev accepts it
#   udevadm_check.sh --expect-rejected <file>     passes when udev complains
# Uses `udevadm verify` where this udevadm has it (systemd 254 and later).
# Otherwise udev's own rule reader runs through `udevadm test` in a private
# mount namespace where /etc/udev/rules.d holds only the file
# (udev_sandbox.sh); udev names
# each line it rejects as "<file>:<line> ...". Exit 77: cannot check here.
set -u
expect=accepted
if [ "${1:-}" = --expect-rejected ]; then expect=rejected; shift; fi
rules=${1:?usage: udevadm_check.sh [--expect-rejected] <rules file>}
command -v udevadm >/dev/null 2>&1 || { echo "udevadm is not installed (package udev)"; exit 77; }

result() {  # $1: 0 accepted, 1 rejected
  if [ "$1" -eq 0 ] && [ $expect = accepted ]; then exit 0; fi
  if [ "$1" -ne 0 ] && [ $expect = rejected ]; then exit 0; fi
  echo "udev $( [ "$1" -eq 0 ] && echo accepted || echo rejected ) $rules, expected $expect"
  exit 1
}

if udevadm verify --help >/dev/null 2>&1; then
  echo "checking with udevadm verify"
  udevadm verify --no-summary "$rules"
  result $?
fi

here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
name=70-flash-upgrade.rules
mkdir "$dir/rules"
cp "$rules" "$dir/rules/$name"
device=/sys/class/mem/null
[ -e $device ] || { echo "no $device to run udevadm test on"; exit 77; }
"$here/udev_sandbox.sh" "$dir" udevadm test $device >"$dir/log" 2>&1
if ! grep -q "Reading rules file: /etc/udev/rules.d/$name" "$dir/log"; then
  echo "udevadm test did not read the rules (no mount namespace here?):"
  tail -5 "$dir/log"
  exit 77
fi
echo "checked with udevadm test ($(udevadm --version)): udev read /etc/udev/rules.d/$name"
if grep "/etc/udev/rules.d/$name:" "$dir/log"; then result 1; fi
result 0
