#!/usr/bin/env bash
# Makes sure that what building and testing need is there.
#
# With apt (Debian, Ubuntu) it installs the missing packages, and nothing
# when they are all present; `apt-get update` runs at most once, and only
# when something is missing. Without apt it installs nothing: it checks what
# is present, names what is missing by its usual package names and fails,
# or lets the build go on when everything is there.
#
#   scripts/bootstrap.sh            build and test
#   scripts/bootstrap.sh bench      also what the benchmarks need
#   scripts/bootstrap.sh fuzz       also what the fuzz targets need
#   scripts/bootstrap.sh package    also what `make package` needs
#   scripts/bootstrap.sh windows    also the mingw-w64 cross compiler, wine
#                                   and Debian's source packages (apt only)
#   scripts/bootstrap.sh npm        also Node.js and npm, unless the machine
#                                   has them (from Debian or elsewhere)
set -euo pipefail

profiles=("$@")
for profile in "${profiles[@]}"; do
  case "$profile" in
    bench | fuzz | package | windows | npm) ;;
    *) echo "bootstrap: unknown profile: $profile" >&2; exit 2 ;;
  esac
done

# ---- With apt: install what is missing ----

debian_packages() {
  local packages=(cmake make g++ pkg-config libssl-dev libdeflate-dev liburing-dev zlib1g-dev libgtest-dev openssl
    unzip python3 strace)
  for profile in "${profiles[@]}"; do
    case "$profile" in
      bench) packages+=(time) ;;
      fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
      package) packages+=(dpkg-dev file) ;;
      windows) packages+=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev perl googletest) ;;
      # A Node.js installed otherwise (with its own npm) is taken as it is.
      npm) command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
    esac
  done
  echo "${packages[@]}"
}

# The Windows build takes OpenSSL and libdeflate from Debian's source
# packages, which apt fetches only with deb-src entries.
enable_source_packages() {
  apt-get source --print-uris libdeflate >/dev/null 2>&1 && return 0
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "bootstrap: adding deb-src entries for $suite" >&2
  local as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$suite" "$suite" | "${as_root[@]}" tee /etc/apt/sources.list.d/plugseal-sources.sources >/dev/null
  "${as_root[@]}" apt-get update -q
}

install_with_apt() {
  local missing=() pkg status
  for pkg in $(debian_packages); do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "bootstrap: installing ${missing[*]}" >&2
  local as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || {
      echo "bootstrap: need root (or sudo) to install ${missing[*]}" >&2
      exit 1
    }
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# ---- Without apt: check what is present ----

absent=()

need_command() {  # need_command COMMAND DESCRIPTION
  command -v "$1" >/dev/null || absent+=("$2")
}

# True when the C++ compiler builds (and links, with the extra arguments)
# a program made of `code`.
compiles() {  # compiles CODE [LINK ARGS...]
  local code=$1 dir
  shift
  dir=$(mktemp -d)
  printf '%s\n' "$code" >"$dir/probe.cc"
  "${CXX:-c++}" -std=c++23 "$dir/probe.cc" -o "$dir/probe" "$@" >/dev/null 2>&1
  local status=$?
  rm -rf "$dir"
  return $status
}

need_library() {  # need_library DESCRIPTION PKG-CONFIG ARGS...
  local description=$1
  shift
  command -v pkg-config >/dev/null && pkg-config "$@" 2>/dev/null || absent+=("$description")
}

check_without_apt() {
  need_command cmake "cmake 3.25 or later"
  need_command make "make"
  need_command pkg-config "pkg-config (pkgconf)"
  need_command unzip "unzip"
  need_command python3 "python3"
  if ! compiles '#include <expected>
int main() { return std::expected<int, int>(0).value(); }'; then
    absent+=("a C++23 compiler as \$CXX or c++ (g++ 12 or later)")
  fi
  need_library "OpenSSL 3 headers and libcrypto (libssl-dev, openssl-devel)" \
    --atleast-version=3.0 libcrypto
  need_library "libdeflate (libdeflate-dev, libdeflate-devel)" --exists libdeflate
  if [[ "$OSTYPE" == linux* ]]; then
    need_library "liburing (liburing-dev, liburing-devel)" --exists liburing
  fi
  need_library "zlib (zlib1g-dev, zlib-devel)" --exists zlib
  if ! compiles '#include <gtest/gtest.h>
int main() { return 0; }' -lgtest -pthread; then
    absent+=("GoogleTest (libgtest-dev, gtest-devel)")
  fi
  for profile in "${profiles[@]}"; do
    case "$profile" in
      bench) [[ -x /usr/bin/time ]] || absent+=("GNU time at /usr/bin/time") ;;
      fuzz) need_command clang++-19 "clang 19 with its runtime (clang-19, libclang-rt-19-dev)" ;;
      package) need_command dpkg-shlibdeps "dpkg-shlibdeps (dpkg-dev): .deb packages need Debian's tools" ;;
      windows) absent+=("apt: the Windows build takes its libraries from Debian's source packages") ;;
      npm)
        need_command node "Node.js 18 or later (nodejs)"
        need_command npm "npm"
        ;;
    esac
  done
  [[ ${#absent[@]} -eq 0 ]] && return 0
  echo "bootstrap: no apt-get here to install packages, and these are missing:" >&2
  printf '  - %s\n' "${absent[@]}" >&2
  exit 1
}

if command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; then
  install_with_apt
  if [[ " ${profiles[*]} " == *" windows "* ]]; then enable_source_packages; fi
else
  check_without_apt
fi
