'use strict';
// plugseal for build scripts: keygen, pack and verify run the programs of
// the platform package and resolve to what they report.

const { runProgram, failure } = require('./lib/run');

function invalid(message) {
  return new TypeError(`plugseal: ${message}`);
}

// The arguments of the options in `table` ([name, flag, kind] rows) that
// `options` gives: a string, a boolean switch, or a string or list of
// strings for an option that may be repeated.
function flagsOf(options, table) {
  const args = [];
  for (const [name, flag, kind] of table) {
    const value = options[name];
    if (value === undefined || value === null) continue;
    if (kind === 'switch') {
      if (typeof value !== 'boolean') throw invalid(`${name} 应是 true 或 false`);
      if (value) args.push(flag);
      continue;
    }
    const values = kind === 'list' && Array.isArray(value) ? value : [value];
    for (const v of values) {
      if (typeof v !== 'string') {
        throw invalid(`${name} 应是字符串${kind === 'list' ? '或字符串数组' : ''}`);
      }
      args.push(flag, v);
    }
  }
  return args;
}

function optionsObject(options) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw invalid('选项应是一个对象');
  return options;
}

// The one JSON line of standard output, or undefined.
function jsonLine(run) {
  try {
    return JSON.parse(run.stdout);
  } catch {
    return undefined;
  }
}

// The warning lines of pack's standard error, without their sign.
function warningsOf(stderr) {
  return stderr.split('\n')
    .filter((line) => line.startsWith('⚠️  '))
    .map((line) => line.slice('⚠️  '.length));
}

const KEYGEN_OPTIONS = [['out', '-out', 'string']];

// Makes a developer key at `out`. Resolves to { keyPath, extensionId }.
async function keygen(options) {
  const given = optionsObject(options);
  const args = ['keygen', ...flagsOf(given, KEYGEN_OPTIONS)];
  const run = await runProgram('plugseal', args);
  if (run.status !== 0) throw failure('plugseal', run);
  const idLine = run.stderr.split('\n').find((line) => line.startsWith('  扩展 ID: '));
  return { keyPath: given.out, extensionId: idLine ? idLine.slice('  扩展 ID: '.length) : '' };
}

const PACK_OPTIONS = [
  ['dir', '-dir', 'string'],
  ['key', '-key', 'string'],
  ['out', '-out', 'string'],
  ['publisherPem', '-publisher-pem', 'string'],
  ['zipOut', '-zip-out', 'string'],
  ['updateXml', '-update-xml', 'string'],
  ['codebase', '-codebase', 'string'],
  ['excludeFrom', '-exclude-from', 'list'],
  ['exclude', '-exclude', 'list'],
  ['setVersion', '-set-version', 'string'],
  ['previous', '-previous', 'string'],
  ['strict', '-strict', 'switch'],
];

// Packs a plug-in. The key is a file (`key`) or the key's PEM text in
// memory (`keyPem`, a string or bytes), which goes to the program through
// its standard input. Resolves to pack's summary with `warnings`, the
// warning lines; rejects as the program failed, with `warnings` too.
async function pack(options) {
  const given = optionsObject(options);
  const { keyPem } = given;
  if (keyPem !== undefined && keyPem !== null) {
    if (given.key !== undefined && given.key !== null) throw invalid('key 与 keyPem 只能给一个');
    if (typeof keyPem !== 'string' && !(keyPem instanceof Uint8Array)) {
      throw invalid('keyPem 应是字符串、Buffer 或 Uint8Array');
    }
  }
  const fromMemory = keyPem !== undefined && keyPem !== null;
  const args = ['pack', ...flagsOf(fromMemory ? { ...given, key: '-' } : given, PACK_OPTIONS)];
  const run = await runProgram('plugseal', args, fromMemory ? keyPem : undefined);
  const warnings = warningsOf(run.stderr);
  if (run.status !== 0) throw Object.assign(failure('plugseal', run), { warnings });
  const summary = jsonLine(run);
  if (summary === undefined) throw failure('plugseal', run);
  return { ...summary, warnings };
}

const VERIFY_OPTIONS = [
  ['archive', '-archive', 'switch'],
  ['src', '-src', 'string'],
  ['excludeFrom', '-exclude-from', 'list'],
  ['exclude', '-exclude', 'list'],
  ['setVersion', '-set-version', 'string'],
  ['publisherKey', '-publisher-key', 'list'],
  ['publisherKeyHash', '-publisher-key-hash', 'list'],
  ['extract', '-extract', 'string'],
];

// Verifies the package at `path`. Resolves to crxverify's report; rejects
// when it does not verify, with the report as `report` where there is one.
async function verify(path, options) {
  if (typeof path !== 'string') throw invalid('verify 的第一个参数应是包的路径');
  const args = [...flagsOf(optionsObject(options), VERIFY_OPTIONS), '--', path];
  const run = await runProgram('crxverify', args);
  const report = jsonLine(run);
  if (run.status !== 0) throw Object.assign(failure('crxverify', run), { report });
  if (report === undefined) throw failure('crxverify', run);
  return report;
}

module.exports = { keygen, pack, verify };
