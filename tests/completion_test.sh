#!/usr/bin/env bash
# completion_test.sh: the bash completion of plugseal and crxverify, called
# the way bash calls it: COMP_WORDS split at the characters of
# COMP_WORDBREAKS (so "-dir=s" is the three words "-dir", "=", "s"),
# COMP_CWORD the word under the cursor. The zsh files are checked for
# syntax where zsh is installed; nothing installs it for this test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../completion/plugseal.bash
source "$here/../completion/plugseal.bash"
# shellcheck source=../completion/crxverify.bash
source "$here/../completion/crxverify.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir srcdir sub
touch a.crx key.pem notes.txt

failed=0
# Completes the last of the words given and compares the answers, sorted
# and joined by blanks, with `expected`.
check() {  # check EXPECTED PROGRAM WORD...
  local expected=$1 got
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_$1" || true  # the status says nothing to bash
  got=$( ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $got != "$expected" ]]; then
    echo "completion of [$*]: got [$got], expected [$expected]" >&2
    failed=1
  fi
}

pack_options='-codebase -dir -exclude -exclude-from -h -key -out -previous -publisher-pem'
pack_options+=' -set-version -strict -update-xml -zip-out'
check '--help --version help id keygen pack version' plugseal ''
check "$pack_options" plugseal pack -
check "-${pack_options// -/ --}" plugseal pack --
check '-h' plugseal keygen -out k.pem -
check '-key' plugseal pack -dir srcdir -k
check '-h -key' plugseal id -
check 'a.crx key.pem notes.txt srcdir sub' plugseal id -key ''
# Options already given, in any spelling, are not offered again.
check '--codebase --exclude --exclude-from --h --previous --publisher-pem --set-version --strict'\
' --update-xml --zip-out' plugseal pack --dir = srcdir -key = k.pem --out x.crx --
# -exclude and -exclude-from may be repeated; -strict takes no value.
check '-codebase -exclude -exclude-from -h -key -previous -publisher-pem -set-version -update-xml'\
' -zip-out' plugseal pack -dir srcdir -out=o.crx -exclude '*.map' -exclude-from=ignore -strict -
# A value that begins with "-" is not an option.
check '-codebase -dir -exclude -exclude-from -h -key -previous -publisher-pem -set-version'\
' -strict -update-xml -zip-out' plugseal pack -out -dir -
# Values: folders for -dir, files for the file options, nothing for a URL.
check 'srcdir sub' plugseal pack -dir ''
check 'srcdir sub' plugseal pack -dir = ''
check 'srcdir sub' plugseal pack --dir = s
check 'srcdir' plugseal pack -key k.pem --dir = sr
check 'key.pem' plugseal pack -out = k
check 'a.crx key.pem notes.txt srcdir sub' plugseal pack --key ''
check '' plugseal pack -codebase = ''
check '' plugseal pack -exclude ''
check '' plugseal pack --set-version = ''
check 'key.pem' plugseal pack --exclude-from = k
check 'a.crx' plugseal pack -previous a
check '-publisher-pem' plugseal pack -dir srcdir --previous=a.crx -p
check '' plugseal pack -codebase h
check '' plugseal pack notes
# Where "=" does not split words, the answer keeps the option in front.
COMP_WORDBREAKS=$' \t\n"'"'"'><;|&('
check '-dir=srcdir -dir=sub' plugseal pack -dir=s
check '--out=key.pem' plugseal pack --out=k
check '-src=srcdir -src=sub' crxverify -src=s
COMP_WORDBREAKS=$' \t\n"'"'"'><=;|&(:'

verify_options='-archive -exclude -exclude-from -extract -h -publisher-key -publisher-key-hash'
verify_options+=' -set-version -src -version'
check "$verify_options" crxverify -
check "-${verify_options// -/ --}" crxverify --
# -publisher-key, -publisher-key-hash, -exclude and -exclude-from may be
# repeated; the others not, and -src and -extract exclude each other.
check '-exclude -exclude-from -h -publisher-key -publisher-key-hash -version' \
  crxverify -archive --src = srcdir -set-version 1.2 -
check '--archive --exclude --exclude-from --h --publisher-key --publisher-key-hash --set-version'\
' --version' crxverify -extract out --
check '-publisher-key -publisher-key-hash' crxverify -publisher-key key.pem -publisher-key-hash ab -p
check '-exclude -exclude-from' crxverify -src srcdir -exclude a -exclude-from b -e
check 'key.pem' crxverify -publisher-key key.pem --publisher-key = k
check 'srcdir sub' crxverify -src = ''
check 'srcdir sub' crxverify --src ''
check 'srcdir' crxverify --extract = sr
check '' crxverify -publisher-key-hash ''
check '' crxverify -exclude ''
check '' crxverify --set-version = ''
check 'key.pem' crxverify -exclude-from k
check 'a.crx srcdir sub' crxverify -archive ''
check '' crxverify -- -

if command -v zsh >/dev/null; then
  for file in _plugseal _crxverify; do
    zsh -n "$here/../completion/$file" || { echo "zsh: $file does not parse" >&2; failed=1; }
  done
else
  echo "completion_test: no zsh here, its files are not checked" >&2
fi
exit $failed
