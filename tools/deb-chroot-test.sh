#!/usr/bin/env bash
# The Debian package from a clean clone, installed on a clean Debian 12.
#
#   tools/deb-chroot-test.sh [work dir]        (as root; default: <repo>/build-deb)
#
#  1. clones the repository's committed HEAD, builds it (no tests) and runs
#     cpack; `dpkg-deb -c` must list the program, the udev rule, the desktop
#     entry and the icons, and the package must carry its postinst;
#  2. unpacks a debootstrapped Debian 12 (minbase) into a fresh chroot and
#     installs the .deb there with apt, which pulls in its dependencies;
#  3. runs the installed program there as an ordinary user, with no keyboard:
#     without a display it must print the not-found screen and end by itself;
#     under Xvfb (the host's) its window must appear, and a click on EXIT
#     must end it with exit code 0; `flash-upgrade-cli status` must say that
#     no keyboard is connected, with exit code 3.
#
# The debootstrap result and the downloaded packages are kept in
# <work dir>/cache, so later runs need the network only for what changed.
# Needs: debootstrap, dpkg-dev, git, cmake, ninja, Xvfb, xdotool, and the
# build dependencies of the program (tools/setup.sh build).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "${1:-$repo/build-deb}" && cd "${1:-$repo/build-deb}" && pwd)
cache=$work/cache
mirror=${FU_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$work/root
started=$(date +%s)

step() { echo "== $(( $(date +%s) - started ))s: $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root (debootstrap and chroot)"
for tool in debootstrap dpkg-deb dpkg-shlibdeps git cmake ninja Xvfb xdotool; do
  command -v $tool >/dev/null || fail "$tool is missing"
done

# --- 1. The package from a clean clone -----------------------------------------
step "clean clone of $repo"
rm -rf "$work/src" "$work/build"
# The tree may be another user's (the test command runs this stage as root
# through sudo): git then wants it named safe, in a configuration of its own.
git_config=$(mktemp)
printf '[safe]\n\tdirectory = %s\n\tdirectory = %s/.git\n' "$repo" "$repo" >"$git_config"
GIT_CONFIG_GLOBAL=$git_config git clone -q "$repo" "$work/src"
rm -f "$git_config"
step "building $(git -C "$work/src" log --oneline -1)"
# Built in src/build, laid out as a build in the tree: a compiler cache with
# paths relative to the tree (tools/test.sh) then finds what it already has.
build=$work/src/build
cmake -S "$work/src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFU_BUILD_TESTS=OFF -DFU_BUILD_BENCHMARKS=OFF >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j"$(nproc)" >"$work/build.log" || { tail -30 "$work/build.log"; fail "build"; }
step "cpack"
(cd "$build" && cpack -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$build"/flash-upgrade_*.deb)
[ -f "$deb" ] || fail "no .deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for want in ./usr/bin/flash-upgrade ./usr/bin/flash-upgrade-cli ./usr/lib/udev/rules.d/70-flash-upgrade.rules \
            ./usr/share/applications/flash-upgrade.desktop ./usr/share/man/man1/flash-upgrade-cli.1.gz \
            ./usr/share/icons/hicolor/48x48/apps/flash-upgrade.png \
            ./usr/share/icons/hicolor/128x128/apps/flash-upgrade.png \
            ./usr/share/icons/hicolor/256x256/apps/flash-upgrade.png; do
  grep -qx "$want" <<<"$contents" || { dpkg-deb -c "$deb"; fail "$want is not in the package"; }
done
dpkg-deb -I "$deb" postinst >/dev/null || fail "no postinst"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libudev1 libx11-6 libfreetype6 libfontconfig1 libpng16-16; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $depends"

# --- 2. A clean Debian 12 with the package ----------------------------------------
mounted=()
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  # The chroot's files are root's: they go, unless something is still
  # mounted inside (then they stay, never the host's files through a mount).
  if [ -d "$root" ] && ! grep -q " $root/" /proc/mounts; then
    rm -rf "$root"
  fi
}
trap cleanup EXIT
bind() {  # bind <source> <target in root> [ro]
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounted+=("$root$2")
  if [ "${3:-}" = ro ]; then mount -o remount,bind,ro "$root$2"; fi
}

mkdir -p "$cache/archives"
if [ ! -f "$cache/bookworm-minbase.tar" ]; then
  step "debootstrap --variant=minbase bookworm (cached afterwards)"
  rm -rf "$cache/base-tmp"
  debootstrap --variant=minbase bookworm "$cache/base-tmp" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log"; fail "debootstrap"; }
  tar -C "$cache/base-tmp" -cf "$cache/bookworm-minbase.tar" .
  rm -rf "$cache/base-tmp"
fi
step "fresh chroot from the cached Debian 12"
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$cache/bookworm-minbase.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
mount -t proc proc "$root/proc"; mounted+=("$root/proc")
bind /dev /dev
bind /sys /sys ro
bind "$cache/archives" /var/cache/apt/archives
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get -qq update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update"; }
in_root apt-get -y --no-install-recommends install "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log"; fail "apt-get install"; }
in_root dpkg-query -W -f='${Status}\n' flash-upgrade | grep -qx 'install ok installed' || fail "not installed"
[ -f "$root/usr/lib/udev/rules.d/70-flash-upgrade.rules" ] || fail "rule not on the system"
in_root useradd -m fu
as_user() { chroot --userspec=fu:fu "$root" env -i HOME=/home/fu USER=fu PATH=/usr/bin:/bin "$@"; }

# --- 3. The not-found path of the installed program --------------------------------
step "no display: the screens in the terminal"
set +e
as_user timeout 60 flash-upgrade >"$work/headless.out" 2>&1
rc=$?
set -e
cat "$work/headless.out"
[ $rc = 0 ] || fail "flash-upgrade without a display ended with $rc"
grep -qi "not found !" "$work/headless.out" || fail "no not-found screen in the terminal"

step "the command-line program: no keyboard"
set +e
as_user timeout 60 flash-upgrade-cli --json status >"$work/cli.out" 2>&1
rc=$?
set -e
cat "$work/cli.out"
[ $rc = 3 ] || fail "flash-upgrade-cli status without a keyboard ended with $rc, want 3"
grep -q '"result": "not-found"' "$work/cli.out" || fail "flash-upgrade-cli status did not say not-found"

step "under Xvfb: the window, and EXIT"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
bind /tmp/.X11-unix /tmp/.X11-unix
as_user env DISPLAY="$display" timeout 60 flash-upgrade >"$work/x11.out" 2>&1 &
program=$!
window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^ZP Flash Upgrade$' | head -1) ||
  fail "no window appeared"
geometry=$(DISPLAY=$display xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
echo "window $window, $geometry"
[ "$geometry" = 500x353 ] || fail "window is $geometry, want 500x353"
# EXIT: the screen's first button, 307,294 to 481,339 in the window.
DISPLAY=$display xdotool mousemove --window "$window" 394 316 sleep 0.3 click 1
set +e
wait $program
rc=$?
set -e
cat "$work/x11.out"
[ $rc = 0 ] || fail "flash-upgrade under Xvfb ended with $rc after EXIT"

step "passed"
