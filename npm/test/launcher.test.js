'use strict';
// The commands `plugseal` and `crxverify` that npm puts on the PATH: each
// starts its program directly and passes everything through.

const { test, before } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const support = require('./support');

let pkg;
let bare;
let work;

before(() => {
  pkg = support.packageWithPrograms();
  bare = support.packageWithoutPrograms();
  work = support.tempDir();
  support.writeFiles(work, { 'plugin/manifest.json': support.GOOD_MANIFEST });
});

function runBin(from, program, args, options = {}) {
  return spawnSync(process.execPath, [support.binOf(from, program), ...args],
    { cwd: work, encoding: 'utf8', ...options });
}

test('arguments, output and the exit status pass through unchanged', () => {
  const version = runBin(pkg, 'plugseal', ['--version']);
  assert.strictEqual(version.status, 0);
  assert.match(version.stdout, /^plugseal \d+\.\d+\.\d+\n$/);

  // No shell sees the argument: nothing in it is expanded or split.
  const name = 'no such "file" $HOME; *.crx';
  const missing = runBin(pkg, 'crxverify', ['--', name]);
  assert.strictEqual(missing.status, 1);
  assert.ok(missing.stderr.startsWith('crxverify: ') && missing.stderr.includes(name),
    missing.stderr);

  const usage = runBin(pkg, 'plugseal', ['pack']);
  assert.strictEqual(usage.status, 2);
  assert.strictEqual(usage.stderr, '缺少 -dir、-key 或 -out 参数\n');
});

test('standard input passes through: a key for pack -key -', async () => {
  const key = await require(pkg).keygen({ out: path.join(work, 'stdin-key.pem') });
  // Node gives the command a socket as standard input, which the program
  // then has as its own.
  const fromStdin = runBin(pkg, 'plugseal',
    ['pack', '-dir', 'plugin', '-key', '-', '-out', 'stdin.crx'],
    { input: fs.readFileSync(key.keyPath) });
  assert.strictEqual(fromStdin.status, 0, fromStdin.stderr);
  assert.strictEqual(JSON.parse(fromStdin.stdout).extensionId, key.extensionId);
});

// The process ids whose parent is `pid`, as /proc tells.
function childrenOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // it has ended meanwhile
    }
    // "pid (name) state ppid …", where the name may hold anything.
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (parent === pid) children.push(Number(entry));
  }
  return children;
}

// The program's process id once the command has started it (Linux).
async function programOf(command) {
  for (let i = 0; i < 500; i++) {
    const children = childrenOf(command.pid);
    if (children.length > 0) return children[0];
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error('the program did not start');
}

// A pack that waits for its key on standard input, which stays open.
function waitingPack() {
  const command = spawn(process.execPath,
    [support.binOf(pkg, 'plugseal'), 'pack', '-dir', 'plugin', '-key', '-', '-out', 'w.crx'],
    { cwd: work, stdio: ['pipe', 'ignore', 'ignore'] });
  const ended = new Promise((resolve) => command.on('exit', (status, signal) => resolve({ status, signal })));
  return { command, ended };
}

test('a signal that ends the program ends the command the same way',
  { skip: process.platform !== 'linux' && 'needs /proc' }, async () => {
    const killed = waitingPack();
    process.kill(await programOf(killed.command), 'SIGKILL');
    assert.deepStrictEqual(await killed.ended, { status: null, signal: 'SIGKILL' });

    // A signal sent to the command goes on to the program.
    const terminated = waitingPack();
    const program = await programOf(terminated.command);
    terminated.command.kill('SIGTERM');
    assert.deepStrictEqual(await terminated.ended, { status: null, signal: 'SIGTERM' });
    assert.throws(() => process.kill(program, 0), { code: 'ESRCH' });
  });

test('without the platform package: one line that says what to install, status 1', () => {
  for (const program of ['plugseal', 'crxverify']) {
    const r = runBin(bare, program, ['--version']);
    assert.strictEqual(r.status, 1);
    assert.strictEqual(r.stdout, '');
    const lines = r.stderr.split('\n');
    assert.strictEqual(lines.length, 2, r.stderr);
    assert.strictEqual(lines[1], '');
    assert.ok(lines[0].startsWith(`${program}: `), lines[0]);
    assert.ok(lines[0].includes(support.SYSTEM), lines[0]);
    assert.ok(lines[0].includes(support.PLATFORM_PACKAGE), lines[0]);
    const advice = support.PUBLISHED ? `npm install ${support.PLATFORM_PACKAGE}@` : 'make install';
    assert.ok(lines[0].includes(advice), lines[0]);
  }
});

test('a program that cannot be started: one line, status 1',
  { skip: process.platform === 'win32' && 'no file modes' }, () => {
    const r = runBin(support.packageWithUnstartablePrograms(), 'plugseal', ['--version']);
    assert.strictEqual(r.status, 1);
    assert.match(r.stderr, /^plugseal: 无法启动 .*plugseal: .*EACCES.*\n$/);
  });
