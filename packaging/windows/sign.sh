#!/usr/bin/env bash
# Signs a Windows program in place with osslsigncode (Authenticode, SHA-256).
#   sign.sh CERT.pem KEY.pem TIMESTAMP_URL|none FILE
# A signature without a time-stamp lapses with the certificate: that takes "none", asked for in
# so many words. The key is read where it lies; it is never copied, and nothing of it is printed.
set -euo pipefail
[ $# = 4 ] || { echo "usage: sign.sh CERT.pem KEY.pem TIMESTAMP_URL|none FILE" >&2; exit 2; }
cert=$1 key=$2 timestamp=$3 file=$4

args=(sign -certs "$cert" -key "$key" -h sha256 -n "Flashkeel" -in "$file" -out "$file.signing")
case "$timestamp" in
  none) ;;
  http://* | https://*) args+=(-ts "$timestamp") ;;
  *)
    echo "sign.sh: '$timestamp' is no time-stamp server (http:// or https://); none signs without one" >&2
    exit 2
    ;;
esac
rm -f "$file.signing"
if ! osslsigncode "${args[@]}" >"$file.signing.log" 2>&1; then
  cat "$file.signing.log" >&2
  rm -f "$file.signing" "$file.signing.log"
  echo "sign.sh: could not sign $file" >&2
  exit 1
fi
rm -f "$file.signing.log"
mv -f "$file.signing" "$file"
