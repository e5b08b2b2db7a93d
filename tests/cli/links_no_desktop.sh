#!/bin/sh
# The command-line program carries no desktop backend (cli/CMakeLists.txt
# links their stand-ins): a server that installs it needs no window system,
# font or image library.
#   links_no_desktop.sh <flash-upgrade-cli> elf <readelf> <nm>
#     its NEEDED entries name no X11, xcb, FreeType, fontconfig or libpng,
#     and its symbols hold nothing of the X11 presenter, the glyph engine or
#     the PNG coder, nor a call into their libraries (a static copy of one
#     would need no NEEDED entry);
#   links_no_desktop.sh <FlashUpgradeCli.exe> pe <objdump>
#     it imports nothing of GDI32 (the glyph engine, the windows' painting),
#     WindowsCodecs or ole32 (PNG through WIC's COM objects), and still the
#     USER32 calls through which other processes' windows are found and
#     asked (FindWindowExW, SendMessageTimeoutW).
# Exit 77 (skipped) when a tool cannot run.
set -eu
program=$1 format=$2
fail() { echo "FAIL: $*"; exit 1; }
runnable() { command -v "$1" >/dev/null 2>&1 || { echo "SKIP: $1 cannot run"; exit 77; }; }
[ -f "$program" ] || fail "$program does not exist"

case $format in
elf)
  readelf=$3 nm=$4
  runnable "$readelf"
  runnable "$nm"
  needed=$("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || fail "readelf found no NEEDED entry in $program"
  bad=$(echo "$needed" | grep -E '^(libX[A-Za-z0-9]*|libxcb[-a-z0-9]*|libfreetype|libfontconfig|libpng[0-9]*)\.so' || true)
  [ -z "$bad" ] || fail "$program needs" $bad
  symbols=$("$nm" -C "$program")
  # The stand-in presenter is there too: without symbols nothing was checked.
  echo "$symbols" | grep -q 'fu::ui::MakeNativePresenter' ||
    fail "no symbols in $program (stripped?): cannot look for the backends"
  bad=$(echo "$symbols" | awk '{ print $NF }' |
    grep -E '^(X[A-Z][A-Za-z]+|XRR[A-Za-z]+|xcb_[a-z_]+|FT_[A-Za-z_]+|Fc[A-Z][A-Za-z]+|png_[a-z_]+)(@.*)?$' || true)
  bad="$bad$(echo "$symbols" | grep -oE 'X11Presenter|fu::gdi::OpenFace|fu::gdi::FaceEntry' | sort -u || true)"
  [ -z "$bad" ] || fail "$program holds desktop code:" $(echo "$bad" | sort -u | head -20)
  echo "$program needs:" $needed
  ;;
pe)
  objdump=$3
  runnable "$objdump"
  imports=$("$objdump" -p "$program")
  dlls=$(echo "$imports" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$dlls" ] || fail "objdump found no imported DLL in $program"
  bad=$(echo "$dlls" | grep -iE '^(gdi32|windowscodecs|ole32)\.dll$' || true)
  [ -z "$bad" ] || fail "$program imports" $bad
  for call in FindWindowExW SendMessageTimeoutW; do
    echo "$imports" | grep -qE "[[:space:]]$call\$" || fail "$program imports no $call: its native windows are gone"
  done
  echo "$program imports:" $dlls
  ;;
*)
  fail "unknown format $format"
  ;;
esac
