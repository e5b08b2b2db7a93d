#!/usr/bin/env bash
# The Debian packages from a clean clone, checked as Debian checks them, and
# installed on a clean Debian 12.
#
#   tools/deb-chroot-test.sh [work dir]        (as root; default: <repo>/build-deb)
#
#  1. clones the repository's committed HEAD, builds it (no tests) and runs
#     cpack, with SOURCE_DATE_EPOCH from the last commit: two packages,
#     flash-upgrade-cli (the command-line program, its udev rule and
#     maintainer scripts) and flash-upgrade (the window program, its desktop
#     entry, icons and metainfo), each with its manual page, copyright and
#     changelog; `dpkg-deb -c` must list them, and the command-line
#     package's dependencies must name no X11, font or image library;
#  2. lintian on both (no error or warning, no hardening tag),
#     `appstreamcli validate` on the metainfo, desktop-file-validate on the
#     desktop entry;
#  3. builds HEAD again from a second clone in another folder, every object
#     compiled there (a compiler cache of its own, empty), and wants
#     byte-identical packages;
#  4. unpacks a debootstrapped Debian 12 (minbase) into a fresh chroot and
#     installs flash-upgrade-cli alone with apt: no X11 or font library and
#     no font package may come with it, and its `status` must say, as an
#     ordinary user with no keyboard, that none is connected (exit code 3);
#  5. installs flash-upgrade and runs it there as that user: without a
#     display it must print the not-found screen and end by itself; under
#     Xvfb (the host's) its window must appear, and a click on EXIT must end
#     it with exit code 0.
#
# The debootstrap result and the downloaded packages are kept in
# <work dir>/cache, so later runs need the network only for what changed.
# Needs: debootstrap, dpkg-dev, git, cmake, ninja, Xvfb, xdotool, lintian,
# appstream, desktop-file-utils, and the build dependencies of the program
# (tools/setup.sh test).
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
for tool in debootstrap dpkg-deb dpkg-shlibdeps git cmake ninja Xvfb xdotool lintian appstreamcli desktop-file-validate; do
  command -v $tool >/dev/null || fail "$tool is missing"
done

# The tree may be another user's (the test command runs this stage as root
# through sudo): git then wants it named safe, in a configuration of its own.
git_config=$(mktemp)
trap 'rm -f "$git_config"' EXIT
printf '[safe]\n\tdirectory = %s\n\tdirectory = %s/.git\n' "$repo" "$repo" >"$git_config"
clone() {  # folder
  rm -rf "$1"
  GIT_CONFIG_GLOBAL=$git_config git clone -q "$repo" "$1"
}
# Configures, builds and packs a clone in <clone>/build; its log in <log>.*.
# The package's times are the last commit's, so that they say nothing of
# when it was built.
build_packages() {  # clone, log prefix
  local src=$1 log=$2
  (
    export SOURCE_DATE_EPOCH
    SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
    cmake -S "$src" --preset plain -B "$src/build" \
      -DFU_BUILD_TESTS=OFF -DFU_BUILD_BENCHMARKS=OFF >"$log.configure" || { cat "$log.configure"; fail "configure"; }
    cmake --build "$src/build" -j"$(nproc)" >"$log.build" || { tail -30 "$log.build"; fail "build"; }
    (cd "$src/build" && cpack -G DEB >"$log.cpack" 2>&1) || { cat "$log.cpack"; fail "cpack"; }
  )
}

# --- 1. The packages from a clean clone --------------------------------------------
step "clean clone of $repo"
rm -rf "$work/again"
clone "$work/src"
step "building $(git -C "$work/src" log --oneline -1)"
# Built in src/build, laid out as a build in the tree: a compiler cache with
# paths relative to the tree (tools/test.sh) then finds what it already has.
build=$work/src/build
build_packages "$work/src" "$work/first"
version=$(sed -n 's/^project(FlashUpgrade VERSION \([0-9.]*\) .*/\1/p' "$work/src/CMakeLists.txt")
cli_deb=$build/flash-upgrade-cli_${version}_amd64.deb
window_deb=$build/flash-upgrade_${version}_amd64.deb
[ -f "$cli_deb" ] && [ -f "$window_deb" ] || { ls "$build"/*.deb; fail "the two .debs of $version are not there"; }

has_files() {  # deb, files...
  local deb=$1 contents want
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for want in "$@"; do
    grep -qx "$want" <<<"$contents" || { dpkg-deb -c "$deb"; fail "$want is not in $(basename "$deb")"; }
  done
}
lacks_files() {  # deb, files...
  local deb=$1 contents unwanted
  shift
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for unwanted in "$@"; do
    ! grep -qx "$unwanted" <<<"$contents" || fail "$unwanted is in $(basename "$deb")"
  done
}
has_files "$cli_deb" ./usr/bin/flash-upgrade-cli ./usr/lib/udev/rules.d/70-flash-upgrade.rules \
  ./usr/share/man/man1/flash-upgrade-cli.1.gz \
  ./usr/share/doc/flash-upgrade-cli/copyright ./usr/share/doc/flash-upgrade-cli/changelog.gz
lacks_files "$cli_deb" ./usr/bin/flash-upgrade ./usr/share/applications/flash-upgrade.desktop
has_files "$window_deb" ./usr/bin/flash-upgrade ./usr/share/applications/flash-upgrade.desktop \
  ./usr/share/man/man1/flash-upgrade.1.gz \
  ./usr/share/metainfo/org.example.FlashUpgrade.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/flash-upgrade.png \
  ./usr/share/icons/hicolor/128x128/apps/flash-upgrade.png \
  ./usr/share/icons/hicolor/256x256/apps/flash-upgrade.png \
  ./usr/share/doc/flash-upgrade/copyright ./usr/share/doc/flash-upgrade/changelog.gz \
  ./usr/share/doc/flash-upgrade/font/OFL-1.1.txt ./usr/share/doc/flash-upgrade/font/README.md
lacks_files "$window_deb" ./usr/bin/flash-upgrade-cli ./usr/lib/udev/rules.d/70-flash-upgrade.rules
dpkg-deb -I "$cli_deb" postinst >/dev/null || fail "flash-upgrade-cli has no postinst"
dpkg-deb -I "$cli_deb" postrm >/dev/null || fail "flash-upgrade-cli has no postrm"

cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
window_depends=$(dpkg-deb -f "$window_deb" Depends)
for lib in libc6 libudev1; do
  grep -q "$lib" <<<"$cli_depends" || fail "flash-upgrade-cli's Depends lacks $lib: $cli_depends"
done
for unwanted in libx11 libxext libxrandr libfreetype libfontconfig libpng fonts-; do
  ! grep -q "$unwanted" <<<"$cli_depends" || fail "flash-upgrade-cli depends on $unwanted: $cli_depends"
done
for lib in "flash-upgrade-cli (= $version)" libc6 libudev1 libx11-6 libfreetype6 libfontconfig1 libpng16-16; do
  grep -qF "$lib" <<<"$window_depends" || fail "flash-upgrade's Depends lacks $lib: $window_depends"
done
for deb in "$cli_deb" "$window_deb"; do
  echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $(dpkg-deb -f "$deb" Depends)"
done

# --- 2. As Debian checks packages ------------------------------------------------
step "lintian"
# Info tags are shown but do not fail, but for the hardening tags (lintian
# gives a missing BIND_NOW or _FORTIFY_SOURCE only as info).
lintian --display-info --fail-on error,warning "$cli_deb" "$window_deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
cat "$work/lintian.log"
! grep -q ' hardening-' "$work/lintian.log" || fail "lintian: a program lacks a hardening flag"
step "appstreamcli validate, desktop-file-validate"
unpacked=$work/unpacked
rm -rf "$unpacked"
dpkg-deb -x "$window_deb" "$unpacked"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.example.FlashUpgrade.metainfo.xml" ||
  fail "appstreamcli validate"
desktop-file-validate "$unpacked/usr/share/applications/flash-upgrade.desktop" || fail "desktop-file-validate"
rm -rf "$unpacked"

# --- 3. Reproducible ---------------------------------------------------------------
# The same commit in another folder gives the same bytes. The second build
# compiles everything in its own folder: the shared compiler cache (paths
# relative to the tree) would hand it the first build's objects, which
# proves nothing. It goes through the same compiler launcher as the first
# (ccache passes the compiler paths relative to the build folder, which the
# debug information then names), with a cache of its own that starts empty:
# every object is compiled there, as its count of hits shows.
step "again in another folder, every object compiled there"
again=$work/again/FlashUpgrade-$version
clone "$again"
(
  if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    export CCACHE_DIR=$work/again/ccache
    unset CCACHE_READONLY CCACHE_DISABLE
  fi
  build_packages "$again" "$work/again"
  if [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    stats=$(ccache --print-stats)
    hits=$(awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" {n += $2} END {print n + 0}' <<<"$stats")
    misses=$(awk '$1 == "cache_miss" {print $2}' <<<"$stats")
    echo "compiled $misses files, $hits from a cache"
    [ "$hits" = 0 ] && [ "${misses:-0}" -gt 0 ] || fail "the second build took objects from a cache ($hits hits, $misses compiled)"
  fi
)
for deb in "$cli_deb" "$window_deb"; do
  if ! cmp "$deb" "$again/build/$(basename "$deb")"; then
    rm -rf "$work/differ"
    mkdir -p "$work/differ"
    dpkg-deb -R "$deb" "$work/differ/first"
    dpkg-deb -R "$again/build/$(basename "$deb")" "$work/differ/again"
    diff -r "$work/differ/first" "$work/differ/again" | head -20 || true
    fail "$(basename "$deb") differs when built in $again (both unpacked in $work/differ)"
  fi
done
echo "both packages are the same, byte for byte"
rm -rf "$work/again" "$work/differ"
rm -f "$git_config"

# --- 4. A clean Debian 12 with the command-line package alone ---------------------
mounted=()
xvfb_pid=
cleanup() {
  rm -f "$git_config"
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

install_deb() {  # deb, package
  step "apt-get install ./$(basename "$1")"
  cp "$1" "$root/tmp/"
  in_root apt-get -y --no-install-recommends install "/tmp/$(basename "$1")" >>"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log"; fail "apt-get install $2"; }
  in_root dpkg-query -W -f='${Status}\n' "$2" | grep -qx 'install ok installed' || fail "$2 not installed"
}
in_root apt-get -qq update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update"; }
in_root useradd -m fu
as_user() { chroot --userspec=fu:fu "$root" env -i HOME=/home/fu USER=fu PATH=/usr/bin:/bin "$@"; }

install_deb "$cli_deb" flash-upgrade-cli
[ -f "$root/usr/lib/udev/rules.d/70-flash-upgrade.rules" ] || fail "rule not on the system"
# What a machine without a display gets: no X11 or font library, no font.
installed=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}')
for unwanted in libx11-6 libxext6 libxrandr2 libfreetype6 libfontconfig1 libpng16-16; do
  ! grep -qx "$unwanted" <<<"$installed" || fail "$unwanted came with flash-upgrade-cli"
done
! grep -q '^fonts-' <<<"$installed" || fail "a font package came with flash-upgrade-cli: $(grep '^fonts-' <<<"$installed" | xargs)"
check_cli_status() {
  step "the command-line program: no keyboard"
  set +e
  as_user timeout 60 flash-upgrade-cli --json status >"$work/cli.out" 2>&1
  rc=$?
  set -e
  cat "$work/cli.out"
  [ $rc = 3 ] || fail "flash-upgrade-cli status without a keyboard ended with $rc, want 3"
  grep -q '"result": "not-found"' "$work/cli.out" || fail "flash-upgrade-cli status did not say not-found"
}
check_cli_status

# --- 5. The window program beside it: the not-found path ---------------------------
install_deb "$window_deb" flash-upgrade
check_cli_status

step "no display: the screens in the terminal"
set +e
as_user timeout 60 flash-upgrade >"$work/headless.out" 2>&1
rc=$?
set -e
cat "$work/headless.out"
[ $rc = 0 ] || fail "flash-upgrade without a display ended with $rc"
grep -qi "not found !" "$work/headless.out" || fail "no not-found screen in the terminal"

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
