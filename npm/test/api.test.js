'use strict';
// The API for build scripts: keygen, pack and verify.

const { test, before } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const support = require('./support');

let api;
let work;
let key;
let at;

before(async () => {
  api = require(support.packageWithPrograms());
  work = support.tempDir();
  at = (name) => path.join(work, name);
  support.writeFiles(work, {
    'plugin/manifest.json': support.GOOD_MANIFEST,
    'plugin/app.js': 'console.log(1);\n',
    'plugin/debug.log': 'left out\n',
    'packignore': 'debug.log\n',
  });
  key = await api.keygen({ out: at('key.pem') });
});

test('keygen, pack and verify resolve to what the programs report', async () => {
  assert.strictEqual(key.keyPath, at('key.pem'));
  assert.match(key.extensionId, /^[a-p]{32}$/);
  assert.strictEqual(fs.statSync(at('key.pem')).mode & 0o777, 0o600);

  const summary = await api.pack({ dir: at('plugin'), key: at('key.pem'), out: at('a.crx'),
    exclude: ['*.log'], zipOut: at('a.zip') });
  assert.strictEqual(summary.crxPath, at('a.crx'));
  assert.strictEqual(summary.zipPath, at('a.zip'));
  assert.strictEqual(summary.extensionId, key.extensionId);
  assert.strictEqual(summary.publisherApplied, false);
  assert.deepStrictEqual(summary.warnings, []);

  const report = await api.verify(at('a.crx'), { src: at('plugin'), excludeFrom: at('packignore') });
  assert.strictEqual(report.ok, true);
  assert.strictEqual(report.extensionId, key.extensionId);
  assert.strictEqual(report.source.matched, true);
  assert.strictEqual(report.proofs.filter((proof) => proof.developer).length, 1);
});

test('keyPem goes to the program through standard input', async () => {
  const pem = fs.readFileSync(at('key.pem'));
  await api.pack({ dir: at('plugin'), key: at('key.pem'), out: at('m.crx') });
  const before = fs.readdirSync(work).sort();
  for (const keyPem of [pem.toString('utf8'), pem, new Uint8Array(pem)]) {
    const summary = await api.pack({ dir: at('plugin'), keyPem, out: at('m.crx') });
    assert.strictEqual(summary.extensionId, key.extensionId);
  }
  assert.deepStrictEqual(fs.readdirSync(work).sort(), before);
  // A program that ends before it reads the key leaves nothing unhandled.
  await assert.rejects(api.pack({ keyPem: pem, out: at('b.crx') }),
    { message: '缺少 -dir、-key 或 -out 参数', exitCode: 2 });
  await assert.rejects(api.pack({ dir: at('plugin'), key: at('key.pem'), keyPem: pem, out: at('b.crx') }),
    TypeError);
});

test('warnings come as lines; with strict they fail the run', async () => {
  support.writeFiles(work, {
    'icons/manifest.json': JSON.stringify({ name: 'i', version: '1', manifest_version: 3,
      icons: { 16: 'missing.png' } }),
  });
  const summary = await api.pack({ dir: at('icons'), key: at('key.pem'), out: at('i.crx') });
  assert.deepStrictEqual(summary.warnings,
    [`${at('icons')}/manifest.json 的 "icons" 指向 missing.png，包里没有这个文件。`]);
  await assert.rejects(api.pack({ dir: at('icons'), key: at('key.pem'), out: at('s.crx'), strict: true }),
    (error) => {
      assert.strictEqual(error.message, 'plugseal: 有 1 条警告，按 -strict 没有写出任何文件');
      assert.strictEqual(error.exitCode, 1);
      assert.deepStrictEqual(error.warnings, summary.warnings);
      return true;
    });
  assert.ok(!fs.existsSync(at('s.crx')));
});

test('a failure rejects with the fatal line, the exit status and standard error', async () => {
  await assert.rejects(api.pack({ dir: at('plugin'), key: at('none.pem'), out: at('n.crx') }),
    (error) => {
      assert.ok(error.message.startsWith(`plugseal: 读私钥: open ${at('none.pem')}: `), error.message);
      assert.strictEqual(error.exitCode, 1);
      assert.strictEqual(error.signal, null);
      assert.strictEqual(error.stderr, error.message + '\n');
      return true;
    });
  await assert.rejects(api.pack({ dir: at('plugin'), out: at('n.crx') }),
    { message: '缺少 -dir、-key 或 -out 参数', exitCode: 2 });

  // A package that does not verify, and one that differs from its source.
  const bytes = fs.readFileSync(at('a.crx'));
  bytes[bytes.length - 30] ^= 0xff;
  fs.writeFileSync(at('bad.crx'), bytes);
  await assert.rejects(api.verify(at('bad.crx')), (error) => {
    assert.ok(error.message.startsWith('crxverify: '), error.message);
    assert.strictEqual(error.exitCode, 1);
    assert.strictEqual(error.report.ok, false);
    return true;
  });
  await assert.rejects(api.verify(at('a.crx'), { src: at('plugin') }), (error) => {
    assert.strictEqual(error.report.source.matched, false);
    assert.deepStrictEqual(error.report.source.missing, ['debug.log']);
    return true;
  });
});

test('without the platform package every call rejects with the line that says so', async () => {
  const bare = require(support.packageWithoutPrograms());
  await assert.rejects(bare.verify(at('a.crx')), (error) => {
    assert.ok(error.message.startsWith('crxverify: ') && error.message.includes(support.PLATFORM_PACKAGE),
      error.message);
    return true;
  });
});

test('a program that cannot be started rejects with the line that says so',
  { skip: process.platform === 'win32' && 'no file modes' }, async () => {
    const unstartable = require(support.packageWithUnstartablePrograms());
    await assert.rejects(unstartable.keygen({ out: at('u.pem') }), (error) => {
      assert.match(error.message, /^plugseal: 无法启动 .*plugseal: .*EACCES/);
      assert.strictEqual(error.exitCode, null);
      return true;
    });
  });

test('the declarations name every function of the API', () => {
  const pkg = support.packageWithPrograms();
  const declared = fs.readFileSync(path.join(pkg, 'index.d.ts'), 'utf8')
    .match(/^export function \w+/gm).map((line) => line.slice('export function '.length));
  assert.deepStrictEqual(declared.sort(), Object.keys(require(pkg)).sort());
});
