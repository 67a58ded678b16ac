#!/usr/bin/env python3
"""Generates a reproducible synthetic plug-in tree for the benchmarks.

    gen_tree.py typical|large|real|many|many-half|many-200k DEST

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


# Identifiers as bundlers leave them: a few very common, a long tail of rare
# ones, so that the text compresses like minified code rather than like a
# small vocabulary repeated.
SYLLABLES = ("get set on add re move up date handle render use state props ref node list "
             "item key value data id name type event target ctx el fn cb opts init load "
             "fetch parse emit dispatch sub scribe tab win doc query store cache map").split()


def identifiers(rng, count):
    names = set()
    while len(names) < count:
        parts = [rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4))]
        names.add(parts[0] + "".join(p.capitalize() for p in parts[1:]) + rng.choice(("", "", "$", "_", str(rng.randint(0, 99)))))
    names = sorted(names)
    weights = [1 / (rank + 1) for rank in range(len(names))]
    return names, weights


def statement(rng, names, weights):
    a, b, c = rng.choices(names, weights, k=3)
    shape = rng.randrange(7)
    if shape == 0:
        piece = f'function {a}({b},{c}){{return {b}.{rng.choice(WORDS)}({c},{rng.randint(0, 4096)})}}'
    elif shape == 1:
        piece = f'var {a}={b}("{" ".join(rng.choices(WORDS, k=rng.randint(1, 5)))}");'
    elif shape == 2:
        piece = f'if({a}&&{b}.length>{rng.randint(0, 64)}){{{c}.push({a})}}else{{{c}={a}||null}}'
    elif shape == 3:
        piece = f'{a}.prototype.{b}=function({c}){{this.{c}={c};return this}};'
    elif shape == 4:
        piece = f'case {rng.randint(0, 999)}:return {a}.{b}[{rng.randint(0, 31)}];'
    elif shape == 5:
        piece = f'{a}["{rng.choice(WORDS)}-{rng.randint(0, 65535):x}"]={rng.random():.6f};'
    else:
        piece = f'const {a}=async({b})=>{{await {c}({b},{{{rng.choice(WORDS)}:!0}})}};'
    return piece + ("\n" if rng.random() < 0.02 else "")


def statements(rng, vocabulary, count):
    names, weights = vocabulary
    return [statement(rng, names, weights) for _ in range(count)]


def minified_js(rng, size, pool):
    """Statements drawn from a large pool: a repeat within DEFLATE's window
    is as rare as in real code, and drawing is fast enough for 80 MB."""
    out, n = [], 0
    while n < size:
        part = "".join(rng.choices(pool, k=max(1, (size - n) // 60 + 1)))
        out.append(part)
        n += len(part)
    return "".join(out)[:size].encode()


def svg_text(rng, size):
    out, n = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">'], 0
    while n < size:
        path = "M" + " ".join(f"{rng.uniform(0, 24):.2f},{rng.uniform(0, 24):.2f}"
                              for _ in range(rng.randint(4, 20)))
        piece = f'<path fill="#{rng.randint(0, 0xFFFFFF):06x}" d="{path}z"/>'
        out.append(piece)
        n += len(piece)
    return ("".join(out)[:max(size - 6, 0)] + "</svg>").encode()


def gen_real(rng, root):
    """About 80 MB in about 2,000 files, shaped like a published plug-in: a
    few bundles of 2 to 13 MB, hundreds of modules of 1 to 100 KB, fonts and
    images that barely compress, and small SVG, CSS and JSON files."""
    write(root, "manifest.json", manifest())
    pool = statements(rng, identifiers(rng, 6000), 200_000)
    for i, mb in enumerate((13, 9, 6, 4, 3, 2)):
        write(root, f"dist/chunk-{i}.bundle.js", minified_js(rng, mb << 20, pool))
    for i in range(1100):
        size = int(1024 * 100 ** rng.random())  # 1 to 100 KB, spread evenly in log scale
        write(root, f"dist/modules/m{i % 23}/mod{i}.js", minified_js(rng, size, pool))
    for i in range(220):
        write(root, f"assets/fonts/f{i}.woff2", blob(rng, int(4096 * 40 ** rng.random())))
    for i in range(260):
        write(root, f"assets/img/i{i}.png", blob(rng, int(2048 * 60 ** rng.random())))
    for i in range(300):
        write(root, f"assets/icons/s{i}.svg", svg_text(rng, int(300 * 20 ** rng.random())))
    for i in range(80):
        write(root, f"styles/c{i}.css", css_text(rng, int(1024 * 50 ** rng.random())))
    for lang in ("en", "zh_CN", "de", "fr", "ja", "es", "pt_BR", "ru"):
        write(root, f"_locales/{lang}/messages.json", json_text(rng, 30000))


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
    elif kind == "real":
        gen_real(rng, dest)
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
