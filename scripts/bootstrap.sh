#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and nothing
# when they are all present. `apt-get update` runs at most once, and only
# when something is missing.
#
#   scripts/bootstrap.sh          build and test packages
#   scripts/bootstrap.sh bench    also what the benchmarks need
#   scripts/bootstrap.sh fuzz     also what the fuzz targets need
set -euo pipefail

packages=(cmake make g++ pkg-config libssl-dev libdeflate-dev libgtest-dev openssl unzip python3)
for profile in "$@"; do
  case "$profile" in
    bench) packages+=(zlib1g-dev time) ;;
    fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
    *) echo "bootstrap: unknown profile: $profile" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "bootstrap: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
