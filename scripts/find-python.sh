#!/usr/bin/env bash
# Prints the path of a CPython 3.14 interpreter, obtaining one if needed.
#
# Order: $KORVANE_PYTHON, a python3.14 on PATH, the cached interpreter, and
# finally Debian sid's binary packages unpacked into the cache folder.  The
# unpacked prefix is patched to use its own glibc and loader, so it is not
# relocatable: a new cache folder means unpacking again.
set -euo pipefail

log() { printf 'find-python: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

is_314() { "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 14))' 2>/dev/null; }

if [ -n "${KORVANE_PYTHON:-}" ]; then
  is_314 "$KORVANE_PYTHON" || die "KORVANE_PYTHON=$KORVANE_PYTHON is not a working CPython 3.14"
  printf '%s\n' "$KORVANE_PYTHON"; exit 0
fi
if command -v python3.14 >/dev/null 2>&1 && is_314 "$(command -v python3.14)"; then
  command -v python3.14; exit 0
fi

cache=${XDG_CACHE_HOME:-$HOME/.cache}/korvane/python3.14
prefix=$cache/prefix
python=$prefix/usr/bin/python3.14
if [ -x "$python" ] && is_314 "$python"; then
  printf '%s\n' "$python"; exit 0
fi

[ "$(uname -m)" = x86_64 ] || die "only x86_64 machines can unpack Debian's amd64 interpreter"
command -v apt-get >/dev/null || die "apt-get is needed to obtain CPython 3.14"

# The machine's own Debian mirror, never a host written here.
mirror=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/debian.sources \
           | grep -v -i security | head -n 1 || true)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' /etc/apt/sources.list \
           | grep -v -i security | head -n 1 || true)
fi
[ -n "$mirror" ] || die "no Debian mirror found in the machine's apt configuration"

if ! command -v patchelf >/dev/null 2>&1; then
  log "installing patchelf"
  apt-get update -qq >&2 || die "apt-get update failed"
  apt-get install -y -qq patchelf >&2 || die "apt-get install patchelf failed"
fi

log "unpacking CPython 3.14 from Debian sid into $cache"
rm -rf "$cache"
mkdir -p "$cache/etc" "$cache/lists/partial" "$cache/apt-cache/archives/partial" "$cache/debs" "$prefix"
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s sid main\n' "$mirror" >"$cache/etc/sources.list"
: >"$cache/status"
apt_opts=(
  -o "Dir::Etc::sourcelist=$cache/etc/sources.list"
  -o "Dir::Etc::sourceparts=/dev/null"
  -o "Dir::State::Lists=$cache/lists"
  -o "Dir::Cache=$cache/apt-cache"
  -o "Dir::State::status=$cache/status"
  -o "APT::Architecture=amd64"
  -o "APT::Sandbox::User=root"
  # The mirror's frozen copy of sid carries an expired Release file.
  -o "Acquire::Check-Valid-Until=false"
)
apt-get "${apt_opts[@]}" update -qq >&2 || die "could not read sid's package lists from $mirror"

packages=(
  libc6 libgcc-s1 libssl3t64 openssl-provider-legacy libexpat1 libzstd1 zlib1g libbz2-1.0
  liblzma5 libffi8 libsqlite3-0 libuuid1 libtinfo6 libncursesw6 libreadline8t64 libdb5.3t64
  libpython3.14-minimal libpython3.14-stdlib libpython3.14 libpython3.14-dev
  python3.14-minimal python3.14 python3.14-dev python3.14-venv python3-pip-whl python3-setuptools-whl
)
(cd "$cache/debs" && apt-get "${apt_opts[@]}" download "${packages[@]}" >&2) \
  || die "apt-get download of sid's python3.14 packages failed"
for deb in "$cache"/debs/*.deb; do dpkg-deb -x "$deb" "$prefix"; done

libdir=$prefix/usr/lib/x86_64-linux-gnu
# rpath first, then the loader, in two calls: the other orders crash under patchelf 0.18.
patchelf --force-rpath --set-rpath "$libdir" "$python"
patchelf --set-interpreter "$libdir/ld-linux-x86-64.so.2" "$python"

# Debian's pyconfig.h is a multiarch wrapper that extensions cannot include here.
cp "$prefix/usr/include/x86_64-linux-gnu/python3.14/pyconfig.h" "$prefix/usr/include/python3.14/pyconfig.h"
# ensurepip must find the prefix's wheels, not the host's.
sed -i "s|/usr/share/python-wheels|$prefix/usr/share/python-wheels|g" "$prefix"/usr/lib/python3.14/_sysconfigdata__*.py
rm -f "$prefix/usr/lib/python3.14/sitecustomize.py"
rm -rf "$cache/debs" "$cache/apt-cache" "$cache/lists"

is_314 "$python" || die "the unpacked interpreter does not run"
printf '%s\n' "$python"
