'use strict';
// The plugseal package as the tests use it: installed by npm (the folder
// that PLUGSEAL_TEST_PACKAGE names, as `make test-npm` runs them), or laid
// out from npm/plugseal as npm would install it, with a platform package
// for this system whose programs are those of the folder that
// PLUGSEAL_TEST_PROGRAMS names (the build, as `make test` runs them).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SOURCE = path.join(__dirname, '..', 'plugseal');
const SYSTEM = `${process.platform}-${process.arch}`;
const PLATFORM_PACKAGE = `@plugseal/${SYSTEM}`;
// Whether npm has a platform package for this system.
const PUBLISHED = ['linux-x64', 'win32-x64'].includes(SYSTEM);
const EXE = process.platform === 'win32' ? '.exe' : '';

const made = [];
process.on('exit', () => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

// A new empty folder, removed when the tests end.
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'plugseal-npm-'));
  made.push(dir);
  return dir;
}

// A copy of the plugseal package in a node_modules folder of its own, with
// no platform package beside it.
function packageWithoutPrograms() {
  const from = process.env.PLUGSEAL_TEST_PACKAGE || SOURCE;
  const to = path.join(tempDir(), 'node_modules', 'plugseal');
  fs.cpSync(from, to, { recursive: true });
  return to;
}

// A copy of the plugseal package with a platform package for this system
// beside it, whose programs `place(name, file)` puts there.
function packageWith(place) {
  const pkg = packageWithoutPrograms();
  const platform = path.join(path.dirname(pkg), ...PLATFORM_PACKAGE.split('/'));
  fs.mkdirSync(platform, { recursive: true });
  fs.writeFileSync(path.join(platform, 'package.json'),
    JSON.stringify({ name: PLATFORM_PACKAGE, version: '0.0.0' }));
  for (const program of ['plugseal', 'crxverify']) {
    place(program + EXE, path.join(platform, program + EXE));
  }
  return pkg;
}

let withPrograms;

// The plugseal package with its platform package.
function packageWithPrograms() {
  if (process.env.PLUGSEAL_TEST_PACKAGE) return process.env.PLUGSEAL_TEST_PACKAGE;
  const programs = process.env.PLUGSEAL_TEST_PROGRAMS;
  if (!programs) throw new Error('PLUGSEAL_TEST_PACKAGE or PLUGSEAL_TEST_PROGRAMS must be set');
  withPrograms = withPrograms ||
    packageWith((name, file) => fs.symlinkSync(path.resolve(programs, name), file));
  return withPrograms;
}

// The plugseal package with a platform package whose programs cannot be
// started: files that may not be run.
function packageWithUnstartablePrograms() {
  return packageWith((name, file) => fs.writeFileSync(file, 'not a program\n', { mode: 0o644 }));
}

// The command script `program` of the package at `pkg`.
function binOf(pkg, program) {
  return path.join(pkg, require(path.join(pkg, 'package.json')).bin[program]);
}

// Writes `files` (name -> text) under `dir`.
function writeFiles(dir, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
}

// A plug-in that a browser takes as it is.
const GOOD_MANIFEST = JSON.stringify({ name: 'hello', version: '1.0', manifest_version: 3 });

module.exports = {
  SYSTEM, PLATFORM_PACKAGE, PUBLISHED, GOOD_MANIFEST,
  tempDir, packageWithoutPrograms, packageWithPrograms, packageWithUnstartablePrograms, binOf,
  writeFiles,
};
