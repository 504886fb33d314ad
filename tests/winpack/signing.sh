#!/usr/bin/env bash
# Signing with a throwaway certificate: both programs, the uninstaller NSIS writes and the
# installer get signatures that verify against the certificate, and nothing of the key shows in
# the output. The same sign.sh and NSIS script as the build; the uninstaller is kept as NSIS
# handed it to the signing command.
#   signing.sh SIGN_SH NSI UPDATER.exe BRAKKA.exe ICON.ico VERSION LICENSE.txt NOTICES.txt
set -euo pipefail
. "$(dirname "$0")/../support/test-lib.sh"
test_name="signing"
sign=$1 nsi=$2 updater=$3 brakka=$4 icon=$5 version=$6 license=$7 notices=$8

for tool in openssl osslsigncode makensis; do
  command -v "$tool" >/dev/null || die "$tool is not installed (run scripts/setup.sh)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/keys" "$work/out"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Flashkeel test signing" \
  -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/keys/key.pem" -out "$work/keys/cert.pem" >/dev/null 2>&1 || die "could not make a certificate"

# Signs, then keeps a copy of what was signed.
cat >"$work/sign-and-keep.sh" <<SCRIPT
#!/usr/bin/env bash
set -e
"$sign" "$work/keys/cert.pem" "$work/keys/key.pem" none "\$1"
cp "\$1" "$work/out/nsis-\$(ls "$work/out" | grep -c '^nsis-')"
SCRIPT
chmod +x "$work/sign-and-keep.sh"

cp "$updater" "$work/out/vornic-updater.exe"
cp "$brakka" "$work/out/brakka.exe"
{
  "$sign" "$work/keys/cert.pem" "$work/keys/key.pem" none "$work/out/vornic-updater.exe"
  "$sign" "$work/keys/cert.pem" "$work/keys/key.pem" none "$work/out/brakka.exe"
  makensis -V2 -NOCD -DUPDATER="$work/out/vornic-updater.exe" -DBRAKKA="$work/out/brakka.exe" \
    -DICON="$icon" -DLICENSE="$license" -DNOTICES="$notices" -DVERSION="$version" -DOUTFILE="$work/out/flashkeel-setup.exe" \
    -DSIGN="\"$work/sign-and-keep.sh\"" "$nsi"
} >"$work/log" 2>&1 || { cat "$work/log" >&2; die "signing or the installer's build failed"; }

# The uninstaller went through the command first, the installer last; an unsigned file does not
# verify.
kept=("$work"/out/nsis-*)
[ ${#kept[@]} = 2 ] || die "NSIS ran the signing command ${#kept[@]} times, not twice: ${kept[*]}"
cmp -s "${kept[1]}" "$work/out/flashkeel-setup.exe" && ! cmp -s "${kept[0]}" "$work/out/flashkeel-setup.exe" \
  || die "the installer is not the file signed last"
! osslsigncode verify -CAfile "$work/keys/cert.pem" -in "$updater" >/dev/null 2>&1 \
  || die "the unsigned program verifies"
for f in "$work/out/vornic-updater.exe" "$work/out/brakka.exe" "${kept[0]}" "$work/out/flashkeel-setup.exe"; do
  osslsigncode verify -CAfile "$work/keys/cert.pem" -in "$f" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log" >&2; die "$(basename "$f")'s signature does not verify"; }
  grep -q "Signature verification: ok" "$work/verify.log" || die "$(basename "$f"): no verified signature"
  echo "$(basename "$f"): signature verifies"
done

# Without a time-stamp server only when asked for with "none": an empty or other word signs
# nothing.
cp "$brakka" "$work/unasked.exe"
for timestamp in "" "-"; do
  if "$sign" "$work/keys/cert.pem" "$work/keys/key.pem" "$timestamp" "$work/unasked.exe" >"$work/unasked.log" 2>&1; then
    die "sign.sh signed without a time-stamp server, given '$timestamp'"
  fi
  grep -q "none signs without one" "$work/unasked.log" || die "sign.sh said: $(cat "$work/unasked.log")"
  cmp -s "$brakka" "$work/unasked.exe" || die "sign.sh changed the program, given '$timestamp'"
done

# Nothing of the key in what the build printed.
grep -v -- '-----' "$work/keys/key.pem" >"$work/key-lines"
if grep -qF -f "$work/key-lines" "$work/log"; then die "the key appears in the build output"; fi
echo PASS
