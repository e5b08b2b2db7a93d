#!/bin/sh
# udev_sandbox.sh <scratch dir> <command...>
# Runs the command in a private mount namespace where /etc/udev/rules.d is
# <scratch dir>/rules, /run is an empty tmpfs and /dev a fresh tmpfs with the
# usual character devices and ptys (umockdev needs them), so that `udevadm test` (which writes its database
# and /dev/char links) neither reads nor changes the host's udev state.
scratch=${1:?usage: udev_sandbox.sh <scratch dir> <command...>}
shift
exec unshare -m --propagation private sh -c '
  set -e
  scratch=$1
  shift
  mount --bind "$scratch/rules" /etc/udev/rules.d
  mkdir -p "$scratch/host-dev"
  mount -t tmpfs tmpfs /run
  mount --rbind /dev "$scratch/host-dev"
  mount -t tmpfs tmpfs /dev
  for node in null zero full random urandom tty; do
    touch "/dev/$node"
    mount --bind "$scratch/host-dev/$node" "/dev/$node"
  done
  mkdir /dev/pts
  mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
  ln -s pts/ptmx /dev/ptmx
  exec "$@"' udev-sandbox "$scratch" "$@"
