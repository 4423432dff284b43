#!/usr/bin/env bash
# Builds the Windows Installer package of the workstation programs (zlauncher.exe and
# zupdatersvc.exe) from a build folder of the `windows` preset, and signs it when given a
# code-signing certificate and its key.
#
#   scripts/package_msi.sh [--sign-cert FILE --sign-key FILE] BUILD_DIR VERSION OUT_DIR
#
# VERSION is the product's four-part version a.b.c.d; OUT_DIR gets zemlo-<VERSION>-x64.msi.
# The certificate (PEM, the signer first and then any intermediate CAs) and its key (PEM) may
# also come from ZEMLO_SIGN_CERT and ZEMLO_SIGN_KEY; without them the package stays unsigned,
# and the updater service will not install it.
#
# Windows Installer compares only three version fields (major.minor.build, at most
# 255.255.65535) and ignores a fourth, so a.b.c.d is packaged as a.b.(c*1000+d): that orders
# packages as their four-part versions do as long as d stays at most 999. Versions the rule
# cannot map are refused.
set -euo pipefail

usage() {
  echo "usage: package_msi.sh [--sign-cert FILE --sign-key FILE] BUILD_DIR VERSION OUT_DIR" >&2
  exit 2
}
fail() {
  echo "package_msi.sh: $*" >&2
  exit 1
}

cert=${ZEMLO_SIGN_CERT:-}
key=${ZEMLO_SIGN_KEY:-}
while [ $# -gt 0 ]; do
  case $1 in
    --sign-cert) cert=${2:?--sign-cert needs a file}; shift 2 ;;
    --sign-key) key=${2:?--sign-key needs a file}; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || usage
build=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
source=$(realpath "$(dirname "$0")/../packaging/windows")

# Leading zeros are refused: "3.1.0.01" would name a package that sorts as 3.1.0.1 does.
number='(0|[1-9][0-9]{0,4})'
[[ $version =~ ^$number\.$number\.$number\.$number$ ]] ||
  fail "version '$version' is not four numbers a.b.c.d"
IFS=. read -r major minor patch tweak <<<"$version"
[ "$major" -le 255 ] || fail "version $version: the first field must be at most 255"
[ "$minor" -le 255 ] || fail "version $version: the second field must be at most 255"
[ "$tweak" -le 999 ] || fail "version $version: the fourth field must be at most 999"
build_field=$((patch * 1000 + tweak))
[ "$build_field" -le 65535 ] ||
  fail "version $version: the third field times 1000 plus the fourth must be at most 65535"
msi_version=$major.$minor.$build_field

if [ -n "$cert$key" ]; then
  [ -n "$cert" ] && [ -n "$key" ] || fail "signing needs both a certificate and a key"
  [ -r "$cert" ] || fail "cannot read the signing certificate $cert"
  [ -r "$key" ] || fail "cannot read the signing key $key"
  command -v osslsigncode >/dev/null || fail "signing needs osslsigncode (scripts/setup.sh)"
fi
command -v wixl >/dev/null || fail "packaging needs wixl (scripts/setup.sh)"

stage=$(mktemp -d "${TMPDIR:-/tmp}/zemlo-msi.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# wixl finds a file's Source only relative to the folder it runs in.
for program in launcher/zlauncher.exe updater/zupdatersvc.exe; do
  [ -f "$build/$program" ] || fail "$build/$program is missing: build the windows preset first"
  cp "$build/$program" "$stage/"
done
cp "$source/zemlo.wxs" "$stage/"
(cd "$stage" && wixl -a x64 -D "ProductVersion=$version" -D "MsiVersion=$msi_version" \
  -o zemlo.msi zemlo.wxs)

if [ -n "$cert" ]; then
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Zemlo $version" \
    -in "$stage/zemlo.msi" -out "$stage/signed.msi" >/dev/null
  mv "$stage/signed.msi" "$stage/zemlo.msi"
fi

mkdir -p "$out"
target="$out/zemlo-$version-x64.msi"
# Renamed into place, so the folder never holds half a package under the final name.
mv "$stage/zemlo.msi" "$out/.zemlo-$version-x64.msi.$$"
mv "$out/.zemlo-$version-x64.msi.$$" "$target"
echo "$target"
