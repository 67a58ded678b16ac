#!/usr/bin/env python3
"""Generates a reproducible synthetic plug-in tree for the benchmarks.

    gen_tree.py typical|large|many|many-half|many-200k DEST

The same kind and seed always give the same files, byte for byte.
"""
import json
import os
import random
import sys

SEED = 20261215

WORDS = ("const let var function return if else for while await async import export "
         "default class extends this new null true false undefined document window "
         "chrome runtime storage tabs message listener callback promise resolve reject "
         "element query selector style width height color margin padding border").split()


def js_text(rng, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        line = f"  {line}({rng.randint(0, 9999)});\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()


def css_text(rng, size):
    out, n = [], 0
    while n < size:
        rule = (f".c{rng.randint(0, 5000)} {{ color: #{rng.randint(0, 0xFFFFFF):06x}; "
                f"margin: {rng.randint(0, 40)}px; }}\n")
        out.append(rule)
        n += len(rule)
    return "".join(out)[:size].encode()


def html_text(rng, size):
    out, n = ["<!doctype html>\n<html><body>\n"], 0
    while n < size:
        tag = f'<div class="c{rng.randint(0, 500)}">{" ".join(rng.choice(WORDS) for _ in range(8))}</div>\n'
        out.append(tag)
        n += len(tag)
    return "".join(out)[:size].encode()


def json_text(rng, size):
    items, n = {}, 0
    while n < size:
        key = f"{rng.choice(WORDS)}_{rng.randint(0, 99999)}"
        items[key] = {"message": " ".join(rng.choice(WORDS) for _ in range(6))}
        n += len(key) + 60
    return json.dumps(items, indent=2).encode()[:max(size, 2)]


def blob(rng, size):
    return rng.randbytes(size)


def compressible_binary(rng, size):
    block = rng.randbytes(4096)
    out = bytearray()
    while len(out) < size:
        chunk = bytearray(block)
        for _ in range(64):
            chunk[rng.randrange(len(chunk))] = rng.randrange(256)
        out += chunk
    return bytes(out[:size])


TEXT_KINDS = [(".js", js_text), (".css", css_text), (".html", html_text), (".json", json_text)]


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def manifest():
    return json.dumps({"manifest_version": 3, "name": "bench", "version": "1.0.0",
                       "background": {"service_worker": "background.js"}}, indent=2).encode()


def gen_mixed(rng, root, files, text_bytes, blob_bytes, big_files):
    write(root, "manifest.json", manifest())
    for i in range(files):
        if rng.random() < 0.15:
            write(root, f"img/{i % 7}/blob{i}.png", blob(rng, blob_bytes // max(1, files // 7)))
            continue
        ext, make = rng.choice(TEXT_KINDS)
        size = int(rng.expovariate(1 / (text_bytes / files)))
        write(root, f"src/m{i % 13}/f{i}{ext}", make(rng, max(size, 16)))
    for lang in ("en", "zh_CN", "de", "fr", "ja"):
        write(root, f"_locales/{lang}/messages.json", json_text(rng, 8000))
    for i, (size, compressible) in enumerate(big_files):
        make = compressible_binary if compressible else blob
        write(root, f"assets/big{i}.bin", make(rng, size))


def gen_many(rng, root, files):
    write(root, "manifest.json", manifest())
    for i in range(files):
        ext, make = TEXT_KINDS[i % len(TEXT_KINDS)]
        rel = f"d{i % 50}/e{(i // 50) % 40}/f{i}{ext}"
        write(root, rel, make(rng, rng.randint(100, 1500)))


def main():
    kind, dest = sys.argv[1], sys.argv[2]
    rng = random.Random(f"{SEED}-{kind}")
    mb = 1 << 20
    if kind == "typical":
        gen_mixed(rng, dest, files=300, text_bytes=3 * mb, blob_bytes=2 * mb, big_files=[])
    elif kind == "large":
        gen_mixed(rng, dest, files=3000, text_bytes=60 * mb, blob_bytes=40 * mb,
                  big_files=[(80 * mb, True), (60 * mb, False), (50 * mb, True)])
    elif kind == "many":
        gen_many(rng, dest, files=70000)
    elif kind == "many-half":
        gen_many(rng, dest, files=35000)
    elif kind == "many-200k":
        gen_many(rng, dest, files=200000)
    else:
        sys.exit(f"unknown tree kind: {kind}")


if __name__ == "__main__":
    main()
