#!/usr/bin/env bash
# install_test.sh BUILD_DIR
#
# Installs the build into a temporary prefix, checks that every installed
# file is there, and builds and runs a small program of another project
# against the installed library twice: through find_package(crxverify) and
# through `pkg-config --cflags --libs crxverify`.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

DESTDIR='' cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/plugseal bin/crxverify share/man/man1/plugseal.1 share/man/man1/crxverify.1 \
  share/bash-completion/completions/plugseal share/bash-completion/completions/crxverify \
  share/zsh/vendor-completions/_plugseal include/crxverify/crxverify.h \
  include/crxverify/result.h lib/cmake/crxverify/crxverifyConfig.cmake \
  lib/cmake/crxverify/crxverifyConfigVersion.cmake lib/pkgconfig/crxverify.pc \
  share/doc/plugseal/copyright share/doc/libcrxverify-dev/copyright; do
  [[ -f $prefix/$file ]] || { echo "not installed: $file" >&2; exit 1; }
done
# The programs go in stripped: no symbol table, no debug sections, and
# small, while the build tree keeps its debug information.
for program in plugseal crxverify; do
  installed=$prefix/bin/$program
  if readelf -S --wide "$installed" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
    echo "installed $program is not stripped" >&2
    exit 1
  fi
  size=$(stat -c %s "$installed")
  ((size < 4 * 1024 * 1024)) || { echo "installed $program has $size bytes" >&2; exit 1; }
done
# The licence is named wherever the library is found, and in the copyright
# files in Debian's machine-readable form.
for file in share/doc/plugseal/copyright share/doc/libcrxverify-dev/copyright; do
  grep -qx 'License: Apache-2.0' "$prefix/$file" || { echo "$file names no licence" >&2; exit 1; }
done
grep -q 'Apache-2.0' "$prefix/lib/pkgconfig/crxverify.pc"
grep -q 'Apache-2.0' "$prefix/lib/cmake/crxverify/crxverifyConfig.cmake"
if command -v groff >/dev/null; then
  for page in plugseal crxverify; do
    warnings=$(groff -man -Tutf8 -ww "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$page.1: $warnings" >&2; exit 1; }
  done
fi

"$prefix/bin/plugseal" keygen -out "$work/key.pem" 2>/dev/null
"$prefix/bin/plugseal" pack -dir "$here/../examples/hello-plugin" -key "$work/key.pem" \
  -out "$work/hello.crx" >/dev/null 2>&1

cmake -S "$here/consumer" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
"$work/by-cmake/consumer" "$work/hello.crx" | grep -q ' ok$'

# shellcheck disable=SC2046  # the flags are words
c++ -o "$work/by-pkg-config" "$here/consumer/main.cc" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs crxverify)
"$work/by-pkg-config" "$work/hello.crx" | grep -q ' ok$'
echo "install tree and both consumers: ok"
