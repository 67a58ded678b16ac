#!/usr/bin/env bash
# dist_test.sh DIST_DIR LINUX_BUILD WINDOWS_BUILD
#
# The release archives of `make dist`: the checksums hold, each archive
# holds exactly its files under one folder, with fixed owners, modes and
# times; the Linux programs need no shared library but glibc's, and no
# glibc newer than 2.35, carry no symbols, and keygen, pack and
# crxverify -archive work from the unpacked folder; the Windows programs
# need no DLL beyond Windows' own. A second run of the archive script gives
# the same bytes.
set -euo pipefail
dist=$(cd "$1" && pwd)
linux_build=$2
windows_build=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "dist_test: $*" >&2
  exit 1
}

version=$("$linux_build/plugseal" --version | cut -d ' ' -f 2)
tarball=plugseal-$version-linux-x86_64.tar.gz
zipfile=plugseal-$version-windows-x86_64.zip
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not hold"
[[ $(cut -d ' ' -f 3 "$dist/SHA256SUMS" | paste -sd ' ') == "$tarball $zipfile" ]] ||
  fail "SHA256SUMS names $(cut -d ' ' -f 3 "$dist/SHA256SUMS" | paste -sd ' ')"

top=${tarball%.tar.gz}
expected=$(printf '%s\n' "$top/" "$top/LICENSE" "$top/README.md" "$top/completion/" \
  "$top/completion/_crxverify" "$top/completion/_plugseal" "$top/completion/crxverify.bash" \
  "$top/completion/plugseal.bash" "$top/crxverify" "$top/man/" "$top/man/crxverify.1" \
  "$top/man/plugseal.1" "$top/plugseal")
listed=$(tar -tzf "$dist/$tarball")
[[ $listed == "$expected" ]] || fail "$tarball holds:"$'\n'"$listed"
# Owner, mode and time of every entry: root, 0755 for folders and programs,
# 0644 for the rest, one time for all.
tar -tvzf "$dist/$tarball" | awk -v top="$top" '
  { name = $6; sub("^" top "/?", "", name)
    want = (name ~ /\/$/ || name == "" || name == "plugseal" || name == "crxverify") ? "755" : "644"
    mode = ($1 ~ /^d/ ? "d" : "-") (want == "755" ? "rwxr-xr-x" : "rw-r--r--")
    if ($1 != mode || $2 != "root/root") { print "entry " $6 ": " $1 " " $2; bad = 1 }
    times[$4 " " $5] = 1 }
  END { n = 0; for (t in times) n++; if (n != 1) { print n " different times"; bad = 1 }; exit bad }' ||
  fail "$tarball: owners, modes or times differ"

wtop=${zipfile%.zip}
expected=$(printf '%s\n' "$wtop/LICENSE" "$wtop/README.md" "$wtop/crxverify.exe" "$wtop/plugseal.exe")
listed=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' \
  "$dist/$zipfile")
[[ $listed == "$expected" ]] || fail "$zipfile holds:"$'\n'"$listed"

tar -xzf "$dist/$tarball" -C "$work"
unpacked=$work/$top
cmp -s "$unpacked/README.md" "$here/../README.md" || fail "README.md differs from the tree's"
cmp -s "$unpacked/LICENSE" "$here/../LICENSE" || fail "LICENSE differs from the tree's"
grep -q "plugseal $version" "$unpacked/man/plugseal.1" || fail "plugseal.1 does not carry $version"
for program in plugseal crxverify; do
  file=$unpacked/$program
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | paste -sd ' ')
  for library in $needed; do
    case $library in
      libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2 | libpthread.so.0 | libdl.so.2) ;;
      *) fail "$program needs $library (all it needs: $needed)" ;;
    esac
  done
  newest=$(objdump -T "$file" | grep -o 'GLIBC_2\.[0-9]*' | sort -V | tail -n 1)
  [[ $(printf '%s\n' "$newest" GLIBC_2.35 | sort -V | tail -n 1) == GLIBC_2.35 ]] ||
    fail "$program needs $newest"
  if readelf -S --wide "$file" | grep -qE ' \.(symtab|debug_[a-z]+) '; then
    fail "$program is not stripped"
  fi
done

"$unpacked/plugseal" keygen -out "$work/key.pem" 2>/dev/null
"$unpacked/plugseal" pack -dir "$here/../examples/hello-plugin" -key "$work/key.pem" \
  -out "$work/hello.crx" >/dev/null 2>&1 || fail "the unpacked plugseal does not pack"
"$unpacked/crxverify" -archive "$work/hello.crx" | grep -q '"result":0' ||
  fail "the unpacked crxverify does not verify the package"

unzip -q "$dist/$zipfile" -d "$work"
for program in plugseal crxverify; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/$wtop/$program.exe" |
    sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort | paste -sd ' ')
  # Windows' own DLLs; ntdll.dll for the calls that create and rename a
  # file relative to a folder held open.
  for dll in $dlls; do
    case $dll in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ws2_32.dll | \
        crypt32.dll | bcrypt.dll | ntdll.dll | api-ms-win-*) ;;
      *) fail "$program.exe needs $dll (all it needs: $dlls)" ;;
    esac
  done
done

python3 "$here/../scripts/make-dist.py" --linux "$linux_build" --windows "$windows_build" \
  --out "$work/again" >/dev/null
for file in "$tarball" "$zipfile" SHA256SUMS; do
  cmp -s "$dist/$file" "$work/again/$file" || fail "a second run gives another $file"
done
echo "dist_test: $tarball and $zipfile: ok"
