'use strict';
// The commands that npm puts on the PATH: each starts its program directly,
// never through a shell, with this process's arguments and standard streams,
// and ends as the program ended: with its exit status, or by the signal
// that ended it.

const { spawn } = require('node:child_process');
const os = require('node:os');
const { findProgram } = require('./programs');

// Signals that someone sends to this process alone (a CI job's timeout, a
// kill) go on to the program. A terminal's Ctrl-C reaches both processes
// already; this one then waits for the program to end.
const FORWARDED = process.platform === 'win32'
  ? ['SIGINT', 'SIGBREAK']
  : ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT'];

// Ends this process by `signal`, as the program was ended; by the status a
// shell reports for it where the signal cannot be raised here (Node ignores
// SIGPIPE, say).
function endBySignal(signal) {
  try {
    process.kill(process.pid, signal);
  } catch {
    // an unknown signal: the status alone
  }
  process.exit(128 + (os.constants.signals[signal] || 0));
}

function launch(program) {
  const found = findProgram(program);
  // Ending by exitCode rather than process.exit() lets the line out first
  // where standard error is written in the background (a pipe on Windows).
  if (!found.file) {
    process.stderr.write(found.problem + '\n');
    process.exitCode = 1;
    return;
  }
  // Listening before the program starts: a signal that comes meanwhile is
  // handled once it runs, rather than ending this process without it.
  let child;
  const forward = (signal) => {
    if (process.platform !== 'win32') child.kill(signal);
  };
  for (const signal of FORWARDED) process.on(signal, forward);
  child = spawn(found.file, process.argv.slice(2), { stdio: 'inherit' });
  const stopForwarding = () => {
    for (const signal of FORWARDED) process.removeListener(signal, forward);
  };
  child.on('error', (error) => {
    stopForwarding();
    process.stderr.write(`${program}: 无法启动 ${found.file}: ${error.message}\n`);
    process.exitCode = 1;
  });
  child.on('exit', (status, signal) => {
    stopForwarding();
    if (signal) endBySignal(signal);
    process.exit(status);
  });
}

module.exports = { launch };
