#!/usr/bin/env bash
# Makes a publisher's signing material in a folder, for the demo and the tests: a CA with a
# code-signing signer; a signer of that CA that a policy does not list; a certificate without
# the code-signing usage; a rogue CA of the same name with a signer of the same name. Then a
# small real Windows Installer package (wixl), unsigned as package.msi, signed by the signer as
# signed.msi (and by the unlisted and the rogue signer as unlisted.msi and rogue.msi), and a
# trust policy (updater.ini) that trusts the CA and the signer.
#
#   scripts/make-signing-material.sh <folder> [<product code>]
#
# ZEMLO_PAYLOAD_BYTES sets the size of the package's one file (random bytes; 200000 by default).
#
# The certificates last two days: the material is made anew for each run that needs it.
set -euo pipefail
folder=$1
product=${2:-"{5A1E0C2B-7F3D-4E21-9B8A-6C4D2E1F0A93}"}
mkdir -p "$folder"
cd "$folder"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
ca() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 2 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
}
# name, issuer, subject, extensions
issue() {
  key "$1"
  openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
  printf '%b' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  cp "$1.pem" "$1.chain"
}
signing='extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n'
ca ca "Zemlo Test CA"
ca rogue-ca "Zemlo Test CA"
issue signer ca "/CN=Zemlo Test Signer/O=Zemlo" "$signing"
issue unlisted ca "/CN=Unlisted Signer/O=Zemlo" "$signing"
issue no-usage ca "/CN=Server Only/O=Zemlo" 'extendedKeyUsage=serverAuth\n'
issue rogue rogue-ca "/CN=Zemlo Test Signer/O=Zemlo" "$signing"
for name in signer unlisted no-usage rogue; do
  openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/^.*=//' >"$name.thumbprint"
done

# Random bytes do not compress, so the cabinet stream spans many sectors and several reads.
head -c "${ZEMLO_PAYLOAD_BYTES:-200000}" /dev/urandom >payload.bin
cat >package.wxs <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product" Name="Zemlo Signature Test" Language="1033" Version="1.0.0"
           Manufacturer="ZemloSignatureTestMaker" UpgradeCode="{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8FA}">
    <Package Compressed="yes" />
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="Data" Name="ZemloSignatureTest">
        <Component Id="Data" Guid="*">
          <File Id="Payload" Name="payload.bin" Source="payload.bin" KeyPath="yes" />
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Data" Level="1"><ComponentRef Id="Data" /></Feature>
  </Product>
</Wix>
WXS
wixl -o package.msi package.wxs
for signer in signer unlisted rogue; do
  out=$signer.msi
  [ $signer = signer ] && out=signed.msi
  osslsigncode sign -certs $signer.chain -key $signer.key -in package.msi -out $out >/dev/null
done

cat >updater.ini <<INI
; Who may publish packages for the updater service to install.
[Updater]
CaFile=$PWD/ca.pem
TrustedPublishers=$(cat signer.thumbprint)
INI
chmod go-w . ./*
