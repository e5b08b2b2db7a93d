#!/bin/sh
# tools/sign-windows.sh with a throwaway self-signed code-signing
# certificate (its key behind a passphrase file): both programs and the MSI
# come out signed and verify against that certificate, the MSI installs the
# signed programs, the build's own files stay as they were (unsigned and
# reproducible); a tampered copy and another certificate fail verification.
# usage: sign_check.sh <source-dir> <build-win-dir>
set -u
source=$1 build=$2
for tool in openssl osslsigncode msiextract; do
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
[ $status -eq 0 ] && echo "signed and verified: FlashUpgrade.exe FlashUpgradeCli.exe $(basename "$msi")"
exit $status
