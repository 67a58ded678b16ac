#!/usr/bin/env python3
"""Benchmarks `plugseal pack` against the single-threaded floor.

    bench/run.py [--runs N] [--trees typical,large,real,many,many-half]
                 [--plugseal PATH] [--before PATH] [--zip-out] [--out FILE]

Generates the trees once (bench/work/), then for each tree runs pack and the
floor N times (7 by default), one after the other, and reports the median
wall times with their spread (lowest to highest), the median of the ratios
of each pair, the median CPU times (user + sys), pack's peak resident
memory, the archive size and zlib's size for the same archive. Prints one
table and writes it to bench/results.md (or FILE). --plugseal benchmarks
another build of plugseal; --before adds an older build to the same
rounds, on rows of its own; --zip-out adds rows of the same builds run
with -zip-out (the store zip written beside the package), and the median
of each such run's ratio to the run without it in the same round.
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
    """Wall time of one run, its CPU time (user + sys) and its peak resident
    memory in bytes."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(cmd)}\n{done.stderr}")

    def field(name):
        return float(re.search(name + r": ([\d.]+)", done.stderr).group(1))

    cpu = field(r"User time \(seconds\)") + field(r"System time \(seconds\)")
    return elapsed, cpu, int(field(r"Maximum resident set size \(kbytes\)")) * 1024


def archive_size(crx):
    with open(crx, "rb") as f:
        head = f.read(12)
    header_length = int.from_bytes(head[8:12], "little")
    return os.path.getsize(crx) - 12 - header_length


def measure(kind, runs, key, builds):
    """One row per build of plugseal: (label, binary, extra options)
    triples, run in turn with the floor in every round."""
    src = tree(kind)
    files, source_bytes = source_stats(src)
    crx = os.path.join(WORK, f"{kind}.crx")
    pack_cmds = [[binary, "pack", "-dir", src, "-key", key, "-out", crx] + extra
                 for _, binary, extra in builds]
    floor_cmd = [FLOOR, src]
    for cmd in pack_cmds + [floor_cmd]:  # warm the page cache for all
        timed(cmd)
    packs, floor = [[] for _ in builds], []
    for _ in range(runs):  # interleaved, so that drift hits all alike
        for cmd, pack in zip(pack_cmds, packs):
            pack.append(timed(cmd))
        floor.append(timed(floor_cmd))
    zlib = int(subprocess.run([FLOOR, "--zlib", src], capture_output=True, text=True,
                              check=True).stdout)
    rows = []
    for (label, _, _), cmd, pack in zip(builds, pack_cmds, packs):
        subprocess.run(cmd, check=True, capture_output=True)
        rows.append({
            "tree": kind + label, "files": files, "source": source_bytes,
            "pack": [p[0] for p in pack], "floor": [f[0] for f in floor],
            "ratio": statistics.median(p[0] / f[0] for p, f in zip(pack, floor)),
            "pack_cpu": statistics.median(p[1] for p in pack),
            "floor_cpu": statistics.median(f[1] for f in floor),
            "rss": max(p[2] for p in pack), "archive": archive_size(crx), "zlib": zlib,
        })
    os.remove(crx)
    for i, (_, _, extra) in enumerate(builds):
        if extra:  # the same build without -zip-out is the one before
            rows[i]["vs_plain"] = statistics.median(
                p[0] / w[0] for p, w in zip(packs[i], packs[i - 1]))
    zip_out = os.path.join(WORK, f"{kind}.zip")
    if os.path.exists(zip_out):
        os.remove(zip_out)
    return rows


def spread(times):
    return f"{statistics.median(times):.3f} ({min(times):.3f}–{max(times):.3f})"


def table(rows):
    lines = [
        "| tree | files | source MiB | pack s (spread) | floor s (spread) | pack/floor "
        "| pack CPU s | floor CPU s | peak RSS MiB | archive bytes | zlib-5 archive bytes "
        "| archive vs zlib-5 |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    with_zip = any("vs_plain" in r for r in rows)
    if with_zip:
        lines[0] += " -zip-out vs without |"
        lines[1] += "---:|"
    for r in rows:
        line = (
            f"| {r['tree']} | {r['files']} | {r['source'] / MIB:.1f} | {spread(r['pack'])} "
            f"| {spread(r['floor'])} | {r['ratio']:.2f} | {r['pack_cpu']:.2f} "
            f"| {r['floor_cpu']:.2f} | {r['rss'] / MIB:.1f} "
            f"| {r['archive']} | {r['zlib']} | {(r['archive'] / r['zlib'] - 1) * 100:+.3f}% |")
        if with_zip:
            line += f" {(r['vs_plain'] - 1) * 100:+.1f}% |" if "vs_plain" in r else " |"
        lines.append(line)
    return "\n".join(lines)


def bench_key():
    """The key every benchmark packs with, made once."""
    os.makedirs(WORK, exist_ok=True)
    key = os.path.join(WORK, "bench-key.pem")
    if not os.path.exists(key):
        subprocess.run([PLUGSEAL, "keygen", "-out", key], check=True, capture_output=True)
    return key


def write_report(title, runs, what, table_text, out):
    """Prints a results page and writes it to `out`: the date, the machine
    and `what` was measured, then the table."""
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.processor())
    text = (f"# {title}\n\n{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores ({cpu}), "
            f"{runs} runs of {what}\n\n{table_text}\n")
    print(text)
    with open(out, "w") as f:
        f.write(text)


def with_zip_out(builds, kind, zip_out):
    """The builds as (label, binary, extra options), each followed by
    itself with -zip-out when asked for."""
    runs = []
    for label, binary in builds:
        runs.append((label, binary, []))
        if zip_out:
            runs.append((label + " -zip-out", binary,
                         ["-zip-out", os.path.join(WORK, f"{kind}.zip")]))
    return runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--trees", default="typical,large,real,many,many-half")
    parser.add_argument("--plugseal", default=PLUGSEAL)
    parser.add_argument("--before", help="an older plugseal, run in the same rounds")
    parser.add_argument("--zip-out", action="store_true",
                        help="also run each build with -zip-out, in the same rounds")
    parser.add_argument("--out", default=os.path.join(HERE, "results.md"))
    args = parser.parse_args()
    key = bench_key()
    builds = [("", args.plugseal)]
    if args.before:
        builds.append((" (before)", args.before))
    rows = [row for kind in args.trees.split(",")
            for row in measure(kind, args.runs, key, with_zip_out(builds, kind, args.zip_out))]
    write_report("pack benchmark", args.runs,
                 "pack and the floor, one after the other, warm page cache: median wall time "
                 "(lowest–highest), median of the pairs' ratios, median CPU time. The floor "
                 "compresses, checksums and hashes on one thread and writes nothing.",
                 table(rows), args.out)


if __name__ == "__main__":
    main()
