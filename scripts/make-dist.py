#!/usr/bin/env python3
"""make-dist.py --linux BUILD --windows BUILD --out DIR

Writes the release archives into DIR:
  plugseal-VERSION-linux-x86_64.tar.gz    plugseal and crxverify from the
      --linux build (statically linked against all but glibc), stripped,
      with their man pages, the bash and zsh completion, README.md, LICENSE;
  plugseal-VERSION-windows-x86_64.zip     plugseal.exe and crxverify.exe
      from the --windows build, stripped, with README.md and LICENSE;
  SHA256SUMS                              for `sha256sum -c`.
Everything sits in one folder named like the archive. The same inputs give
the same archive bytes: names in order, every time the last commit's (or
SOURCE_DATE_EPOCH), owner root, fixed modes, gzip without a name or time;
the Windows programs' headers carry that time too.
"""
import argparse
import gzip
import hashlib
import io
import os
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def fail(message):
    print("make-dist: " + message, file=sys.stderr)
    sys.exit(1)


def version_of(program):
    """"plugseal 0.2.0" -> "0.2.0"."""
    words = subprocess.run([program, "--version"], capture_output=True, text=True,
                           check=True).stdout.split()
    if len(words) != 2:
        fail("%s --version printed %r" % (program, words))
    return words[1]


def source_time():
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    commit = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    return int(commit.stdout) if commit.returncode == 0 and commit.stdout.strip() else ZIP_EPOCH


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stripped(path, strip, scratch, mtime):
    """The bytes of the program at `path` without symbols or debug information.
    A Windows program's header takes the time `mtime` rather than the time
    of stripping."""
    out = os.path.join(scratch, os.path.basename(path))
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(mtime))
    subprocess.run([strip, "--strip-all", "-o", out, path], check=True, env=env)
    return read(out)


def folders_of(names):
    """Every folder that holds one of `names`, "a/b/c" giving "a" and "a/b"."""
    folders = set()
    for name in names:
        parts = name.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    return folders


def write_tar_gz(path, files, mtime):
    """files: name -> (bytes, mode)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        entries = {name: None for name in folders_of(files)}
        entries.update(files)
        for name in sorted(entries):
            info = tarfile.TarInfo(name)
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if entries[name] is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
                continue
            data, info.mode = entries[name]
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=out, mtime=0) as gz:
            gz.write(buffer.getvalue())


def write_zip(path, files, mtime):
    stamp = time.gmtime(max(mtime, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name in sorted(files):
            data, mode = files[name]
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # the modes below are Unix modes
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    version = version_of(os.path.join(args.linux, "plugseal"))
    mtime = source_time()
    text = {name: (read(os.path.join(SOURCE, name)), 0o644) for name in ("README.md", "LICENSE")}
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        linux_top = "plugseal-%s-linux-x86_64" % version
        linux = {"%s/%s" % (linux_top, name): entry for name, entry in text.items()}
        for program in ("plugseal", "crxverify"):
            binary = stripped(os.path.join(args.linux, program), "strip", scratch, mtime)
            linux["%s/%s" % (linux_top, program)] = (binary, 0o755)
            linux["%s/man/%s.1" % (linux_top, program)] = (
                read(os.path.join(args.linux, "man", program + ".1")), 0o644)
        for name in ("plugseal.bash", "crxverify.bash", "_plugseal", "_crxverify"):
            linux["%s/completion/%s" % (linux_top, name)] = (
                read(os.path.join(SOURCE, "completion", name)), 0o644)

        windows_top = "plugseal-%s-windows-x86_64" % version
        windows = {"%s/%s" % (windows_top, name): entry for name, entry in text.items()}
        for program in ("plugseal.exe", "crxverify.exe"):
            exe = stripped(os.path.join(args.windows, program), "x86_64-w64-mingw32-strip",
                           scratch, mtime)
            windows["%s/%s" % (windows_top, program)] = (exe, 0o755)

        archives = [linux_top + ".tar.gz", windows_top + ".zip"]
        write_tar_gz(os.path.join(args.out, archives[0]), linux, mtime)
        write_zip(os.path.join(args.out, archives[1]), windows, mtime)
    with open(os.path.join(args.out, "SHA256SUMS"), "w") as sums:
        for name in archives:
            sums.write("%s  %s\n" % (hashlib.sha256(read(os.path.join(args.out, name))).hexdigest(),
                                     name))
    for name in archives + ["SHA256SUMS"]:
        print("%s/%s" % (args.out, name))


if __name__ == "__main__":
    main()
