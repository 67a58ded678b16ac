#!/usr/bin/env python3
"""Benchmarks `plugseal pack` against the single-threaded floor.

    bench/run.py [--runs N] [--trees typical,large,many,many-half]

Generates the synthetic trees once (bench/work/), then for each tree runs
pack and the floor several times and reports the median wall times, their
ratio, pack's peak resident memory, the archive size and zlib's size for
the same archive. Prints one table and writes it to bench/results.md.
"""
import argparse
import os
import platform
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work")
PLUGSEAL = os.path.join(ROOT, "build", "plugseal")
FLOOR = os.path.join(ROOT, "build", "bench_floor")
MIB = 1 << 20


def tree(kind):
    path = os.path.join(WORK, kind)
    stamp = os.path.join(WORK, f"{kind}.done")
    if not os.path.exists(stamp):
        subprocess.run(["rm", "-rf", path], check=True)
        print(f"generating {kind} tree ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "gen_tree.py"), kind, path], check=True)
        open(stamp, "w").close()
    return path


def source_stats(path):
    files, size = 0, 0
    for dirpath, _, names in os.walk(path):
        for name in names:
            low = name.lower()
            if name.startswith(".") or low.endswith(".crx") or name == "dev-key.pem":
                continue
            files += 1
            size += os.lstat(os.path.join(dirpath, name)).st_size
    return files, size


def timed(cmd):
    """Wall time of one run, and its peak resident memory in bytes."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{done.stderr}")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return elapsed, rss * 1024


def archive_size(crx):
    with open(crx, "rb") as f:
        head = f.read(12)
    header_length = int.from_bytes(head[8:12], "little")
    return os.path.getsize(crx) - 12 - header_length


def measure(kind, runs, key):
    src = tree(kind)
    files, source_bytes = source_stats(src)
    crx = os.path.join(WORK, f"{kind}.crx")
    floor_out = os.path.join(WORK, f"{kind}.floor")
    pack_cmd = [PLUGSEAL, "pack", "-dir", src, "-key", key, "-out", crx]
    floor_cmd = [FLOOR, src, floor_out]
    timed(pack_cmd)  # warm the page cache for both
    timed(floor_cmd)
    pack, floor, rss = [], [], []
    for _ in range(runs):  # interleaved, so that drift hits both alike
        t, r = timed(pack_cmd)
        pack.append(t)
        rss.append(r)
        floor.append(timed(floor_cmd)[0])
    zlib = int(subprocess.run([FLOOR, "--zlib", src], capture_output=True, text=True,
                              check=True).stdout)
    archive = archive_size(crx)
    for path in (crx, floor_out):
        os.remove(path)
    return {
        "tree": kind, "files": files, "source": source_bytes,
        "pack": statistics.median(pack), "floor": statistics.median(floor),
        "rss": max(rss), "archive": archive, "zlib": zlib,
    }


def table(rows):
    lines = [
        "| tree | files | source MiB | pack s | floor s | pack/floor | pack s per 10k files "
        "| peak RSS MiB | budget MiB | archive bytes | zlib-5 archive bytes | archive vs zlib-5 |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        budget = (r["source"] + r["archive"]) / MIB + 64
        lines.append(
            f"| {r['tree']} | {r['files']} | {r['source'] / MIB:.1f} | {r['pack']:.3f} "
            f"| {r['floor']:.3f} | {r['pack'] / r['floor']:.2f} "
            f"| {r['pack'] / r['files'] * 10000:.3f} | {r['rss'] / MIB:.1f} | {budget:.1f} "
            f"| {r['archive']} | {r['zlib']} | {(r['archive'] / r['zlib'] - 1) * 100:+.3f}% |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--trees", default="typical,large,many,many-half")
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    key = os.path.join(WORK, "bench-key.pem")
    if not os.path.exists(key):
        subprocess.run([PLUGSEAL, "keygen", "-out", key], check=True, capture_output=True)
    rows = [measure(kind, args.runs, key) for kind in args.trees.split(",")]
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.processor())
    text = (f"# pack benchmark\n\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores ({cpu}), "
            f"median of {args.runs} runs, warm page cache. Budget = source + archive + 64 MiB.\n\n"
            f"{table(rows)}\n")
    print(text)
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
