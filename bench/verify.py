#!/usr/bin/env python3
"""Benchmarks `crxverify -archive` against its single-threaded floor.

    bench/verify.py [--runs N] [--trees real,large,many] [--crxverify PATH]
                    [--before PATH] [--out FILE]

Packs each benchmark tree once (bench/work/, with build/plugseal), then runs
`crxverify -archive` and the floor N times (7 by default), one after the
other, and reports the median wall times with their spread, the median of
the pairs' ratios, the median CPU times and crxverify's peak resident
memory. The floor (bench_verify_floor) reads the package whole, hashes it
with SHA-256, then inflates every entry with libdeflate and takes its
CRC-32, all on one thread. Prints one table and writes it to
bench/verify-results.md (or FILE).
"""
import argparse
import os
import statistics
import subprocess

from run import MIB, PLUGSEAL, ROOT, WORK, bench_key, spread, timed, tree, write_report

HERE = os.path.dirname(os.path.abspath(__file__))
CRXVERIFY = os.path.join(ROOT, "build", "crxverify")
FLOOR = os.path.join(ROOT, "build", "bench_verify_floor")


def package(kind, key):
    crx = os.path.join(WORK, f"{kind}-verify.crx")
    if not os.path.exists(crx):
        subprocess.run([PLUGSEAL, "pack", "-dir", tree(kind), "-key", key, "-out", crx],
                       check=True, capture_output=True)
    return crx


def measure(kind, runs, key, builds):
    crx = package(kind, key)
    verify_cmds = [[binary, "-archive", crx] for _, binary in builds]
    floor_cmd = [FLOOR, crx]
    for cmd in verify_cmds + [floor_cmd]:  # warm the page cache for all
        timed(cmd)
    verifies, floor = [[] for _ in builds], []
    for _ in range(runs):  # interleaved, so that drift hits all alike
        for cmd, verify in zip(verify_cmds, verifies):
            verify.append(timed(cmd))
        floor.append(timed(floor_cmd))
    return [{
        "tree": kind + label, "package": os.path.getsize(crx),
        "verify": [v[0] for v in verify], "floor": [f[0] for f in floor],
        "ratio": statistics.median(v[0] / f[0] for v, f in zip(verify, floor)),
        "verify_cpu": statistics.median(v[1] for v in verify),
        "floor_cpu": statistics.median(f[1] for f in floor),
        "rss": max(v[2] for v in verify), "floor_rss": max(f[2] for f in floor),
    } for (label, _), verify in zip(builds, verifies)]


def table(rows):
    lines = [
        "| tree | package MiB | crxverify -archive s (spread) | floor s (spread) "
        "| crxverify/floor | crxverify CPU s | floor CPU s | peak RSS MiB | floor RSS MiB |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        lines.append(
            f"| {r['tree']} | {r['package'] / MIB:.1f} | {spread(r['verify'])} "
            f"| {spread(r['floor'])} | {r['ratio']:.2f} | {r['verify_cpu']:.2f} "
            f"| {r['floor_cpu']:.2f} | {r['rss'] / MIB:.1f} | {r['floor_rss'] / MIB:.1f} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--trees", default="real,large,many")
    parser.add_argument("--crxverify", default=CRXVERIFY)
    parser.add_argument("--before", help="an older crxverify, run in the same rounds")
    parser.add_argument("--out", default=os.path.join(HERE, "verify-results.md"))
    args = parser.parse_args()
    key = bench_key()
    builds = [("", args.crxverify)]
    if args.before:
        builds.append((" (before)", args.before))
    rows = [row for kind in args.trees.split(",")
            for row in measure(kind, args.runs, key, builds)]
    write_report("crxverify benchmark", args.runs,
                 "`crxverify -archive` and the floor, one after the other, warm page cache: "
                 "median wall time (lowest–highest), median of the pairs' ratios, median CPU "
                 "time. The floor reads the package whole, hashes it, then inflates and "
                 "checksums every entry, on one thread.", table(rows), args.out)


if __name__ == "__main__":
    main()
