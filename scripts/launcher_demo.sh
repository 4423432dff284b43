#!/usr/bin/env bash
# Sets up the machine, builds the optimised zlauncher and shows it at work on
# a sample client repository in a temporary folder, with sample clients that print how they
# were started.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zlauncher

demo=$(mktemp -d "${TMPDIR:-/tmp}/zlauncher-demo-XXXXXX")
trap 'rm -rf "$demo"' EXIT
repository="$demo/Zemlo Launcher"
export USERPROFILE="$demo/home"
unset DISPLAY WAYLAND_DISPLAY # no message boxes: messages go to standard error
mkdir -p "$repository" "$USERPROFILE"
cp build/release/launcher/zlauncher "$repository/"

# A client version: a folder with package.properties and "<name>.exe", here a script that writes
# its arguments to a file the demo shows (a started client's standard output is the null
# device) and stays alive past the launcher's 500 ms start check.
add_client() { # folder name version
  mkdir -p "$repository/$1"
  printf 'name=%s\nversion=%s\ndescription=Sample %s client\ncode=zemlo-%s\n' \
    "$2" "$3" "$2" "$2" >"$repository/$1/package.properties"
  cat >"$repository/$1/$2.exe" <<SCRIPT
#!/bin/sh
exec >>"$demo/started.txt"
echo "    $2 $3 started with \$# argument(s):"
for argument in "\$@"; do echo "      [\$argument]"; done
sleep 1
SCRIPT
  chmod +x "$repository/$1/$2.exe"
}
add_client tulo-1.2 tulo 1.2
add_client tulo-1.10 tulo 1.10
add_client zsysmgr-2.0 zsysmgr 2.0
add_client docs-3.1 docs 3.1

run() { # description, then the arguments
  echo
  echo "== $1"
  shift
  echo "\$ zlauncher${*:+$(printf ' %q' "$@")}"
  "$repository/zlauncher" "$@" 2>&1 # without a display, its messages go to standard error
  sleep 0.6                          # the client writes before the next run starts
  if [ -e "$demo/started.txt" ]; then cat "$demo/started.txt" && rm "$demo/started.txt"; fi
}

echo "Repository $repository: tulo 1.2 and 1.10, zsysmgr 2.0, docs 3.1"
run "No arguments: the newest tulo, no arguments"
cat >"$demo/archive.zsys" <<'ZSYS'
[server]
url=https://archive.example.com/zemlo
name=docs
mode=review
ZSYS
run "A system file names a new server and its client: remembered in servers.ini" "$demo/archive.zsys"
echo "    servers.ini now holds:"
sed 's/^/      /' "$USERPROFILE/Application Data/Zemlo/servers.ini"
run "The remembered server again, with a token that holds a blank" \
  --server https://archive.example.com/zemlo --authtoken "token with blank"
run "A server the launcher does not know: tulo serves it" --server https://new.example.com/
printf '[general]\ndefault=https://admin.example.com/\n[https://admin.example.com/]\nmeta_name=zsysmgr\n' \
  >>"$USERPROFILE/Application Data/Zemlo/servers.ini"
run "The default server's client is zsysmgr: started without arguments"
run "A system file that is not there: one message" --zsys "$demo/missing.zsys"
run "A command-line error: the reader's message and the launcher's" --sever https://x/
