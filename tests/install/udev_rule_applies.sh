#!/bin/sh
# udev's own rule engine, over a umockdev sysfs tree of a USB keyboard
# (usb_device > usb_interface > hid > hidraw), with /etc/udev/rules.d
# holding only the given rule (udev_sandbox.sh: the host's udev state is
# neither read nor changed): the hidraw node
# of interface 2 of each keyboard identity must end with the uaccess tag and
# the seat rules' uaccess action; the keyboard's other interfaces (which carry
# its keystrokes) and other devices must not.
#   udev_rule_applies.sh <rules file>      Exit 77: cannot check here.
set -u
here=$(cd "$(dirname "$0")" && pwd)
rules=${1:?usage: udev_rule_applies.sh <rules file>}
for tool in udevadm umockdev-run unshare; do
  command -v $tool >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
done
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/rules"
cp "$rules" "$dir/rules/70-flash-upgrade.rules"

# vendor product interface expected(uaccess|none)
cases='3d18 25e0 02 uaccess
3c51 2020 02 uaccess
0f2b 0074 02 uaccess
0f2b 0075 02 uaccess
0f2b 0076 02 uaccess
0f2b 0077 02 uaccess
0f2b 0078 02 uaccess
0f2b 007a 02 uaccess
0f2b 00b2 02 uaccess
0f2b 00b3 02 uaccess
0f2b 00b4 02 uaccess
0f2b 00b5 02 uaccess
3d18 25e0 00 none
3d18 25e0 01 none
3c51 2020 00 none
0f2b 0076 00 none
046d c52b 02 none
3d18 25e1 02 none
0f2b 0079 02 none'

failed=0
echo "$cases" | while read -r vendor product interface want; do
  upper=$(echo "$vendor:$product" | tr a-f A-F)
  usb=/devices/pci0000:00/0000:00:14.0/usb1/1-1
  hid=$usb/1-1:1.${interface#0}/0003:${upper}.0001
  cat >"$dir/device.umockdev" <<EOT
P: $usb
N: bus/usb/001/002
E: DEVNAME=/dev/bus/usb/001/002
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: MAJOR=189
E: MINOR=1
A: idVendor=$vendor
A: idProduct=$product
A: bcdDevice=0100

P: $usb/1-1:1.${interface#0}
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bInterfaceNumber=$interface

P: $hid
E: SUBSYSTEM=hid
E: HID_ID=0003:0000${upper%%:*}:0000${upper##*:}

P: $hid/hidraw/hidraw0
N: hidraw0
E: DEVNAME=/dev/hidraw0
E: SUBSYSTEM=hidraw
E: MAJOR=240
E: MINOR=0
EOT
  "$here/udev_sandbox.sh" "$dir" \
    umockdev-run -d "$dir/device.umockdev" -- udevadm test --action=add /sys/class/hidraw/hidraw0 \
    >"$dir/log" 2>&1
  if ! grep -q "^DEVNAME=/dev/hidraw0" "$dir/log" || ! grep -q "Reading rules file: /etc/udev/rules.d/" "$dir/log"; then
    echo "udevadm test did not run on the mock device here:"; tail -5 "$dir/log"; exit 77
  fi
  if grep -q "^CURRENT_TAGS=.*:uaccess:" "$dir/log" && grep -qx "run: 'uaccess'" "$dir/log"; then got=uaccess; else got=none; fi
  if [ "$got" = "$want" ]; then
    echo "ok   $vendor:$product interface $interface: $got"
  else
    echo "FAIL $vendor:$product interface $interface: $got, want $want"; failed=1
  fi
  [ $failed = 0 ] || exit 1
done
