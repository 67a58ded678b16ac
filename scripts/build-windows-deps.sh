#!/usr/bin/env bash
# build-windows-deps.sh PREFIX
#
# Builds OpenSSL's libcrypto and libdeflate for Windows (x86_64, static)
# from Debian's source packages into PREFIX, with the mingw-w64 cross
# compiler. The sources are fetched with apt-get source; what is built
# stays in PREFIX, and a second run that finds it there does nothing.
set -euo pipefail
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cross=x86_64-w64-mingw32
work=$prefix/src
mkdir -p "$work"

fetch() {  # fetch SOURCE-PACKAGE: unpacks it in $work and prints its folder
  local package=$1 dir
  dir=$(find "$work" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  if [[ -z $dir ]]; then
    (cd "$work" && apt-get source -q "$package" >&2)
    dir=$(find "$work" -maxdepth 1 -type d -name "$package-*" | head -n 1)
  fi
  echo "$dir"
}

if [[ ! -f $prefix/lib64/libcrypto.a && ! -f $prefix/lib/libcrypto.a ]]; then
  src=$(fetch openssl)
  echo "build-windows-deps: building libcrypto from $(basename "$src")" >&2
  (
    cd "$src"
    ./Configure mingw64 no-shared no-module no-tests no-engine \
      --cross-compile-prefix=$cross- --prefix="$prefix" --libdir=lib \
      CC=gcc-posix CXX=g++-posix >/dev/null
    make -j "$jobs" build_libs >/dev/null
    make install_dev >/dev/null
  )
fi

if [[ ! -f $prefix/lib/libdeflate.a ]]; then
  src=$(fetch libdeflate)
  echo "build-windows-deps: building libdeflate from $(basename "$src")" >&2
  # For a Windows target its Makefile names the static library libdeflatestatic.lib.
  make -C "$src" -j "$jobs" CC=$cross-gcc-posix AR=$cross-ar libdeflatestatic.lib >/dev/null
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$src/libdeflate.h" "$prefix/include/"
  cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$src/libdeflate.h")
  printf 'prefix=%s\nName: libdeflate\nDescription: DEFLATE compression\nVersion: %s\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/libdeflate.pc"
fi
echo "build-windows-deps: libcrypto and libdeflate in $prefix" >&2
