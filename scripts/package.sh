#!/usr/bin/env bash
# Sets up the machine and builds the product's packages from this checkout into build/packages/:
#
#   scripts/package.sh         every package
#   scripts/package.sh deb     build/packages/zemlo_<version>_amd64.deb (and its -dbgsym package)
#   scripts/package.sh msi     build/packages/zemlo-<version>-x64.msi, from the Windows cross
#                              build; signed when ZEMLO_SIGN_CERT and ZEMLO_SIGN_KEY name a
#                              code-signing certificate and its key (see scripts/package_msi.sh)
#
# The version is the one of the VERSION file; ZEMLO_VERSION builds another one (the packaging
# tests build a newer package to upgrade to), and ZEMLO_PACKAGE_DIR names another folder for the
# packages. Each kind of package is built in a folder of its own under build/package-work/, kept
# between runs, so a second build compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

source_dir=$PWD
work_dir=$source_dir/build/package-work
package_dir=$(realpath -m "${ZEMLO_PACKAGE_DIR:-$source_dir/build/packages}")

product_version() {
  local version=${ZEMLO_VERSION:-$(head -n 1 VERSION)}
  # Four numbers at most: CMake's project version, the Windows Installer's product version.
  if ! [[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]]; then
    echo "package: \"$version\" is not a version of up to four numbers" >&2
    exit 2
  fi
  echo "$version"
}

# Copies the checkout's files (those git knows and those it does not ignore; without git,
# everything but build/) into folder $1, keeping what is already there in the folders named
# obj-* (the builds). Files keep their times, so an unchanged file is not compiled again.
stage_sources() {
  local target=$1
  mkdir -p "$target"
  find "$target" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null
  else
    tar --exclude=./build -cf - .
  fi | tar -xf - -C "$target"
}

# The date of the sources: the last commit's (so a package built twice from one commit is the
# same), or now outside git.
sources_date() {
  git log -1 --format=%cD 2>/dev/null || date -R
}

# debian/changelog, made from the version: VERSION stays the only place the version is written.
write_debian_changelog() {
  local folder=$1 version=$2 maintainer
  maintainer=$(sed -n 's/^Maintainer: *//p' "$folder/debian/control")
  cat >"$folder/debian/changelog" <<CHANGELOG
zemlo ($version) bookworm; urgency=medium

  * Release $version of zlauncher and the updater service zupdatersvc.

 -- $maintainer  $(sources_date)
CHANGELOG
}

# The Debian package, built by debhelper (debian/) with Debian's build flags.
package_deb() {
  local version=$1 build=$work_dir/deb
  mkdir -p "$build"
  # One build at a time in the kept folder; a second run waits for the first.
  exec 9>"$build/.lock"
  flock 9
  stage_sources "$build/zemlo"
  echo "$version" >"$build/zemlo/VERSION"
  write_debian_changelog "$build/zemlo" "$version"
  rm -f "$build"/zemlo_* "$build"/zemlo-dbgsym_*
  (
    cd "$build/zemlo"
    DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck ${DEB_BUILD_OPTIONS:-}"
    export DEB_BUILD_OPTIONS
    # No clean first: the kept build folder is what makes a second build quick.
    dpkg-buildpackage --build=binary --no-sign --no-pre-clean
  )
  mkdir -p "$package_dir"
  cp "$build/zemlo_${version}_amd64.deb" "$build/zemlo-dbgsym_${version}_amd64.deb" "$package_dir/"
  exec 9>&-
  echo "package: $package_dir/zemlo_${version}_amd64.deb"
}

# The Windows Installer package, from the programs of the Windows cross build.
package_msi() {
  local version=$1 build=$source_dir/build/windows
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target zupdatersvc zlauncher
  scripts/package_msi.sh "$build" "$version" "$package_dir"
}

main() {
  local kinds=("$@") version
  [ ${#kinds[@]} -gt 0 ] || kinds=(deb msi)
  for kind in "${kinds[@]}"; do
    if ! declare -F "package_$kind" >/dev/null; then
      echo "package: unknown package kind \"$kind\" (known: deb, msi)" >&2
      exit 2
    fi
  done
  scripts/setup.sh
  version=$(product_version)
  for kind in "${kinds[@]}"; do
    "package_$kind" "$version"
  done
}

main "$@"
