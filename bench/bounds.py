#!/usr/bin/env python3
"""Hostile and huge inputs: each must work or fail with its message, in time
and memory linear in its size. Prints one table and writes bench/bounds.md.

    bench/bounds.py

Cases: a manifest nested 1,000,000 deep; a header of 1,000,000 fields
(read back and appended to); 64 KiB of garbage as a key file; a tree of
200,000 files; a tree of 2 GiB (eight hard-linked copies of the large
benchmark tree), whose archive outgrows memory; a single sparse file of
4.5 GiB, whose entry needs the zip64 data descriptor and extra field. The
last two must stay within 512 MiB of resident memory.

crxverify, which must stay under 64 MiB whatever it is given: the packages
of the last two cases with -archive; a package of 315 MB (300 MiB of random
bytes and 300 MiB of text) in every mode, and through a pipe; /dev/zero;
and a signed package of 1 MB whose central directory lists one 256 MiB
entry eight times.

Big manifests (bench/big_manifest.py: 10 MB and 77 MB, shaped like real
ones and written compact, and of one long array of one-digit numbers),
packed and compared with -src, which must cost at most 4 bytes of memory
per byte of manifest over a small one; and a tree of
60,000 files under an 800-byte path, where -src must stay within 16 MiB of
pack.

Exclusion patterns that once took time quadratic in their length (a "*",
then 60,000 "[", then "b", which is refused, and the same cut to the
4096-byte bound) and a pattern file of 1 MiB, on 300 names of 250 bytes.

Groups of rows can be run alone, printed and not written to bounds.md, and
other builds of the two programs measured (BOUNDS_BIN_DIR, build/ when
unset):

    BOUNDS_BIN_DIR=/path/to/old/build bench/bounds.py manifests paths pipes
"""
import hashlib
import os
import re
import resource
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work", "bounds")
BIN = os.environ.get("BOUNDS_BIN_DIR", os.path.join(ROOT, "build"))
PLUGSEAL = os.path.join(BIN, "plugseal")
CRXVERIFY = os.path.join(BIN, "crxverify")
sys.path.insert(0, HERE)
from run import tree  # noqa: E402  (the benchmark's tree generator)
from big_manifest import big_manifest, number_list_manifest, write_plugin  # noqa: E402


def most_written(limit):
    """For a run that must not write more than `limit` bytes to any file."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def timed(cmd, cwd=None, stdin=None, preexec_fn=None):
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, cwd=cwd,
                          stdin=stdin, preexec_fn=preexec_fn)
    elapsed = time.perf_counter() - start
    err = done.stderr.decode(errors="replace")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    lines = [l for l in err.splitlines() if not l.startswith("\t") and "Command" not in l]
    return elapsed, rss / 1024, done.returncode, " ".join(lines)[:90], done.stdout


def plugin(name, manifest=b'{"name":"bounds","version":"1"}'):
    path = os.path.join(WORK, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "manifest.json"), "wb") as f:
        f.write(manifest)
    return path


def verified(label, args, stdin=None, preexec_fn=None):
    t, rss, code, err, stdout = timed([CRXVERIFY] + args, stdin=stdin, preexec_fn=preexec_fn)
    message = re.search(rb'"message":"((?:[^"\\]|\\.)*)"', stdout)
    return (label, t, rss, code, message.group(1).decode().replace('\\"', '"') if message else err)


def varint(n):
    out = b""
    while n >= 0x80:
        out += bytes([n & 0x7F | 0x80])
        n >>= 7
    return out + bytes([n])


def field(number, payload):
    return varint(number * 8 + 2) + varint(len(payload)) + payload


def signed_package(key, archive):
    """A package of `archive` with the developer's proof, signed by openssl."""
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                         capture_output=True, check=True).stdout
    signed = field(1, hashlib.sha256(der).digest()[:16])
    message = b"CRX3 SignedData\x00" + len(signed).to_bytes(4, "little") + signed + archive
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=message,
                               capture_output=True, check=True).stdout
    header = field(3, field(1, der) + field(2, signature)) + field(10000, signed)
    return b"Cr24" + (3).to_bytes(4, "little") + len(header).to_bytes(4, "little") + header + archive


def entry_listed_eight_times():
    """A zip whose one local entry, 256 MiB of zeros, is named by eight
    central directory headers."""
    contents_size = 256 << 20
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = compressor.compress(bytes(contents_size)) + compressor.flush()
    crc = zlib.crc32(bytes(contents_size))
    name = b"big.bin"
    local = (b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 8, 0, 0, crc, len(data),
                                          contents_size, len(name), 0) + name + data)
    central = (b"PK\x01\x02" + struct.pack("<HHHHHHIIIHHHHHII", 20, 20, 0, 8, 0, 0, crc,
                                            len(data), contents_size, len(name), 0, 0, 0, 0,
                                            0, 0) + name) * 8
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 8, 8, len(central), len(local), 0)
    return local + central + end


def hostile(key, out, rows):
    depth = 1_000_000
    deep = plugin("deep", b'{"a":' * depth + b"1" + b"}" * depth)
    t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", deep, "-key", key, "-out", out])
    rows.append(("manifest nested 1,000,000 deep (6.0 MB)", t, rss, code,
                 "packed unchanged" if code == 0 else err))

    t, rss, code, err, stdout = timed([os.path.join(ROOT, "build", "bench_header_bounds"),
                                       "1000000"])
    rows.append(("header of 1,000,000 fields (22 MB): ParseHeader + AppendPublisherProof",
                 t, rss, code, stdout.decode().strip()))

    for label, data in (("random bytes", os.urandom(64 << 10)),
                        ("BEGIN lines", b"-----BEGIN K-----\nQUJD\n" * (64 * 1024 // 23))):
        garbage = os.path.join(WORK, "garbage.pem")
        with open(garbage, "wb") as f:
            f.write(data[:64 << 10])
        t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", deep, "-key", garbage,
                                      "-out", out])
        rows.append((f"64 KiB key file of {label}", t, rss, code, err))


def huge(key, out, rows):
    many = tree("many-200k")
    t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", many, "-key", key, "-out", out])
    rows.append(("tree of 200,000 files", t, rss, code,
                 f"{os.path.getsize(out) / (1 << 20):.1f} MiB package" if code == 0 else err))

    huge = os.path.join(WORK, "tree-2g")
    if not os.path.exists(os.path.join(huge, "manifest.json")):
        large = tree("large")
        subprocess.run(["rm", "-rf", huge], check=True)
        os.makedirs(huge)
        for i in range(8):
            subprocess.run(["cp", "-al", large, os.path.join(huge, f"copy{i}")], check=True)
        os.link(os.path.join(large, "manifest.json"), os.path.join(huge, "manifest.json"))
    files, size = 0, 0
    for dirpath, _, names in os.walk(huge):
        files += len(names)
        size += sum(os.lstat(os.path.join(dirpath, n)).st_size for n in names)
    t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", huge, "-key", key, "-out", out])
    check = err
    if code == 0:
        check = (f"{os.path.getsize(out) / (1 << 20):.0f} MiB package, "
                 f"{t / (size / (1 << 30)):.2f} s per GiB")
    rows.append((f"tree of {size / (1 << 30):.2f} GiB in {files} files", t, rss, code, check))
    if code == 0:
        rows.append(verified("crxverify -archive of that package", ["-archive", out]))

    sparse = plugin("sparse")
    big = os.path.join(sparse, "big.bin")
    with open(big, "wb") as f:
        f.truncate(4608 << 20)
    t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", sparse, "-key", key, "-out", out])
    check = "not packed"
    if code == 0:
        with open(out, "rb") as f:
            head = f.read(12)
            f.seek(12 + int.from_bytes(head[8:12], "little"))
            with open(os.path.join(WORK, "sparse.zip"), "wb") as z:
                z.write(f.read())
        test = subprocess.run(["unzip", "-t", os.path.join(WORK, "sparse.zip")],
                              capture_output=True, text=True)
        check = (f"{t / 4.5:.2f} s per GiB; unzip -t: "
                 + ("ok" if test.returncode == 0 else test.stdout[-200:]))
    os.remove(big)
    rows.append(("one sparse file of 4.5 GiB", t, rss, code, check))
    if code == 0:
        rows.append(verified("crxverify -archive of that package", ["-archive", out]))


def through_pipe(label, args, package):
    """crxverify `args` /dev/stdin, with `package` fed by cat through a pipe."""
    cat = subprocess.Popen(["cat", package], stdout=subprocess.PIPE)
    row = verified(label, args + ["/dev/stdin"], stdin=cat.stdout)
    cat.stdout.close()
    cat.wait()
    return row


def mixed_package(key, out, rows):
    mixed = plugin("mixed")
    with open(os.path.join(mixed, "random.bin"), "wb") as f:
        f.write(os.urandom(300 << 20))
    with open(os.path.join(mixed, "text.txt"), "wb") as f:
        line = b"".join(b"line %d of the text, repeated with small changes\n" % i
                        for i in range(4096))
        f.write((line * ((300 << 20) // len(line) + 1))[:300 << 20])
    t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", mixed, "-key", key, "-out", out])
    if code == 0:
        size = os.path.getsize(out) / 1e6
        rows.append(verified(f"crxverify of a {size:.0f} MB package", [out]))
        rows.append(verified("... with -archive", ["-archive", out]))
        rows.append(verified("... with -src", ["-src", mixed, out]))
        unpacked = os.path.join(WORK, "unpacked")
        subprocess.run(["rm", "-rf", unpacked], check=True)
        rows.append(verified("... with -extract", ["-extract", unpacked, out]))
        subprocess.run(["rm", "-rf", unpacked], check=True)
        rows.append(through_pipe("... through a pipe (cat | crxverify /dev/stdin)", [], out))
        rows.append(through_pipe("... through a pipe with -archive", ["-archive"], out))
    subprocess.run(["rm", "-rf", mixed], check=True)
    # A build that copies /dev/zero is stopped at 1 GiB, not at a full disk.
    for args in (["/dev/zero"], ["-archive", "/dev/zero"]):
        rows.append(verified("crxverify " + " ".join(args), args, preexec_fn=most_written(1 << 30)))


def listed_entry(key, out, rows):
    listed = os.path.join(WORK, "listed.crx")
    with open(listed, "wb") as f:
        f.write(signed_package(key, entry_listed_eight_times()))
    rows.append(verified(f"crxverify -archive of {os.path.getsize(listed) >> 10} KiB listing one "
                         "256 MiB entry 8 times", ["-archive", listed]))


def per_byte(rss, small_rss, size):
    return f"{(rss - small_rss) * (1 << 20) / size:.1f} bytes per byte over a small manifest"


def manifests(key, out, rows):
    small = os.path.join(WORK, "manifest-small")
    write_plugin(small, big_manifest(2000))
    _, pack_small, _, _, _ = timed([PLUGSEAL, "pack", "-dir", small, "-key", key, "-out", out])
    _, src_small, _, _, _ = timed([CRXVERIFY, "-src", small, out])
    shapes = (("shaped like a real one, compact", big_manifest),
              ("of one array of one-digit numbers", number_list_manifest))
    for shape, make in shapes:
        for megabytes in (10, 77):
            folder = os.path.join(WORK, f"manifest-{megabytes}m")
            text = make(megabytes * 1_000_000)
            write_plugin(folder, text)
            size = len(text)
            t, rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", folder, "-key", key,
                                          "-out", out])
            rows.append((f"manifest of {size / 1e6:.1f} MB {shape}", t, rss, code,
                         per_byte(rss, pack_small, size) if code == 0 else err))
            label, t, rss, code, message = verified("crxverify -src of that package",
                                                    ["-src", folder, out])
            rows.append((label, t, rss, code,
                         f"{message}; {per_byte(rss, src_small, size)}" if code == 0 else message))
            subprocess.run(["rm", "-rf", folder], check=True)


def long_paths(key, out, rows):
    root = os.path.join(WORK, "paths")
    folder = root
    while len(folder) < 800:
        folder = os.path.join(folder, "p" * min(200, 800 - len(folder) - 1))
    if not os.path.exists(os.path.join(folder, "manifest.json")):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "manifest.json"), "w") as f:
            f.write('{"name":"paths","version":"1","manifest_version":3}')
        for i in range(60):
            sub = os.path.join(folder, f"folder{i:02d}")
            os.makedirs(sub, exist_ok=True)
            for j in range(1000):
                with open(os.path.join(sub, f"file{j:04d}.js"), "w") as f:
                    f.write(f"// {i} {j}\n")
    t, pack_rss, code, err, _ = timed([PLUGSEAL, "pack", "-dir", folder, "-key", key, "-out", out])
    rows.append((f"60,001 files under a path of {len(folder)} bytes", t, pack_rss, code,
                 "packed" if code == 0 else err))
    label, t, rss, code, message = verified("crxverify -src of that package", ["-src", folder, out])
    rows.append((label, t, rss, code, f"{message}; {rss - pack_rss:+.1f} MiB against pack"))


def exclusions(key, out, rows):
    """Hostile -exclude patterns and the largest pattern file, on names of
    250 bytes that no pattern matches, so that every name meets every
    pattern."""
    named = plugin("long-names")
    for i in range(300):
        path = os.path.join(named, f"n{i:03d}" + "a" * 246)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(b"x")
    patterns = os.path.join(WORK, "patterns-1mib")
    with open(patterns, "wb") as f:
        f.write(b"a\n" * (1 << 19))
    pack = [PLUGSEAL, "pack", "-dir", named, "-key", key, "-out", out]
    cases = (("-exclude '*', 60,000 '[', 'b' (60,002 bytes)",
              ["-exclude", "*" + "[" * 60000 + "b"]),
             ("-exclude '*', 4,094 '[', 'b' (4,096 bytes)", ["-exclude", "*" + "[" * 4094 + "b"]),
             ("-exclude-from 1 MiB of 524,288 one-letter patterns", ["-exclude-from", patterns]))
    for label, args in cases:
        t, rss, code, err, _ = timed(pack + args)
        rows.append((label + ", 300 names of 250 bytes", t, rss, code,
                     "301 files packed" if code == 0 else err))


GROUPS = {"hostile": hostile, "huge": huge, "pipes": mixed_package, "listed": listed_entry,
          "manifests": manifests, "paths": long_paths, "exclusions": exclusions}


def main():
    chosen = sys.argv[1:] or list(GROUPS)
    unknown = [name for name in chosen if name not in GROUPS]
    if unknown:
        sys.exit(f"no such group: {' '.join(unknown)}; the groups: {' '.join(GROUPS)}")
    os.makedirs(WORK, exist_ok=True)
    key = os.path.join(WORK, "key.pem")
    subprocess.run([PLUGSEAL, "keygen", "-out", key], check=True, capture_output=True)
    out = os.path.join(WORK, "out.crx")
    rows = []
    for name in chosen:
        GROUPS[name](key, out, rows)

    lines = ["| input | wall s | peak RSS MiB | status | outcome |", "|---|---:|---:|---:|---|"]
    lines += [f"| {n} | {t:.2f} | {r:.1f} | {c} | {o} |" for n, t, r, c, o in rows]
    text = (f"# Bounds\n\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, "
            f"one run each.\n\n" + "\n".join(lines) + "\n")
    print(text)
    if len(chosen) < len(GROUPS):
        return
    with open(os.path.join(HERE, "bounds.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
