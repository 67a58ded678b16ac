#!/usr/bin/env bash
# bootstrap_test.sh: scripts/bootstrap.sh on a system without apt. With
# every dependency present it lets the build go on (status 0, nothing
# printed); with one missing it names it and fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A PATH that holds only the commands named (those that exist here): what
# the script and the checks run, and no apt or dpkg.
path_with() {  # path_with NAME...; prints the new PATH
  local bin=$work/bin-$RANDOM name
  mkdir "$bin"
  for name in "$@"; do
    if command -v "$name" >/dev/null; then ln -s "$(command -v "$name")" "$bin/$name"; fi
  done
  echo "$bin"
}

tools=(bash env mktemp rm cmake make pkg-config c++ g++ as ld python3)
output=$(PATH=$(path_with "${tools[@]}" unzip) "$here/../scripts/bootstrap.sh" 2>&1) || {
  echo "bootstrap failed with every dependency present: $output" >&2
  exit 1
}
[[ -z $output ]] || { echo "unexpected output: $output" >&2; exit 1; }

if output=$(PATH=$(path_with "${tools[@]}") "$here/../scripts/bootstrap.sh" 2>&1); then
  echo "bootstrap passed without unzip" >&2
  exit 1
fi
[[ $output == *"  - unzip"* ]] || { echo "unzip not named: $output" >&2; exit 1; }
# The npm profile wants Node.js and npm, wherever they come from.
if output=$(PATH=$(path_with "${tools[@]}" unzip) "$here/../scripts/bootstrap.sh" npm 2>&1); then
  echo "bootstrap npm passed without node" >&2
  exit 1
fi
[[ $output == *"  - Node.js 18 or later (nodejs)"* && $output == *"  - npm"* ]] ||
  { echo "node and npm not named: $output" >&2; exit 1; }
if command -v node >/dev/null && command -v npm >/dev/null; then
  output=$(PATH=$(path_with "${tools[@]}" unzip node npm) "$here/../scripts/bootstrap.sh" npm 2>&1) ||
    { echo "bootstrap npm failed with node and npm present: $output" >&2; exit 1; }
fi
echo "bootstrap without apt: ok"
