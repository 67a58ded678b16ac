#!/usr/bin/env bash
# build-windows-deps.sh LINK
#
# Builds OpenSSL's libcrypto, libdeflate and zlib for Windows (x86_64,
# static) from Debian's source packages with the mingw-w64 cross compiler,
# and makes LINK a symbolic link to them. They are built once per version:
# into a folder of the cache,
# ${XDG_CACHE_HOME:-~/.cache}/plugseal/windows-deps/KEY, where KEY names the
# source packages' versions and ends in a hash of their .dsc files, of the
# cross compiler's version and of this script, so that every clone that
# asks for the same finds it there.
#
# A build goes to a temporary folder beside the cache's folders and is
# renamed into place only once complete, so that an interrupted build never
# looks finished. A lock per KEY keeps two runs from building the same at
# once; the second waits and takes what the first built.
set -euo pipefail
link=$1
cross=x86_64-w64-mingw32
jobs=$(nproc 2>/dev/null || echo 2)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/plugseal/windows-deps
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

# The .dsc line that `apt-get source PACKAGE` would fetch: its file name
# (which holds the version), size and SHA-256.
dsc_of() {
  apt-get source --print-uris -q "$1" 2>/dev/null |
    grep -oE "[^ ']+\.dsc [0-9]+ SHA256:[0-9a-f]+" | head -n 1
}

# "openssl_3.0.20-1~deb12u2.dsc 2539 SHA256:…" -> "3.0.20-1~deb12u2"
version_of() {
  local name=${1%%.dsc *}
  echo "${name#*_}"
}

openssl_dsc=$(dsc_of openssl)
libdeflate_dsc=$(dsc_of libdeflate)
zlib_dsc=$(dsc_of zlib)
if [[ -z $openssl_dsc || -z $libdeflate_dsc || -z $zlib_dsc ]]; then
  echo "build-windows-deps: apt-get source knows no openssl, libdeflate or zlib;" \
    "scripts/bootstrap.sh windows adds Debian's source packages" >&2
  exit 1
fi
hash=$({
  echo "$openssl_dsc"
  echo "$libdeflate_dsc"
  echo "$zlib_dsc"
  "$cross-gcc-posix" -v 2>&1 | tail -n 1
  cat "$script"
} | sha256sum | cut -c 1-12)
key=openssl-$(version_of "$openssl_dsc")_libdeflate-$(version_of "$libdeflate_dsc")
key+=_zlib-$(version_of "$zlib_dsc")_$hash
entry=$cache/$key

# Unpacks a source package in the current folder and prints its folder.
fetch() {  # fetch SOURCE-PACKAGE
  apt-get source -q "$1" >&2
  find . -maxdepth 1 -type d -name "$1-*" | head -n 1
}

# Builds the three into the staging folder `stage`, for use from `entry`.
build_into() {  # build_into STAGE
  local stage=$1 src version
  mkdir -p "$stage/work"
  cd "$stage/work"
  src=$(fetch openssl)
  echo "build-windows-deps: building libcrypto from ${src#./}" >&2
  # OpenSSL keeps the prefix it was configured with (in its .pc files);
  # it is installed into the staging folder as if the prefix were the root.
  (
    cd "$src"
    ./Configure mingw64 no-shared no-module no-tests no-engine \
      --cross-compile-prefix=$cross- --prefix="$entry" --libdir=lib \
      CC=gcc-posix CXX=g++-posix >/dev/null
    make -j "$jobs" build_libs >/dev/null
    make install_dev DESTDIR="$stage/root" >/dev/null
  )
  local prefix=$stage/root$entry
  src=$(fetch libdeflate)
  echo "build-windows-deps: building libdeflate from ${src#./}" >&2
  # For a Windows target its Makefile names the static library libdeflatestatic.lib.
  make -C "$src" -j "$jobs" CC=$cross-gcc-posix AR=$cross-ar libdeflatestatic.lib >/dev/null
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$src/libdeflate.h" "$prefix/include/"
  cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$src/libdeflate.h")
  printf 'prefix=${pcfiledir}/../..\nName: libdeflate\nDescription: DEFLATE compression\nVersion: %s\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
    "$version" >"$prefix/lib/pkgconfig/libdeflate.pc"

  src=$(fetch zlib)
  echo "build-windows-deps: building zlib from ${src#./}" >&2
  (
    cd "$src"
    CHOST=$cross CC=$cross-gcc-posix AR=$cross-ar RANLIB=$cross-ranlib ./configure --static >/dev/null
    make -j "$jobs" libz.a >/dev/null
  )
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  cp "$src/libz.a" "$prefix/lib/"
}

mkdir -p "$cache"
exec 9>"$cache/.lock-$key"
flock 9
if [[ ! -d $entry ]]; then
  # Under the lock, a staging folder of this key is what an interrupted run left.
  rm -rf "$cache/.build-$key".*
  stage=$(mktemp -d "$cache/.build-$key.XXXXXX")
  trap 'rm -rf "$stage"' EXIT
  (build_into "$stage")
  mv -T "$stage/root$entry" "$entry"
fi

# A folder here is what the layout before the cache kept in the clone.
if [[ -d $link && ! -L $link ]]; then rm -rf "$link"; fi
mkdir -p "$(dirname "$link")"
ln -sfn "$entry" "$link"
echo "build-windows-deps: libcrypto, libdeflate and zlib in $entry" >&2
