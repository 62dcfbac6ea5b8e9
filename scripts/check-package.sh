#!/usr/bin/env bash
# Builds the Debian package and checks it: the unit's syntax and sandbox
# exposure, lintian, and (as root) that it installs, that the installed node
# starts and prints its start-up lines, that removing it leaves nothing
# behind, that purging it forgets it and its state, and that a purge also
# takes away the link an administrator's `systemctl enable` made. Exits
# non-zero on the first check that fails.
#
# Usage: scripts/check-package.sh [PACKAGE.deb]   (builds one when none is given)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
unit=kestruned.service
# The exposure the unit reaches, in tenths (systemd-analyze's threshold scale):
# a change that loosens the sandbox fails here.
max_exposure=11
# Lines the node writes once its services are up; the last one ends start-up.
startup_lines=(
  "   KESTRUNE NETWORK - MAINNET v1.0.0            "
  "[P2P] Listening on port 3018"
  "[RPC] JSON-RPC Interface active on port 8545"
  "[MAINNET] Genesis Hash: 8a94096591100b62..."
  "[SYSTEM] Network is LIVE. Waiting for peers..."
)

deb=${1:-$("$root/scripts/build-deb.sh")}
[ -f "$deb" ] || { echo "no package at $deb" >&2; exit 1; }
"$root/scripts/install-deps.sh" package

work=$(mktemp -d)
node_pid=
we_installed=no
state=/var/lib/kestruned
private_root=/var/lib/private
private_state=$private_root/kestruned
made_state=no
made_private_root=no
cleanup() {
  if [ -n "$node_pid" ]; then kill "$node_pid" 2>/dev/null || true; fi
  if [ "$we_installed" = yes ]; then dpkg -P kestruned >/dev/null 2>&1 || true; fi
  if [ "$made_state" = yes ]; then rm -rf "$state" "$private_state"; fi
  if [ "$made_private_root" = yes ]; then rmdir "$private_root" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "=== package $deb ==="
dpkg-deb -x "$deb" "$work/content"
packaged_unit=$work/content/usr/lib/systemd/system/$unit
[ -f "$packaged_unit" ] || fail "the package holds no usr/lib/systemd/system/$unit"

echo "=== systemd-analyze security (at most $max_exposure tenths) ==="
# Only the settings that still count, and the total.
systemd-analyze security --offline=true --threshold="$max_exposure" --no-pager "$packaged_unit" |
  awk '$NF ~ /^[0-9]+\.[0-9]+$/ || /Overall exposure/' ||
  fail "the unit's exposure is above $max_exposure tenths"

echo "=== lintian ==="
lintian --fail-on error "$deb" 2>/dev/null || fail "lintian reports an error"

# files_under: every path below the directories the package installs into, sorted.
files_under() {
  find /usr/ /lib/ /etc/ -xdev 2>/dev/null | sort
}

# changes BEFORE AFTER: paths that vanished between the two lists, and those
# that appeared and belong to no package (a package that someone else
# installs meanwhile, on a shared machine, is not this package's doing).
changes() {
  comm -23 "$1" "$2" | sed 's/^/gone: /'
  comm -13 "$1" "$2" | while read -r path; do
    dpkg -S "$path" >/dev/null 2>&1 || echo "left: $path"
  done
}

# verify_unit: systemd-analyze verify also checks that ExecStart= names an
# executable, so it runs once the node is installed. It only warns about
# what it ignores (an unknown or misspelt setting), so any word from it fails.
verify_unit() {
  echo "=== systemd-analyze verify ==="
  local said
  said=$(systemd-analyze verify "$packaged_unit" 2>&1) || fail "systemd-analyze verify rejects the unit:"$'\n'"$said"
  [ -z "$said" ] || fail "systemd-analyze verify warns about the unit:"$'\n'"$said"
}

# The installed node's start-up, in a network namespace of its own (its ports
# collide with nothing) and a scratch working directory.
check_startup() {
  echo "=== /usr/bin/kestruned starts ==="
  mkdir "$work/run"
  (cd "$work/run" && exec unshare -n sh -c 'ip link set lo up && exec /usr/bin/kestruned') >"$work/out" 2>&1 &
  node_pid=$!
  local waited=0
  until grep -qxF "${startup_lines[-1]}" "$work/out"; do
    kill -0 "$node_pid" 2>/dev/null || { cat "$work/out" >&2; fail "the node exited during start-up"; }
    [ $waited -lt 300 ] || { cat "$work/out" >&2; fail "no start-up lines within 30 s"; }
    sleep 0.1
    waited=$((waited + 1))
  done
  kill "$node_pid"
  wait "$node_pid" 2>/dev/null || true
  node_pid=
  cat "$work/out"
  for line in "${startup_lines[@]}"; do
    grep -qxF "$line" "$work/out" || fail "start-up line missing: '$line'"
  done
}

status=$(dpkg-query -W -f='${db:Status-Status}' kestruned 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != not-installed ]; then
  echo "kestruned is already installed here ($status): the install and removal checks are skipped, so as not to disturb it"
  verify_unit
  exit 0
fi
[ "$(id -u)" -eq 0 ] || fail "the install and removal checks need root (dpkg -i)"
# A node installed by hand where the package puts its files would be
# overwritten, then deleted by the removal.
while read -r path; do
  [ -d "/$path" ] || [ ! -e "/$path" ] || fail "/$path exists but belongs to no kestruned package; not installing over it"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||')

echo "=== dpkg -i ==="
files_under >"$work/before"
we_installed=yes
dpkg -i "$deb"
dpkg -L kestruned
dpkg -L kestruned | grep -qx /usr/bin/kestruned || fail "dpkg -L lists no /usr/bin/kestruned"
verify_unit
check_startup

echo "=== dpkg -r ==="
dpkg -r kestruned
files_under >"$work/after"
left=$(changes "$work/before" "$work/after")
[ -z "$left" ] || fail "the removal left these changes behind:"$'\n'"$left"
# dpkg keeps the record of a removed package whose postrm has a purge step.
status=$(dpkg-query -W -f='${db:Status-Status}' kestruned)
[ "$status" = config-files ] || fail "dpkg reports kestruned as '$status' after its removal, not config-files"
echo "no file is left; dpkg keeps the package's record ($status) until the purge"

# Removal keeps the node's state, purge deletes it. Where systemd keeps it
# for a DynamicUser= service (a private folder and a link to it) is made
# here, when nothing is there, to see the purge take both away.
echo "=== dpkg -P ==="
if [ ! -e "$state" ] && [ ! -L "$state" ] && [ ! -e "$private_state" ]; then
  if [ ! -d "$private_root" ]; then
    mkdir -m 0700 "$private_root"
    made_private_root=yes
  fi
  mkdir -p "$private_state/mainnet_data"
  touch "$private_state/mainnet_data/nullifiers.db"
  ln -s private/kestruned "$state"
  made_state=yes
fi
dpkg -P kestruned
we_installed=no
if dpkg -s kestruned >/dev/null 2>&1; then fail "dpkg -s still knows kestruned after the purge"; fi
if [ "$made_state" = yes ] && { [ -e "$state" ] || [ -L "$state" ] || [ -e "$private_state" ]; }; then
  fail "the purge left the node's state in $state or $private_state"
fi

# An administrator's `systemctl enable` makes a link that no package owns.
# deb-systemd-helper's record of the links the unit's [Install] section
# makes lets the purge take it away; a removal keeps it.
echo "=== dpkg -i, systemctl enable, dpkg -r, dpkg -P ==="
enable_link=/etc/systemd/system/multi-user.target.wants/$unit
helper_state=/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also
[ ! -L "$enable_link" ] || fail "$enable_link exists before the package is installed"
files_under >"$work/before"
we_installed=yes
dpkg -i "$deb" >/dev/null
echo "deb-systemd-helper's record, $helper_state:"
cat "$helper_state" || fail "deb-systemd-helper keeps no record of $unit"
grep -qxF "$enable_link" "$helper_state" || fail "deb-systemd-helper's record lacks $enable_link"
systemctl enable "$unit"
[ -L "$enable_link" ] || fail "systemctl enable made no $enable_link"
dpkg -r kestruned >/dev/null
[ -L "$enable_link" ] || fail "the removal took away the administrator's $enable_link"
echo "after dpkg -r: $(ls -l "$enable_link" | sed 's/.* \(\/etc\/\)/\1/')"
dpkg -P kestruned >/dev/null
we_installed=no
[ ! -L "$enable_link" ] || fail "the purge left $enable_link"
[ ! -e "$helper_state" ] || fail "the purge left $helper_state"
files_under >"$work/after"
left=$(changes "$work/before" "$work/after")
[ -z "$left" ] || fail "install, enable and purge left these changes behind:"$'\n'"$left"
echo "after dpkg -P: no $enable_link, no $helper_state"
echo "The package installs, starts, removes and purges cleanly."
