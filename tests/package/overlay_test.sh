#!/usr/bin/env bash
# The Debian package in a chroot on an overlay of this machine's root, where no systemd runs:
# installed (its files, the launcher and the service run from them, jobs failing for want of an
# msiexec.exe, -INSTALL refused), installed again (the administrator's policy kept), upgraded to a
# newer package (the policy kept), removed (the policy kept) and purged (nothing left), then
# installed where /etc/systemd/system is missing, and beside a unit that "zupdatersvc -INSTALL"
# wrote earlier.
#
#   tests/package/overlay_test.sh PACKAGE NEWER_PACKAGE
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
enter_namespaces "$@"

take_packages "$@"

# The root, with a /proc of the test's PID namespace, the few devices programs use, and a /run
# and /tmp of its own.
make_root() {
  root=$(overlay_root "$test_dir/overlay")
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=0755 dev "$root/dev"
  for device in null zero random urandom; do
    touch "$root/dev/$device"
    mount --bind "/dev/$device" "$root/dev/$device"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root/var/tmp/zemlo-test"
  cp "$package" "$newer" "$root/var/tmp/zemlo-test/"
}

# Runs a command in the root with a clean environment: root's HOME, no display.
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"; }
# The same without HOME.
in_root_without_home() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

dpkg_in_root() {
  if ! in_root dpkg "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "dpkg $* failed"
  fi
}

package_status() { in_root dpkg-query -W -f='${Status} ${Version}' zemlo 2>/dev/null; }

# "owner group mode" of a path in the root.
owner_and_mode() { in_root stat -c '%U %G %a' "$1"; }

installs() {
  dpkg_in_root -i "/var/tmp/zemlo-test/$(basename "$package")"
  [ "$(package_status)" = "install ok installed $version" ] || fail "status: $(package_status)"
}

ships_its_files() {
  local file
  for file in zlauncher zupdatersvc libzemlo_ui.so; do
    in_root test -f "/usr/lib/zemlo/$file" || fail "/usr/lib/zemlo/$file is missing"
  done
  [ "$(in_root readlink -f /usr/bin/zlauncher)" = /usr/lib/zemlo/zlauncher ] ||
    fail "/usr/bin/zlauncher is not the launcher"
  [ "$(in_root readlink -f /usr/sbin/zupdatersvc)" = /usr/lib/zemlo/zupdatersvc ] ||
    fail "/usr/sbin/zupdatersvc is not the service"
  in_root systemd-analyze verify /lib/systemd/system/zupdatersvc.service >"$log" 2>&1 ||
    fail "the unit does not verify: $(cat "$log")"
  in_root test -L /etc/systemd/system/multi-user.target.wants/zupdatersvc.service ||
    fail "the unit is not enabled"
  [ "$(owner_and_mode /etc/zemlo/updater.ini)" = "root root 644" ] ||
    fail "policy: $(owner_and_mode /etc/zemlo/updater.ini)"
  [ "$(owner_and_mode /etc/zemlo)" = "root root 755" ] || fail "/etc/zemlo: $(owner_and_mode /etc/zemlo)"
  in_root dpkg-query -W -f='${Conffiles}' zemlo | grep -q '^ /etc/zemlo/updater.ini ' ||
    fail "the policy is not a configuration file"
  [ "$(in_root man -w zlauncher)" = /usr/share/man/man1/zlauncher.1.gz ] || fail "no zlauncher(1)"
  [ "$(in_root man -w 8 zupdatersvc)" = /usr/share/man/man8/zupdatersvc.8.gz ] ||
    fail "no zupdatersvc(8)"
}

# The MIME database and the desktop's cache know system files and open them with the launcher.
opens_system_files() {
  in_root test -f /usr/share/mime/application/x-zemlo-system.xml ||
    fail "the MIME database lacks application/x-zemlo-system"
  in_root grep -qx 'application/x-zemlo-system:\*\.zsys' /usr/share/mime/globs ||
    fail "*.zsys is not in the MIME globs"
  in_root grep -qx 'application/x-zemlo-system=zlauncher.desktop;' \
    /usr/share/applications/mimeinfo.cache || fail "the desktop's MIME cache lacks zlauncher"
  in_root grep -qx 'Exec=zlauncher %f' /usr/share/applications/zlauncher.desktop ||
    fail "the desktop entry does not start zlauncher with the file"
}

# A client version beside the launcher, as its installer puts it there: it records its arguments.
add_client() {
  local folder=$root/usr/lib/zemlo/tulo-1.0
  mkdir -p "$folder"
  printf 'name=tulo\nversion=1.0\ndescription=Test client\ncode=zemlo-tulo\n' \
    >"$folder/package.properties"
  # It stays past the launcher's 500 ms start check.
  printf '#!/bin/sh\necho "$@" >/tmp/tulo-started\nsleep 1\n' >"$folder/tulo.exe"
  chmod 0755 "$folder/tulo.exe"
}

# Runs the launcher with the arguments after "--", the variables before it, and the clean
# environment of in_root without HOME; its standard error goes to $log.
launch() {
  local variables=()
  while [ "$1" != -- ]; do
    variables+=("$1")
    shift
  done
  shift
  rm -f "$root/tmp/tulo-started"
  in_root_without_home "${variables[@]}" zlauncher "$@" 2>"$log" || fail "exit code $?: $(cat "$log")"
}

client_started_with() {
  wait_until in_root test -s /tmp/tulo-started || fail "no client started: $(cat "$log")"
  [ "$(cat "$root/tmp/tulo-started")" = "$1" ] || fail "client arguments: $(cat "$root/tmp/tulo-started")"
}

launcher_runs() {
  add_client
  launch -- --help
  grep -q 'The following command line options are valid' "$log" || fail "no help: $(cat "$log")"
  grep -q -- '--server' "$log" || fail "the help lacks --server"

  # No USERPROFILE: the servers file lies under HOME.
  launch HOME=/home/ann -- --server https://zemlo.example.com/
  [ ! -s "$log" ] || fail "messages: $(cat "$log")"
  client_started_with "--server https://zemlo.example.com/"
  in_root test -d "/home/ann/Application Data/Zemlo" || fail "no data folder under HOME"

  # Neither: the message.
  launch -- --server https://zemlo.example.com/
  grep -q "Unable to get user's home directory" "$log" || fail "no home message: $(cat "$log")"

  # With a display the UI module is loaded for the first message only: a launch that shows none
  # says nothing and starts the client.
  launch HOME=/home/ann DISPLAY=:97 -- --server https://zemlo.example.com/
  [ ! -s "$log" ] || fail "messages with a display: $(cat "$log")"
  client_started_with "--server https://zemlo.example.com/"
  # A message without the module beside the launcher shows that it is looked for there: the
  # report, then the message as without a display.
  mv "$root/usr/lib/zemlo/libzemlo_ui.so" "$root/var/tmp/zemlo-test/"
  launch HOME=/home/ann DISPLAY=:97 -- --zsys /no-such.zsys
  mv "$root/var/tmp/zemlo-test/libzemlo_ui.so" "$root/usr/lib/zemlo/"
  grep -q 'The UI library is not available: /usr/lib/zemlo/libzemlo_ui.so' "$log" ||
    fail "the module was not looked for there: $(cat "$log")"
  grep -q 'switch not found: /no-such.zsys' "$log" || fail "no message after the report: $(cat "$log")"

  rm -rf "$root/usr/lib/zemlo/tulo-1.0"
}

start_service() {
  # Not through in_root: $! is then the service itself, which the stop signals.
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 zupdatersvc \
    >"$test_dir/service.log" 2>&1 &
  service_pid=$!
  wait_until in_root curl -sf http://127.0.0.1:17001/ ||
    fail "the service does not answer: $(cat "$test_dir/service.log")"
}

stop_service() {
  kill -TERM "$service_pid"
  wait "$service_pid" || fail "the service ended with $?: $(cat "$test_dir/service.log")"
}

call() { in_root curl -s http://127.0.0.1:17001/rpc/ -d "$(rpc_body "$1" "$2")"; }

serves_version() {
  local reply
  reply=$(call serverinfo.get '[]')
  [ "$(json_member result.meta.version <<<"$reply")" = "\"$1\"" ] || fail "serverinfo: $reply"
}

# As root without systemd the service keeps its logs and data in the system's folders, and the
# policy the package ships trusts nobody.
service_runs() {
  local reply
  start_service
  serves_version "$version"
  cp "$package" "$root/var/tmp/zemlo-test/some.msi"
  reply=$(call updater.install '["/var/tmp/zemlo-test/some.msi"]')
  [ "$(json_member error.cls <<<"$reply")" = '"EPackageNotTrusted"' ] || fail "install: $reply"
  json_member error.dict.message <<<"$reply" | grep -q 'no trust policy' || fail "install: $reply"
  stop_service
  [ "$(owner_and_mode /var/log/zemlo)" = "root root 700" ] || fail "logs folder"
  ls "$root"/var/log/zemlo/zupdatersvc-*.log >/dev/null || fail "no service log"
  [ "$(owner_and_mode /var/lib/zemlo/updater)" = "root root 700" ] || fail "data folder"
}

# Linux has no msiexec.exe: with a publisher trusted, a job gets past the policy and fails
# saying why.
jobs_fail_without_an_installer() {
  local reply
  cp "$source_dir/scripts/make-signing-material.sh" "$root/var/tmp/zemlo-test/"
  in_root /var/tmp/zemlo-test/make-signing-material.sh /var/tmp/zemlo-test/signing >"$log" 2>&1 ||
    fail "no signing material: $(cat "$log")"
  in_root install -m 0644 /var/tmp/zemlo-test/signing/updater.ini /etc/zemlo/updater.ini
  start_service
  reply=$(call updater.install '["/var/tmp/zemlo-test/signing/signed.msi"]')
  stop_service
  [ "$(json_member error.cls <<<"$reply")" = '"EInstallationFailed"' ] || fail "install: $reply"
  json_member error.dict.message <<<"$reply" | grep -q 'Failed to start process: No such file' ||
    fail "install: $reply"
  json_member error.dict.logs <<<"$reply" | grep -q 'Package trusted' || fail "install: $reply"
}

# -INSTALL writes no unit beside the package's, but still does into a unit folder of one's own.
install_switch_refused() {
  if in_root zupdatersvc -INSTALL -SILENT >"$log" 2>&1; then fail "-INSTALL succeeded"; fi
  grep -q 'so -INSTALL writes no second unit' "$log" || fail "-INSTALL: $(cat "$log")"
  in_root test ! -e /etc/systemd/system/ZUpdaterSvc.service || fail "-INSTALL wrote a unit"
  in_root env ZEMLO_SYSTEMD_UNIT_DIR=/tmp/units zupdatersvc -INSTALL -SILENT >"$log" 2>&1 ||
    fail "-INSTALL into a folder of one's own: $(cat "$log")"
  in_root test -f /tmp/units/ZUpdaterSvc.service || fail "no unit in /tmp/units"
}

# The same version installed again: dpkg replaces the files and keeps the administrator's policy.
installs_the_same_version_again() {
  echo "; the administrator's line" >>"$root/etc/zemlo/updater.ini"
  dpkg_in_root -i "/var/tmp/zemlo-test/$(basename "$package")"
  [ "$(package_status)" = "install ok installed $version" ] || fail "status: $(package_status)"
  grep -q "^; the administrator's line$" "$root/etc/zemlo/updater.ini" ||
    fail "installing again replaced the administrator's policy"
  in_root test -x /usr/lib/zemlo/zupdatersvc || fail "the service program is gone"
  in_root test -L /etc/systemd/system/multi-user.target.wants/zupdatersvc.service ||
    fail "the unit is no longer enabled"
}

upgrades() {
  echo "; the administrator's line" >>"$root/etc/zemlo/updater.ini"
  dpkg_in_root --force-confold -i "/var/tmp/zemlo-test/$(basename "$newer")"
  [ "$(package_status)" = "install ok installed $newer_version" ] || fail "status: $(package_status)"
  grep -q "^; the administrator's line$" "$root/etc/zemlo/updater.ini" ||
    fail "the upgrade replaced the administrator's policy"
  start_service
  serves_version "$newer_version"
  stop_service
}

removes() {
  local path
  dpkg_in_root -r zemlo
  [ "$(package_status)" = "deinstall ok config-files $newer_version" ] ||
    fail "status: $(package_status)"
  for path in /usr/lib/zemlo /usr/bin/zlauncher /usr/sbin/zupdatersvc \
    /lib/systemd/system/zupdatersvc.service /usr/share/applications/zlauncher.desktop; do
    in_root test ! -e "$path" -a ! -L "$path" || fail "$path is still there"
  done
  in_root test -f /etc/zemlo/updater.ini || fail "the policy went with a remove"
}

purges() {
  local path
  dpkg_in_root -P zemlo
  if package_status; then fail "still known to dpkg: $(package_status)"; fi
  for path in /etc/zemlo /var/log/zemlo /var/lib/zemlo \
    /etc/systemd/system/multi-user.target.wants/zupdatersvc.service \
    /usr/share/mime/application/x-zemlo-system.xml; do
    in_root test ! -e "$path" -a ! -L "$path" || fail "$path is still there"
  done
  if in_root grep -q zemlo /usr/share/applications/mimeinfo.cache; then
    fail "the desktop's MIME cache still names the launcher"
  fi
}

# A system without /etc/systemd/system (a minimal root): the installation makes it to enable the
# unit.
installs_without_a_unit_folder() {
  rm -rf "$root/etc/systemd/system"
  dpkg_in_root -i "/var/tmp/zemlo-test/$(basename "$package")"
  [ "$(package_status)" = "install ok installed $version" ] || fail "status: $(package_status)"
  in_root test -L /etc/systemd/system/multi-user.target.wants/zupdatersvc.service ||
    fail "the unit is not enabled"
}

# An earlier "zupdatersvc -INSTALL" unit would run the service twice: the installation says so.
warns_of_an_earlier_unit() {
  printf '[Service]\nExecStart=/usr/sbin/zupdatersvc\n' >"$root/etc/systemd/system/ZUpdaterSvc.service"
  dpkg_in_root -i "/var/tmp/zemlo-test/$(basename "$package")"
  grep -q 'runs the updater service a second time' "$log" || fail "no word of it: $(cat "$log")"
}

make_root
check "overlay: the package installs" installs
check "overlay: its files, links, enabled unit, policy and manual pages" ships_its_files
check "overlay: .zsys files open with the launcher" opens_system_files
check "overlay: the launcher runs from /usr/bin with HOME, its UI module beside it" launcher_runs
check "overlay: the service runs as root in the system's folders, trusting nobody" service_runs
check "overlay: without an msiexec.exe a trusted job fails, saying why" jobs_fail_without_an_installer
check "overlay: -INSTALL writes no second unit" install_switch_refused
check "overlay: installing the same version again keeps the policy" installs_the_same_version_again
check "overlay: the upgrade to $newer_version keeps the administrator's policy" upgrades
check "overlay: remove takes the programs and keeps the policy" removes
check "overlay: purge leaves nothing" purges
check "overlay: installing without /etc/systemd/system makes it" installs_without_a_unit_folder
check "overlay: installing beside an earlier -INSTALL unit says so" warns_of_an_earlier_unit
