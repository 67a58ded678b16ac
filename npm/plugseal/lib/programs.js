'use strict';
// Where the programs are: in the platform package for this system, which
// npm installed beside this package as one of its optional dependencies.

const fs = require('node:fs');
const path = require('node:path');

// The systems that have a platform package, as `${platform}-${arch}`.
const PUBLISHED_SYSTEMS = ['linux-x64', 'win32-x64'];

function systemName() {
  return `${process.platform}-${process.arch}`;
}

function platformPackageOf(system) {
  return `@plugseal/${system}`;
}

function ownVersion() {
  return require('../package.json').version;
}

// The line that says why no program can be started, and what to do.
function missingLine(program, system, packageName) {
  if (!PUBLISHED_SYSTEMS.includes(system)) {
    return `${program}: 没有 ${system} 系统的程序包 ${packageName}：` +
      `npm 上只有 ${PUBLISHED_SYSTEMS.join(' 和 ')} 的程序，这个系统请从源码构建（make install）`;
  }
  return `${program}: 没有安装 ${system} 系统的程序包 ${packageName}：` +
    `请不带 --omit=optional 重新安装 plugseal，或者 npm install ${packageName}@${ownVersion()}`;
}

// The program `program` ("plugseal" or "crxverify") for this system:
// { file } where it is installed, { problem } with the one line that says
// why not.
function findProgram(program) {
  const system = systemName();
  const packageName = platformPackageOf(system);
  let manifest;
  try {
    manifest = require.resolve(`${packageName}/package.json`);
  } catch {
    return { problem: missingLine(program, system, packageName) };
  }
  const file = path.join(path.dirname(manifest),
    process.platform === 'win32' ? `${program}.exe` : program);
  if (!fs.existsSync(file)) {
    return {
      problem: `${program}: ${packageName} 里没有 ${path.basename(file)}：` +
        '请重新安装 plugseal',
    };
  }
  return { file };
}

module.exports = { findProgram };
