#!/usr/bin/env bash
# scripts/test-npm.sh NPM_DIR: `make test-npm`.
#
# Publishes the packages of NPM_DIR (as scripts/make-npm.py writes them) to
# a registry of its own, Verdaccio on 127.0.0.1 with a fresh storage folder
# and no uplink, and uses them as a user would, each time in an empty
# folder: npm install plugseal, then npx plugseal keygen and pack, npx
# crxverify, the API from an ES module, a TypeScript script checked against
# the declarations, the API tests against the installed package; npm install
# --omit=optional (the commands fail with one line that says what to
# install); npm install --os=win32 --cpu=x64 (the Windows package is the one
# installed). The server is stopped by its process id however the run ends.
# Nothing of the user's npm set-up is read or changed: the run has its own
# .npmrc and npm cache. Verdaccio and TypeScript are installed once per
# version into ~/.cache/plugseal/npm-tools ($XDG_CACHE_HOME/plugseal/… when
# that is set).
set -euo pipefail

npm_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
# The last Verdaccio that runs on Node.js 20, and the TypeScript compiler
# that checks the API's declarations.
verdaccio_version=6.8.0
typescript_version=5.9.3
tools=${XDG_CACHE_HOME:-$HOME/.cache}/plugseal/npm-tools

say() { echo "test-npm: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

shopt -s nullglob
main_tarball=("$npm_dir"/plugseal-[0-9]*.tgz)
[[ ${#main_tarball[@]} -eq 1 ]] || fail "$npm_dir should hold one plugseal-VERSION.tgz"
version=${main_tarball[0]##*/plugseal-}
version=${version%.tgz}

# The test tools, each installed once per version into a folder of its own,
# renamed into place when complete; prints that folder.
tool() {  # tool NAME VERSION
  local folder=$tools/$1-$2 partial
  if [[ ! -e $folder/node_modules/$1/package.json ]]; then
    say "installing $1@$2 into $folder"
    mkdir -p "$tools"
    partial=$(mktemp -d "$folder.partial-XXXXXX")
    npm install --prefix "$partial" --no-audit --no-fund --loglevel=error "$1@$2" >&2
    mv -T "$partial" "$folder" 2>/dev/null || rm -rf "$partial"
  fi
  echo "$folder/node_modules/$1"
}
verdaccio=$(tool verdaccio "$verdaccio_version")
typescript=$(tool typescript "$typescript_version")

work=$(mktemp -d "${TMPDIR:-/tmp}/plugseal-test-npm-XXXXXX")
server=
stop() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

# ---- The registry ----
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
registry=http://127.0.0.1:$port/
cat >"$work/config.yaml" <<YAML
storage: $work/storage
auth:
  htpasswd:
    file: $work/htpasswd
uplinks: {}
packages:
  '**':
    access: \$all
    publish: \$authenticated
    unpublish: \$authenticated
listen: 127.0.0.1:$port
web:
  enable: false
log: { type: stdout, format: pretty, level: warn }
YAML
node "$verdaccio/bin/verdaccio" --config "$work/config.yaml" \
  >"$work/verdaccio.log" 2>&1 &
server=$!

# An HTTP request to the registry: METHOD PATH [JSON BODY]; prints the body.
request() {
  python3 - "$1" "$registry${2#/}" "${3:-}" <<'PY'
import sys, urllib.request
method, url, body = sys.argv[1], sys.argv[2], sys.argv[3]
req = urllib.request.Request(url, method=method, data=body.encode() if body else None,
                             headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(req, timeout=10).read().decode())
PY
}

for _ in $(seq 100); do
  request GET /-/ping >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || fail "verdaccio ended: $(cat "$work/verdaccio.log")"
  sleep 0.2
done
request GET /-/ping >/dev/null || fail "verdaccio does not answer on $registry"
say "verdaccio $verdaccio_version (pid $server) on $registry"

token=$(request PUT /-/user/org.couchdb.user:ci \
  '{"name":"ci","password":"plugseal-test","type":"user","roles":[]}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
printf 'registry=%s\n//127.0.0.1:%s/:_authToken=%s\n' "$registry" "$port" "$token" >"$work/npmrc"
export npm_config_userconfig=$work/npmrc npm_config_cache=$work/npm-cache
export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
export npm_config_loglevel=error

# ---- Publish ----
for tarball in "$npm_dir"/*.tgz; do
  npm publish "$tarball" --access public >/dev/null
  say "published ${tarball##*/} ($(stat -c %s "$tarball") bytes)"
done

# ---- Install and use ----
app=$work/app
mkdir "$app"
cd "$app"
start=$(date +%s.%N)
npm install "plugseal@$version" >/dev/null
elapsed=$(python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" \
  "$start" "$(date +%s.%N)")
say "npm install plugseal: ${elapsed} s"
[[ -x node_modules/@plugseal/linux-x64/plugseal ]] || fail "@plugseal/linux-x64 was not installed"
[[ ! -e node_modules/@plugseal/win32-x64 ]] || fail "@plugseal/win32-x64 was installed on Linux"
for package in plugseal @plugseal/linux-x64; do
  installed=$(node -p "require('./node_modules/$package/package.json').version")
  [[ $installed == "$version" ]] || fail "$package is $installed, not $version"
done

cp -r "$source_dir/examples/hello-plugin" plugin
npx --no plugseal keygen -out key.pem
npx --no plugseal pack -dir plugin -key key.pem -out hello.crx >pack.json
npx --no plugseal pack -dir plugin -key - -out stdin.crx <key.pem >stdin.json
npx --no crxverify -archive hello.crx >verify.json
node -e '
const [pack, stdin, verify] = process.argv.slice(1).map((f) => require("./" + f));
if (!verify.ok || verify.extensionId !== pack.extensionId || stdin.extensionId !== pack.extensionId) {
  console.error("test-npm: FAILED: the reports disagree:", pack, stdin, verify);
  process.exit(1);
}' pack.json stdin.json verify.json
say "npx plugseal keygen, pack (also -key -), npx crxverify -archive: ok, $(node -p 'require("./pack.json").extensionId')"

KEY=$(cat key.pem) node --input-type=module -e '
import { pack, verify } from "plugseal";
await pack({ dir: "plugin", keyPem: process.env.KEY, out: "esm.crx" });
if (!(await verify("esm.crx", { archive: true })).ok) process.exit(1);'
say "import { pack, verify } from \"plugseal\" in an ES module: ok"

# The declarations, as a TypeScript build script uses them.
cat >check.ts <<'TS'
import { keygen, pack, verify, PackSummary, PlugsealError, VerifyReport } from 'plugseal';

async function release(secret: string): Promise<string> {
  const key = await keygen({ out: 'ts-key.pem' });
  const summary: PackSummary = await pack({
    dir: 'plugin', keyPem: new TextEncoder().encode(secret), out: 'ts.crx',
    exclude: ['*.map'], excludeFrom: '.packignore', setVersion: '1.2.3', strict: true,
  });
  const warnings: string[] = summary.warnings;
  const report: VerifyReport = await verify('ts.crx', { archive: true, publisherKeyHash: [] });
  try {
    await verify('missing.crx');
  } catch (e) {
    const failed = e as PlugsealError;
    const status: number | null = failed.exitCode;
    return `${status} ${failed.stderr}`;
  }
  return `${key.extensionId} ${warnings.length} ${report.ok && report.proofs[0].verified}`;
}
// @ts-expect-error: pack needs dir
pack({ key: 'k.pem', out: 'o.crx' });
// @ts-expect-error: strict is a boolean
pack({ dir: 'plugin', key: 'k.pem', out: 'o.crx', strict: 'yes' });
release('');
TS
node "$typescript/bin/tsc" --noEmit --strict --module commonjs --target es2020 --lib es2020,dom \
  check.ts
say "index.d.ts: a TypeScript build script type-checks (tsc $typescript_version --strict)"

PLUGSEAL_TEST_PACKAGE=$app/node_modules/plugseal \
  node --test "$source_dir/npm/test/launcher.test.js" "$source_dir/npm/test/api.test.js"

# ---- Without the optional dependencies ----
mkdir "$work/omitted"
cd "$work/omitted"
npm install --omit=optional "plugseal@$version" >/dev/null
[[ ! -e node_modules/@plugseal ]] || fail "--omit=optional installed a platform package"
status=0
npx --no plugseal keygen -out key.pem >out.txt 2>err.txt || status=$?
[[ $status -eq 1 && ! -s out.txt && $(wc -l <err.txt) -eq 1 ]] ||
  fail "without a platform package: status $status, $(cat out.txt err.txt)"
grep -q "npm install @plugseal/linux-x64@$version" err.txt || fail "$(cat err.txt)"
say "--omit=optional: status 1, $(cat err.txt)"

# ---- For another system ----
mkdir "$work/windows"
cd "$work/windows"
npm install --os=win32 --cpu=x64 "plugseal@$version" >/dev/null
[[ ! -e node_modules/@plugseal/linux-x64 ]] || fail "--os=win32 installed @plugseal/linux-x64"
for exe in plugseal.exe crxverify.exe; do
  [[ $(head -c 2 "node_modules/@plugseal/win32-x64/$exe") == MZ ]] ||
    fail "@plugseal/win32-x64 has no program $exe"
done
say "--os=win32 --cpu=x64: @plugseal/win32-x64 installed, with plugseal.exe and crxverify.exe"
say "all passed"
