#!/usr/bin/env bash
# Installs the Debian 12 packages FlashUpgrade needs, when they are missing.
#   tools/setup.sh build   what building and running the program needs
#   tools/setup.sh test    that, plus what the test suite needs
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libudev-dev libx11-dev libxext-dev libxrandr-dev libsystemd-dev libfreetype-dev libfontconfig-dev libpng-dev
  libcli11-dev nlohmann-json3-dev
  fonts-dejavu-core fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
)
TEST_PACKAGES=(
  libumockdev-dev umockdev udev
  xvfb xauth xdotool x11-utils openbox dbus-daemon libxdamage-dev
  clang-14 libclang-rt-14-dev
  dpkg-dev desktop-file-utils debootstrap lintian appstream
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64
  wixl msitools osslsigncode openssl softhsm2 libengine-pkcs11-openssl
)

packages=("${BUILD_PACKAGES[@]}")
if [ "${1:-build}" = test ]; then
  packages+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "FlashUpgrade needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Run this command again as root (for example with sudo), or install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
