#!/usr/bin/env bash
# Builds a static libcrypto for 64-bit Windows from Debian's own OpenSSL
# source package, once, into a cache outside the tree, and prints the cache's
# path on its last line. A second run finds the cache and builds nothing.
#
# The source comes through apt (a deb-src entry for the configured archive,
# checked against the archive keyring); nothing is downloaded from elsewhere.
# Two runs at once take turns on a lock, so the second reuses the first's
# build.
set -euo pipefail

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/kestruned"
prefix="$cache_root/openssl-mingw64"
jobs="${KESTRUNE_OPENSSL_JOBS:-3}"

cache_ready() {
  [ -f "$prefix/include/openssl/evp.h" ] &&
    { [ -f "$prefix/lib64/libcrypto.a" ] || [ -f "$prefix/lib/libcrypto.a" ]; }
}

mkdir -p "$cache_root"
exec 9>"$cache_root/openssl-mingw64.lock"
flock 9
if cache_ready; then
  echo "$prefix"
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# A deb-src entry of our own beside the system's deb822 sources, for the same
# archives and suites, so apt can hand out the source package it vouches for.
deb_src=/etc/apt/sources.list.d/kestruned-deb-src.sources
system_sources=/etc/apt/sources.list.d/debian.sources
if ! apt-get source --print-uris -qq openssl >/dev/null 2>&1; then
  if [ ! -f "$system_sources" ]; then
    echo "no $system_sources to take the archive's address from; add a deb-src line for it" >&2
    exit 1
  fi
  awk '
    /^Types:/ { next }
    /^Signed-By:/ { next }
    /^[[:space:]]*$/ { if (stanza != "") print stanza; stanza = ""; next }
    /^#/ { next }
    { stanza = (stanza == "" ? "Types: deb-src\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" : stanza) $0 "\n" }
    END { if (stanza != "") printf "%s", stanza }
  ' "$system_sources" | "${as_root[@]}" tee "$deb_src" >/dev/null
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
fi

work=$(mktemp -d "$cache_root/openssl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# apt-get source needs no root: it fetches into and unpacks in this folder.
# The newest version the index names may not be on the mirror yet, so each
# listed version is tried, newest first.
versions=$(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -rV)
for version in $versions; do
  if apt-get source -q "openssl=$version" >/dev/null 2>&1; then
    break
  fi
  rm -rf ./*
done
source_dir=$(find . -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
if [ -z "$source_dir" ]; then
  echo "apt-get source could fetch none of the openssl versions: $versions" >&2
  exit 1
fi
cd "$source_dir"
staging="$prefix.staging"
rm -rf "$staging"
./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
  no-shared no-tests no-module no-engine --prefix="$staging" --libdir=lib >/dev/null
# The library reads its configuration file from the folder compiled in; the
# build path would name a folder any Windows user may create, so it names
# the one only administrators may write instead.
windows_dirs=(
  OPENSSLDIR="C:/Program Files/Common Files/SSL"
  ENGINESDIR="C:/Program Files/Common Files/SSL/engines"
  MODULESDIR="C:/Program Files/Common Files/SSL/modules"
)
# The build's warnings are OpenSSL's own; they are shown only if it fails.
log="$work/build.log"
if ! { make -s -j "$jobs" build_libs "${windows_dirs[@]}" && make -s install_dev "${windows_dirs[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "the OpenSSL build for Windows failed" >&2
  exit 1
fi
rm -rf "$prefix"
mv "$staging" "$prefix"
cache_ready
echo "$prefix"
