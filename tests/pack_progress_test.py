#!/usr/bin/env python3
"""pack_progress_test.py PLUGSEAL

The progress line of `plugseal pack` on a terminal, end to end: standard
error is a pseudo-terminal, standard output a pipe. The run is made long
without any hook in the program: the publisher key file is a named pipe,
which pack opens once the archive is complete and which the test writes only
after the line has appeared. Every wait has a deadline, which only a hung
run reaches; no figure depends on the time the run takes.
"""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import threading
import time

ERASE = "\r\x1b[K"
FULL_LINE = re.compile(r"打包中 ([0-9.]+ (?:B|KiB|MiB)) / \1（100%）")
DEADLINE_S = 60


def fail(message):
    print("pack_progress_test: " + message, file=sys.stderr)
    sys.exit(1)


class Terminal:
    """A pseudo-terminal for a child's standard error, read as it writes."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.seen = b""

    def text(self):
        return self.seen.decode("utf-8", errors="replace")

    def read_until(self, pattern):
        """Reads until `pattern` is in what was read, or the child closed it."""
        end = time.monotonic() + DEADLINE_S
        while not re.search(pattern, self.text()):
            if time.monotonic() > end:
                fail("no %r on the terminal within %d s: %r" % (pattern, DEADLINE_S, self.text()))
            if not self.read_some(end - time.monotonic()):
                return

    def read_to_end(self):
        end = time.monotonic() + DEADLINE_S
        while self.read_some(end - time.monotonic()):
            if time.monotonic() > end:
                fail("the terminal is still open after %d s: %r" % (DEADLINE_S, self.text()))

    def read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], max(timeout, 0))
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # the child closed its end
            return False
        self.seen += chunk
        return bool(chunk)


def feed(fifo, data):
    """Writes `data` to the named pipe on a thread: opening it waits for pack."""
    def write():
        with open(fifo, "wb") as pipe:
            pipe.write(data)
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def pack(plugseal, work, publisher_bytes, on_terminal):
    """Runs pack with the publisher key from a named pipe; returns its status,
    standard output and standard error (with the terminal's line ends)."""
    fifo = os.path.join(work, "publisher-%d.pem" % time.monotonic_ns())
    os.mkfifo(fifo)
    command = [plugseal, "pack", "-dir", os.path.join(work, "plugin"),
               "-key", os.path.join(work, "key.pem"), "-out", os.path.join(work, "p.crx"),
               "-publisher-pem", fifo]
    if not on_terminal:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Long enough for a line to appear, were one drawn on a pipe.
        time.sleep(1.5)
        feed(fifo, publisher_bytes)
        out, err = child.communicate(timeout=DEADLINE_S)
        return child.returncode, out.decode(), err.decode()
    terminal = Terminal()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=terminal.slave)
    os.close(terminal.slave)
    terminal.read_until(FULL_LINE.pattern)
    feed(fifo, publisher_bytes)
    out = child.stdout.read()
    terminal.read_to_end()
    child.wait(timeout=DEADLINE_S)
    return child.returncode, out.decode(), terminal.text()


def check_lines_then(err, expected_tail):
    """The terminal shows progress lines, each erasing the one before, then
    one erase and exactly `expected_tail`."""
    if not err.startswith(ERASE):
        fail("the terminal does not start with a progress line: %r" % err)
    drawn = err.split(ERASE)[1:]
    lines, tail = drawn[:-1], drawn[-1]
    if not lines or not all(FULL_LINE.fullmatch(line) for line in lines):
        fail("unexpected progress lines: %r" % lines)
    if tail != expected_tail:
        fail("after the progress line: %r, expected %r" % (tail, expected_tail))


def main():
    plugseal = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "plugin/js"))
        with open(os.path.join(work, "plugin/manifest.json"), "w") as f:
            f.write('{"name":"p","version":"1.0","manifest_version":3}')
        with open(os.path.join(work, "plugin/js/app.js"), "w") as f:
            f.write("console.log(1);\n" * 1000)
        for name in ("key.pem", "publisher.pem"):
            subprocess.run([plugseal, "keygen", "-out", os.path.join(work, name)],
                           check=True, stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "publisher.pem"), "rb") as f:
            publisher = f.read()
        p_crx = os.path.join(work, "p.crx")

        status, out, err = pack(plugseal, work, publisher, on_terminal=True)
        if status != 0:
            fail("pack failed (%d): %r" % (status, err))
        ext_id = re.search(r'"extensionId":"([a-p]{32})"', out).group(1)
        check_lines_then(err, "✓ 打包完成: %s\r\n  扩展 ID: %s\r\n  ✓ 已追加平台 publisher proof\r\n"
                         % (p_crx, ext_id))
        if not out.endswith('"publisherApplied":true}\n') or out.count("\n") != 1:
            fail("standard output is not the one summary line: %r" % out)

        status, out, err = pack(plugseal, work, b"not a key", on_terminal=True)
        if status != 1 or out:
            fail("a bad publisher key: status %d, output %r" % (status, out))
        tail = err.split(ERASE)[-1]
        if not tail.startswith("plugseal: 解析 publisher pem: ") or tail.count("\n") != 1:
            fail("the fatal line does not follow the erased line: %r" % err)
        check_lines_then(err, tail)

        status, out, err = pack(plugseal, work, publisher, on_terminal=False)
        expected = "✓ 打包完成: %s\n  扩展 ID: %s\n  ✓ 已追加平台 publisher proof\n" % (p_crx, ext_id)
        if status != 0 or err != expected:
            fail("standard error on a pipe: status %d, %r" % (status, err))
    print("pack_progress_test: ok")


if __name__ == "__main__":
    main()
