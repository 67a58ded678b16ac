#!/usr/bin/env python3
"""make-npm.py --dist DIR --out DIR

Writes the npm packages into --out as the tarballs that `npm publish`
takes, from the release archives of --dist (as `make dist` writes them):
  plugseal-VERSION.tgz              the package users install: the commands
      and the API of npm/plugseal, README.md and LICENSE; the platform
      packages are its optional dependencies, at exactly VERSION;
  plugseal-linux-x64-VERSION.tgz    @plugseal/linux-x64: plugseal and
      crxverify of the Linux archive, with a README and LICENSE;
  plugseal-win32-x64-VERSION.tgz    @plugseal/win32-x64: plugseal.exe and
      crxverify.exe of the Windows archive, the same.
VERSION is the release's, as the archives are named. Each tarball holds its
files under package/, names in order, every one with the time of the
programs in the Linux archive (the last commit's, or SOURCE_DATE_EPOCH),
owner 0, modes 0755 for programs and 0644 for the rest, gzip without a name
or time: the same archives give the same bytes.
"""
import argparse
import glob
import gzip
import io
import json
import os
import re
import string
import sys
import tarfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NPM = os.path.join(SOURCE, "npm")

# The platform packages: npm's name of the system, what npm matches it by,
# the archive the programs come from and the programs' names there.
PLATFORMS = [
    {"system": "linux-x64", "os": "linux", "cpu": "x64", "archive": "linux-x86_64.tar.gz",
     "programs": ["plugseal", "crxverify"],
     "text": "64-bit Linux, linked statically against all but glibc (2.35 or later)"},
    {"system": "win32-x64", "os": "win32", "cpu": "x64", "archive": "windows-x86_64.zip",
     "programs": ["plugseal.exe", "crxverify.exe"],
     "text": "64-bit Windows, self-contained"},
]


def fail(message):
    print("make-npm: " + message, file=sys.stderr)
    sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def release_of(dist):
    """The version of the one Linux archive in `dist`."""
    found = glob.glob(os.path.join(dist, "plugseal-*-linux-x86_64.tar.gz"))
    if len(found) != 1:
        fail("%s should hold one Linux archive, holds %d" % (dist, len(found)))
    return re.fullmatch(r"plugseal-(.+)-linux-x86_64\.tar\.gz", os.path.basename(found[0]))[1]


def programs_of(dist, version, platform):
    """name -> bytes of the platform's programs in its release archive, and
    the time they carry there (None for a zip, whose times are local)."""
    top = "plugseal-%s-%s" % (version, platform["archive"].split(".")[0])
    path = os.path.join(dist, "plugseal-%s-%s" % (version, platform["archive"]))
    programs, mtime = {}, None
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for name in platform["programs"]:
                programs[name] = archive.read("%s/%s" % (top, name))
    else:
        with tarfile.open(path) as archive:
            for name in platform["programs"]:
                member = archive.getmember("%s/%s" % (top, name))
                programs[name] = archive.extractfile(member).read()
                mtime = member.mtime
    return programs, mtime


def package_json(fields):
    return (json.dumps(fields, indent=2, ensure_ascii=False) + "\n").encode()


def main_package(version):
    """path -> (bytes, mode) of the plugseal package."""
    files = {}
    for folder, _, names in os.walk(os.path.join(NPM, "plugseal")):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, os.path.join(NPM, "plugseal")).replace(os.sep, "/")
            files[relative] = (read(path), 0o755 if relative.startswith("bin/") else 0o644)
    manifest = json.loads(files["package.json"][0])
    manifest["version"] = version
    manifest["optionalDependencies"] = {
        "@plugseal/%s" % p["system"]: version for p in PLATFORMS}
    manifest["files"] = sorted({name.split("/")[0] for name in files} - {"package.json"})
    files["package.json"] = (package_json(manifest), 0o644)
    files["README.md"] = (read(os.path.join(SOURCE, "README.md")), 0o644)
    files["LICENSE"] = (read(os.path.join(SOURCE, "LICENSE")), 0o644)
    return files


def platform_package(version, platform, programs):
    name = "@plugseal/%s" % platform["system"]
    manifest = {
        "name": name,
        "version": version,
        "description": "The %s programs of plugseal for %s" % (
            " and ".join(platform["programs"]), platform["text"]),
        "license": "Apache-2.0",
        "os": [platform["os"]],
        "cpu": [platform["cpu"]],
        "files": sorted(programs),
    }
    readme = string.Template(read(os.path.join(NPM, "platform", "README.md")).decode())
    files = {program: (data, 0o755) for program, data in programs.items()}
    files["package.json"] = (package_json(manifest), 0o644)
    files["README.md"] = (readme.substitute(
        package=name, version=version, system_text=platform["text"],
        programs=" and ".join("`%s`" % p for p in platform["programs"])).encode(), 0o644)
    files["LICENSE"] = (read(os.path.join(SOURCE, "LICENSE")), 0o644)
    return files


def write_tgz(path, files, mtime):
    """files: path under package/ -> (bytes, mode)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(files):
            data, mode = files[name]
            info = tarfile.TarInfo("package/" + name)
            info.size = len(data)
            info.mode = mode
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=out, mtime=0) as gz:
            gz.write(buffer.getvalue())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    version = release_of(args.dist)
    packages = {}
    mtime = None
    for platform in PLATFORMS:
        programs, programs_time = programs_of(args.dist, version, platform)
        mtime = mtime or programs_time
        packages["plugseal-%s-%s.tgz" % (platform["system"], version)] = platform_package(
            version, platform, programs)
    packages["plugseal-%s.tgz" % version] = main_package(version)

    os.makedirs(args.out, exist_ok=True)
    for old in glob.glob(os.path.join(args.out, "*.tgz")):
        os.remove(old)
    for name in sorted(packages):
        write_tgz(os.path.join(args.out, name), packages[name], mtime)
        print(os.path.join(args.out, name))


if __name__ == "__main__":
    main()
