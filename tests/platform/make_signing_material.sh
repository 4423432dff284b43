#!/usr/bin/env bash
# Makes the packages and certificates that the Windows package-copy tests check under wine, with
# Linux tools (openssl, wixl, osslsigncode), once per build folder before the tests run; so the
# certificates last ten years.
#   make_signing_material.sh FOLDER
# FOLDER gets: ca.der (the CA the tests add to the prefix's machine Root store); the packages
# package.msi (unsigned, fixed ProductCode), signer.msi (the listed signer), unlisted.msi (the
# same CA, not listed), server-only.msi (no code-signing usage), rogue.msi (a CA of the same name
# that no store holds), rogue-chain.msi (the same, the CA carried in the signature) and sha1.msi
# (the listed signer over a SHA-1 digest); each signer's SHA-256 thumbprint as openssl prints it
# (<signer>.thumbprint); and `done` last. Where a tool is missing, FOLDER holds only `missing`
# (naming them) and `done`, and the tests are skipped.
set -euo pipefail
out=$(realpath -m "${1:?usage: make_signing_material.sh FOLDER}")
work="$out.new"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

missing=()
for tool in openssl wixl osslsigncode; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "${missing[*]}" >missing
else
  # RSA, which every Authenticode implementation verifies.
  newkey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
  # name, common name
  authority() {
    newkey "$1"
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -out "$1.pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
  }
  # name, issuing authority, subject, extended key usage
  certify() {
    newkey "$1"
    openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
    printf 'extendedKeyUsage=%s\nkeyUsage=critical,digitalSignature\n' "$4" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3650 \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  }
  # signed package, signer, more osslsigncode options
  sign() {
    osslsigncode sign "${@:3}" -certs "$2.pem" -key "$2.key" -in package.msi -out "$1.msi" >/dev/null
  }

  authority ca "Zemlo Windows Test CA"
  authority rogue-ca "Zemlo Windows Test CA"
  certify signer ca "/CN=Zemlo Test Signer/O=Zemlo" codeSigning
  certify unlisted ca "/CN=Unlisted Signer/O=Zemlo" codeSigning
  certify server-only ca "/CN=Server Only/O=Zemlo" serverAuth
  certify rogue rogue-ca "/CN=Zemlo Test Signer/O=Zemlo" codeSigning
  openssl x509 -in ca.pem -outform DER -out ca.der
  for name in signer unlisted server-only rogue; do
    openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/^.*=//' >"$name.thumbprint"
  done

  # A product that installs nothing: the tests read its signature and its ProductCode only.
  cat >package.wxs <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{3F6C2A51-8E0B-4D47-9C1E-5A7B9D2E4F60}" Name="Zemlo Package Copy Test"
           Language="1033" Version="1.0.0" Manufacturer="Zemlo"
           UpgradeCode="{7B1D4E2A-0C3F-4A58-B6E9-2D8F1C5A7E34}">
    <Package Compressed="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir" />
    <Feature Id="Nothing" Level="1" />
  </Product>
</Wix>
EOF
  wixl -o package.msi package.wxs
  # The rogue signer again, its CA carried along, so that the chain is whole but ends in a root
  # that no store holds.
  cat rogue.pem rogue-ca.pem >rogue-chain.pem
  cp rogue.key rogue-chain.key
  for name in signer unlisted server-only rogue rogue-chain; do sign "$name" "$name"; done
  sign sha1 signer -h sha1
fi
touch done
rm -rf "$out"
mv "$work" "$out"
