'use strict';
// Runs a program for the API: its standard output and error captured, and
// standard input either nothing or the bytes given, which the program reads
// through a socket or a pipe, never through a file.

const { spawn } = require('node:child_process');
const { findProgram } = require('./programs');

// The line that says why the program failed: its fatal line ("plugseal:
// …"), or for a usage error the first line it wrote.
function fatalLine(program, stderr) {
  const lines = stderr.split('\n').filter((line) => line !== '');
  const fatal = lines.filter((line) => line.startsWith(`${program}: `)).pop();
  return fatal || lines[0] || `${program} 没有说明原因`;
}

// An Error for a run that failed, with what the program said.
function failure(program, run) {
  const message = run.signal
    ? `${program}: 被信号 ${run.signal} 终止`
    : fatalLine(program, run.stderr);
  const error = new Error(message);
  error.exitCode = run.status;
  error.signal = run.signal;
  error.stderr = run.stderr;
  error.stdout = run.stdout;
  return error;
}

// Runs `program` with `args`; `input`, when given (a string or bytes), is
// its standard input. Resolves to { status, signal, stdout, stderr } however
// the program ended; rejects only when it cannot be started.
function runProgram(program, args, input) {
  return new Promise((resolve, reject) => {
    const notStarted = (message) => reject(
      Object.assign(new Error(message), { exitCode: null, signal: null, stderr: '' }));
    const found = findProgram(program);
    if (!found.file) {
      notStarted(found.problem);
      return;
    }
    const child = spawn(found.file, args, {
      stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
      windowsHide: true,
    });
    const stdout = [];
    const stderr = [];
    child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', (error) => notStarted(`${program}: 无法启动 ${found.file}: ${error.message}`));
    child.on('close', (status, signal) => resolve({
      status,
      signal,
      stdout: Buffer.concat(stdout).toString('utf8'),
      stderr: Buffer.concat(stderr).toString('utf8'),
    }));
    if (input !== undefined) {
      // A program that ends before it has read everything (a usage error)
      // closes its end: what is left is not needed.
      child.stdin.on('error', () => {});
      child.stdin.end(input);
    }
  });
}

module.exports = { runProgram, failure };
