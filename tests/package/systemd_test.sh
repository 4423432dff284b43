#!/usr/bin/env bash
# The Debian package under a real systemd: a container (systemd-nspawn) booted on an overlay of
# this machine's root. An installation stopped after unpacking starts no service; dpkg's recovery
# finishes it, and the unit starts and answers on 127.0.0.1:17001 inside the container; dpkg killed
# midway through installing the same version again recovers the same way; under the unit's sandbox an install job and an uninstall job work end to
# end (the msiexec.exe test double on the unit's PATH through a drop-in writes a system folder, a
# publisher's policy in /etc/zemlo); the upgrade restarts the service with the new programs; a
# remove stops it.
#
#   tests/package/systemd_test.sh PACKAGE NEWER_PACKAGE
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
enter_namespaces "$@"

take_packages "$@"
console=$test_dir/console.log
signing=$test_dir/signing
product="{5A1E0C2B-7F3D-4E21-9B8A-6C4D2E1F0A93}"
# Where the test double keeps the package it "installs": a system folder, which the unit's
# sandbox must leave writable for installers.
installed=/usr/local/share/zemlo-test-installed.msi

# The container's root: the packages, the msiexec.exe double and a drop-in that puts it on the
# unit's PATH. Service starts from package scripts are allowed (no policy-rc.d), and /run is the
# container's own; so is the host's /run in this mount namespace, where systemd-nspawn keeps its
# state.
make_root() {
  root=$(overlay_root "$test_dir/overlay")
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs "$root/run"
  rm -f "$root/usr/sbin/policy-rc.d"
  mkdir -p "$root/var/tmp/zemlo-test" "$root/usr/local/lib/zemlo-test" \
    "$root/etc/systemd/system/zupdatersvc.service.d"
  cp "$package" "$newer" "$root/var/tmp/zemlo-test/"
  cp "$source_dir/tests/updater/msiexec.exe" "$root/usr/local/lib/zemlo-test/"
  cat >"$root/etc/systemd/system/zupdatersvc.service.d/msiexec.conf" <<CONF
[Service]
Environment=PATH=/usr/local/lib/zemlo-test:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
Environment=ZEMLO_MSIEXEC_KEEP=$installed
CONF
  # A publisher: a CA, its signer, a package it signed and a policy trusting it (whose CaFile
  # names this folder, which the container sees at the same path).
  "$source_dir/scripts/make-signing-material.sh" "$signing" >"$log" 2>&1 ||
    fail "no signing material: $(cat "$log")"
}

# Starts the container in the background; the steps run in subshells, so it is started here.
start_container() {
  systemd-nspawn --boot --register=no --keep-unit --private-network --quiet \
    --bind-ro="$signing" -D "$root" >"$console" 2>&1 &
  nspawn_pid=$!
}

# The container's systemd, the only process of that name in this PID namespace.
container_pid() { pgrep -o -x systemd; }

boots() {
  wait_until container_pid || fail "the container did not start: $(tail -n 20 "$console")"
  wait_until system_up || fail "the container's systemd is not running: $(tail -n 20 "$console")"
}

system_up() {
  case $(inside systemctl is-system-running 2>/dev/null) in
    running | degraded) return 0 ;;
    *) return 1 ;;
  esac
}

# Runs a command in the container, with its PATH.
inside() {
  timeout 120 nsenter --target "$(container_pid)" --mount --uts --ipc --net --pid --root --wd \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

dpkg_inside() {
  if ! inside dpkg "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "dpkg $* failed"
  fi
}

call() { inside curl -s http://127.0.0.1:17001/rpc/ -d "$(rpc_body "$1" "$2")"; }
answers() { inside curl -sf http://127.0.0.1:17001/ >/dev/null; }
unit_state() { inside systemctl show -p "$1" --value zupdatersvc.service; }
service_journal() { inside journalctl -u zupdatersvc.service --no-pager -n 30 2>&1 || true; }

serves_version() {
  local reply
  wait_until answers || fail "no answer on 127.0.0.1:17001: $(service_journal)"
  reply=$(call serverinfo.get '[]')
  [ "$(json_member result.meta.version <<<"$reply")" = "\"$1\"" ] || fail "serverinfo: $reply"
}

package_status() { inside dpkg-query -W -f='${Status} ${Version}' zemlo 2>/dev/null; }

installed_and_serving() {
  [ "$(package_status)" = "install ok installed $version" ] || fail "status: $(package_status)"
  [ "$(inside systemctl is-enabled zupdatersvc.service)" = enabled ] || fail "not enabled"
  [ "$(unit_state ActiveState)" = active ] || fail "not active: $(service_journal)"
  serves_version "$version"
}

# An installation cut off once its files are unpacked, the state a dpkg killed then leaves: no
# service runs half installed, and dpkg's own recovery finishes the installation, which starts it.
interrupted_install_recovers() {
  dpkg_inside --unpack "/var/tmp/zemlo-test/$(basename "$package")"
  [ "$(package_status)" = "install ok unpacked $version" ] || fail "status: $(package_status)"
  [ "$(unit_state ActiveState)" = inactive ] || fail "$(unit_state ActiveState) while unpacked"
  if answers; then fail "a service answers before the package is configured"; fi
  dpkg_inside --configure -a
  installed_and_serving
}

# dpkg killed at an arbitrary point of installing the same version again: whatever it had done,
# its recovery and one more installation leave the service installed and answering.
killed_reinstall_recovers() {
  local deb
  deb=/var/tmp/zemlo-test/$(basename "$package")
  inside sh -c "dpkg -i $deb >/dev/null 2>&1 & sleep 0.5; kill -KILL \$!; wait" || true
  echo "  dpkg was killed with the package in the state \"$(package_status)\""
  dpkg_inside --configure -a
  dpkg_inside -i "$deb"
  installed_and_serving
}

# The job's reply: "result" true, and the job's log with the installer's line.
job_succeeded() {
  local reply=$1 what=$2
  [ "$(json_member result.result <<<"$reply")" = true ] || fail "$what: $reply"
  json_member result.logs <<<"$reply" | grep -q "$what completed successfully" ||
    fail "$what: the job log lacks the installer's lines: $reply"
}

# The service runs sandboxed: no new privileges, a system call filter, fewer capabilities.
sandboxed() {
  local status
  status=$(inside cat "/proc/$(unit_state MainPID)/status")
  grep -qx $'NoNewPrivs:\t1' <<<"$status" || fail "new privileges allowed"
  grep -qx $'Seccomp:\t2' <<<"$status" || fail "no system call filter"
  [ "$(grep '^CapBnd:' <<<"$status")" != "$(inside grep '^CapBnd:' /proc/1/status)" ] ||
    fail "the capabilities are systemd's own"
}

jobs_work_in_the_sandbox() {
  local reply
  sandboxed
  inside install -o root -g root -m 0644 "$signing/updater.ini" /etc/zemlo/updater.ini
  [ "$(inside stat -c '%U %a' /etc/zemlo)" = "root 755" ] || fail "/etc/zemlo is not root's 0755"
  reply=$(call updater.install "[\"$signing/signed.msi\"]")
  job_succeeded "$reply" Installation
  inside cmp -s "$signing/signed.msi" "$installed" || fail "the installer could not write $installed"
  reply=$(call updater.install "[\"$signing/unlisted.msi\"]")
  [ "$(json_member error.cls <<<"$reply")" = '"EPackageNotTrusted"' ] || fail "unlisted: $reply"
  reply=$(call updater.uninstall "[\"$product\"]")
  job_succeeded "$reply" Removal
  [ "$(inside stat -c '%U %a' /var/log/zemlo /var/lib/zemlo/updater)" = "root 700
root 700" ] || fail "the service's folders are not root's own"
}

restarts_on_upgrade() {
  local before
  before=$(unit_state MainPID)
  dpkg_inside --force-confold -i "/var/tmp/zemlo-test/$(basename "$newer")"
  [ "$(unit_state ActiveState)" = active ] || fail "not active after the upgrade: $(service_journal)"
  [ "$(unit_state MainPID)" != "$before" ] || fail "not restarted (main process $before)"
  serves_version "$newer_version"
  inside cmp -s "$signing/updater.ini" /etc/zemlo/updater.ini || fail "the policy was replaced"
}

stops_on_remove() {
  dpkg_inside -r zemlo
  [ "$(unit_state ActiveState)" = inactive ] || fail "still $(unit_state ActiveState)"
  if answers; then fail "still answering after the remove"; fi
}

powers_off() {
  inside systemctl poweroff >/dev/null 2>&1 || true
  wait_tries=600 wait_until test ! -d "/proc/$nspawn_pid" || fail "the container did not stop"
}

make_root
start_container
check "systemd: the container boots" boots
check "systemd: an install stopped after unpacking starts nothing until dpkg finishes it" \
  interrupted_install_recovers
check "systemd: dpkg killed while installing the same version again recovers" \
  killed_reinstall_recovers
check "systemd: install and uninstall jobs work under the unit's sandbox" jobs_work_in_the_sandbox
check "systemd: the upgrade to $newer_version restarts the service" restarts_on_upgrade
check "systemd: remove stops the service" stops_on_remove
check "systemd: the container powers off" powers_off
wait "$nspawn_pid" || true
