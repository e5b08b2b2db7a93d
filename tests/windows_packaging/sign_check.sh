#!/bin/sh
# tools/sign-windows.sh with a throwaway self-signed code-signing
# certificate, its key in a file behind a passphrase file, then on a
# PKCS#11 token (SoftHSM) behind a PIN file: both programs and the MSI come
# out signed and verify against that certificate, the MSI installs the
# signed programs, the build's own files stay as they were (unsigned and
# reproducible); a tampered copy and another certificate fail verification.
# usage: sign_check.sh <source-dir> <build-win-dir>
set -u
source=$1 build=$2
for tool in openssl osslsigncode msiextract softhsm2-util; do
  command -v $tool >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
make_cert() {  # name
  openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=FlashUpgrade test signing $1" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
    -keyout "$work/$1.key" -passout "file:$work/pass" -out "$work/$1.pem" 2>/dev/null
}
echo "not in any repository" >"$work/pass"
make_cert release && make_cert other || { echo "FAIL: openssl made no certificate"; exit 1; }
verify() {  # file, certificate
  osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1
}

built="$build/app/FlashUpgrade.exe $build/cli/FlashUpgradeCli.exe $build/FlashUpgrade-*-x64.msi"
before=$(sha256sum $built)
"$source/tools/sign-windows.sh" --cert "$work/release.pem" --key "$work/release.key" --pass-file "$work/pass" \
  --out "$work/signed" --build "$build" || { echo "FAIL: sign-windows.sh"; exit 1; }
[ "$(sha256sum $built)" = "$before" ] || fail "signing changed the build's own files"

msi=$(ls "$work"/signed/FlashUpgrade-*-x64.msi)
for file in "$work/signed/FlashUpgrade.exe" "$work/signed/FlashUpgradeCli.exe" "$msi"; do
  verify "$file" "$work/release.pem" || { cat "$work/verify.log"; fail "$(basename "$file") does not verify"; }
done
mkdir "$work/extracted"
msiextract -C "$work/extracted" "$msi" >/dev/null || fail "msiextract"
for program in FlashUpgrade.exe FlashUpgradeCli.exe; do
  cmp -s "$work/extracted/FlashUpgrade/$program" "$work/signed/$program" ||
    fail "the signed MSI does not install the signed $program"
done

cp "$work/signed/FlashUpgradeCli.exe" "$work/tampered.exe"
printf '\377' | dd of="$work/tampered.exe" bs=1 seek=100000 conv=notrunc 2>/dev/null
cmp -s "$work/tampered.exe" "$work/signed/FlashUpgradeCli.exe" && fail "the copy was not changed"
verify "$work/tampered.exe" "$work/release.pem" && fail "a tampered FlashUpgradeCli.exe verifies"
verify "$work/signed/FlashUpgrade.exe" "$work/other.pem" && fail "FlashUpgrade.exe verifies against another certificate"
verify "$build/app/FlashUpgrade.exe" "$work/release.pem" && fail "the unsigned FlashUpgrade.exe verifies"

# The same key on a token: SoftHSM's, in a folder of its own.
module=""
for m in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  [ -f "$m" ] && module=$m && break
done
[ -n "$module" ] || { echo "FAIL: no libsofthsm2.so"; exit 1; }
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$work/tokens" >"$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
echo 2718 >"$work/pin"
openssl pkcs8 -topk8 -nocrypt -passin "file:$work/pass" -in "$work/release.key" -out "$work/release.p8" &&
  softhsm2-util --init-token --free --label fu-release --pin 2718 --so-pin 31415 >/dev/null &&
  softhsm2-util --import "$work/release.p8" --token fu-release --label codesign --id 01 --pin 2718 >/dev/null ||
  { echo "FAIL: SoftHSM took no key"; exit 1; }
rm -f "$work/release.p8"
"$source/tools/sign-windows.sh" --cert "$work/release.pem" --pkcs11-module "$module" \
  --key "pkcs11:token=fu-release;object=codesign;type=private" --pass-file "$work/pin" \
  --out "$work/token" --build "$build" || { echo "FAIL: sign-windows.sh with the token"; exit 1; }
for file in "$work"/token/FlashUpgrade.exe "$work"/token/FlashUpgradeCli.exe "$work"/token/FlashUpgrade-*-x64.msi; do
  verify "$file" "$work/release.pem" || { cat "$work/verify.log"; fail "$(basename "$file") signed on the token does not verify"; }
done
[ $status -eq 0 ] && echo "signed and verified (key file, then token): FlashUpgrade.exe FlashUpgradeCli.exe $(basename "$msi")"
exit $status
