#!/usr/bin/env bash
# Signs a Windows release with Authenticode (osslsigncode): both programs,
# then an MSI made from the signed programs (so that what it installs is
# signed too), then that MSI. Signed copies go to the output folder; the
# build's own files are never touched, so the unsigned build stays the
# reproducible one.
#
# usage: tools/sign-windows.sh --cert <certificates> --out <folder>
#          (--key <key-file> [--pass-file <file>]
#           | --pkcs11-module <module.so> --key <pkcs11:URI> [--pkcs11-engine <engine.so>] [--pass-file <pin-file>])
#          [--timestamp <url>]... [--build <build-win-dir>]
#   --cert           the signing certificate and its chain (PEM, DER or SPC)
#   --key            the private key: a file (PEM or DER), or on a PKCS#11
#                    token (a smart card, an HSM) its pkcs11: URI, with the
#                    token's module (--pkcs11-module, e.g. opensc-pkcs11.so);
#                    osslsigncode reaches it through OpenSSL's PKCS#11 engine
#                    (Debian: libengine-pkcs11-openssl), which it finds
#                    itself: --pkcs11-engine names one installed elsewhere
#   --pass-file      a file holding the key's passphrase or the token's PIN
#   --timestamp      an RFC 3161 timestamp server (repeatable: tried in
#                    turn); without one the signatures end with the
#                    certificate's validity
#   --build          the Windows build (default build-win): its
#                    app/FlashUpgrade.exe, cli/FlashUpgradeCli.exe and
#                    packaging/windows/ (the install tree and make-msi.sh)
# The key never belongs in the repository: keep it on a token, or pass a
# file from outside the tree.
set -euo pipefail

usage() {
  sed -n '/^# usage:/,/^# The key never/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
cert="" key="" pass_file="" module="" engine="" out="" build=build-win
timestamps=()
while [ $# -gt 0 ]; do
  case $1 in
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --pass-file) pass_file=${2:?}; shift 2 ;;
    --pkcs11-module) module=${2:?}; shift 2 ;;
    --pkcs11-engine) engine=${2:?}; shift 2 ;;
    --timestamp) timestamps+=("${2:?}"); shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$cert" ] && [ -n "$key" ] && [ -n "$out" ] || usage
command -v osslsigncode >/dev/null || { echo "sign-windows.sh: osslsigncode is not installed (Debian: osslsigncode)" >&2; exit 1; }

window=$build/app/FlashUpgrade.exe
cli=$build/cli/FlashUpgradeCli.exe
tree=$build/packaging/windows/msi-stage
make_msi=$build/packaging/windows/make-msi.sh
for f in "$window" "$cli" "$tree/FlashUpgrade.exe" "$make_msi"; do
  [ -e "$f" ] || { echo "sign-windows.sh: $f is missing: build the Windows build first (with its target msi)" >&2; exit 1; }
done
for f in "$window" "$cli"; do
  cmp -s "$f" "$tree/$(basename "$f")" ||
    { echo "sign-windows.sh: $tree is older than $f: build the target msi again" >&2; exit 1; }
done
msis=("$build"/FlashUpgrade-*-x64.msi)
[ ${#msis[@]} -eq 1 ] && [ -f "${msis[0]}" ] ||
  { echo "sign-windows.sh: not one MSI in $build: ${msis[*]}" >&2; exit 1; }
msi_name=$(basename "${msis[0]}")

signing=(-certs "$cert" -h sha256 -n "ZP Flash Upgrade")
if [ -n "$module" ]; then
  signing+=(-pkcs11module "$module" -key "$key")
  [ -n "$engine" ] && signing+=(-pkcs11engine "$engine")
else
  signing+=(-key "$key")
fi
[ -n "$pass_file" ] && signing+=(-readpass "$pass_file")
for url in "${timestamps[@]}"; do signing+=(-ts "$url"); done

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sign() {  # in, out
  rm -f "$2"
  osslsigncode sign "${signing[@]}" -in "$1" -out "$2" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; echo "sign-windows.sh: signing $1 failed" >&2; exit 1; }
  echo "signed: $2"
}
sign "$window" "$out/FlashUpgrade.exe"
sign "$cli" "$out/FlashUpgradeCli.exe"
cp -R "$tree" "$work/tree"
cp "$out/FlashUpgrade.exe" "$out/FlashUpgradeCli.exe" "$work/tree/"
sh "$make_msi" "$work/tree" "$work/$msi_name" 2>"$work/log" ||
  { cat "$work/log" >&2; echo "sign-windows.sh: the MSI of the signed programs failed" >&2; exit 1; }
sign "$work/$msi_name" "$out/$msi_name"
