#!/usr/bin/env bash
# Installs with apt-get whatever this Debian 12 machine lacks for building, testing,
# fuzzing and benchmarking the project. Installs nothing when all is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  clang-format
  libboost1.81-dev nlohmann-json3-dev
  wrk nginx-light curl
  qt6-base-dev qt6-tools-dev qt6-tools-private-dev qt6-base-private-dev libqt6opengl6-dev
  xvfb xauth xdotool
  designer-qt6 libxkbcommon-dev
  libsqlite3-dev locales
  g++-mingw-w64-x86-64-posix wine wine64 wixl python3
  libssl-dev libgsf-1-dev libmsi-dev pkg-config osslsigncode openssl util-linux
  debhelper dpkg-dev lintian systemd systemd-container iproute2
  shared-mime-info desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The memory table's tests and benchmark sort by a real locale's collation, where comparing
# texts has its true cost; a fresh machine has only C and POSIX.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  echo "setup: generating the en_US.UTF-8 locale"
  "${sudo[@]}" sed -i 's/^# *\(en_US\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  "${sudo[@]}" locale-gen
fi
