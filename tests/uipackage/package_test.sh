#!/usr/bin/env bash
# Installs the UI library's development package from a build into a folder of its own, builds
# the program in this folder against it with CMake, and runs it on a form description.
#
#   package_test.sh PACKAGE_BUILD_DIR SOURCE_DIR FORM.ui [EXTRA_CXX_FLAGS]
#
# PACKAGE_BUILD_DIR is the build folder of ui/package, whose install script holds every rule of
# the package; run alone it leaves no install manifest in the build, as `cmake --install` would.
# EXTRA_CXX_FLAGS carries a sanitizer build's flags to the program, whose libraries need them.
set -euo pipefail
build_dir=$1 source_dir=$2 form=$3 flags=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -DCMAKE_INSTALL_COMPONENT=Development -DCMAKE_INSTALL_PREFIX="$work/prefix" \
  -P "$build_dir/cmake_install.cmake" >"$work/install.log"
cmake -S "$source_dir/tests/uipackage" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j2 >"$work/build.log" || { tail -n 40 "$work/build.log"; exit 1; }
QT_QPA_PLATFORM=offscreen "$work/build/uipackage_app" "$form"
