#!/usr/bin/env python3
"""A plug-in whose manifest.json is shaped like a real one and made big: the
usual members, then long lists of content scripts (objects with lists of
match patterns and files), web-accessible resources, declarative rules with
numbers, long lists of small numbers and short strings, and settings nested
some levels deep; written compact, as build tools write it (the hardest case
per byte: no whitespace to spare). Every file it names is in the plug-in, so
that pack has nothing to warn about.

    bench/big_manifest.py SIZE_MB DIR
"""
import json
import os
import random
import sys

FOLDERS = ["js", "css", "lib", "vendor/ui", "content/sites", "assets/icons"]
STEMS = ["main", "site", "panel", "hook", "util"]
OTHER_FILES = ["icons/16.png", "icons/48.png", "icons/128.png", "background.js", "popup.html",
               "_locales/en/messages.json"]


def _path(rng, ext):
    return f"{rng.choice(FOLDERS)}/{rng.choice(STEMS)}-{rng.randrange(8)}.{ext}"


def named_files():
    """Every file a manifest of big_manifest names."""
    return OTHER_FILES + [f"{folder}/{stem}-{n}.{ext}" for folder in FOLDERS for stem in STEMS
                          for n in range(8) for ext in ("js", "css", "png")]


def write_plugin(folder, manifest):
    """`manifest` and every file it may name, under `folder`."""
    for name in named_files():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("{}" if name.endswith(".json") else "x")
    with open(os.path.join(folder, "manifest.json"), "wb") as f:
        f.write(manifest)


def _match(rng):
    host = f"{rng.choice(['www.', '*.', ''])}site{rng.randrange(10**5)}.{rng.choice(['com', 'org', 'cn'])}"
    return f"https://{host}/{rng.choice(['*', 'app/*', 'watch*', 'search?q=*'])}"


def _content_script(rng):
    return {
        "matches": [_match(rng) for _ in range(rng.randrange(1, 6))],
        "exclude_matches": [_match(rng)] if rng.random() < 0.3 else [],
        "js": [_path(rng, "js") for _ in range(rng.randrange(1, 4))],
        "css": [_path(rng, "css") for _ in range(rng.randrange(0, 2))],
        "run_at": rng.choice(["document_start", "document_end", "document_idle"]),
        "all_frames": rng.random() < 0.5,
        "world": rng.choice(["ISOLATED", "MAIN"]),
    }


def _rule(rng, rule_id):
    return {
        "id": rule_id,
        "priority": rng.randrange(1, 100),
        "action": {"type": rng.choice(["block", "allow", "upgradeScheme"])},
        "condition": {
            "urlFilter": f"||ads{rng.randrange(10**5)}.example.com^",
            "resourceTypes": rng.sample(["script", "image", "xmlhttprequest", "sub_frame"], 2),
            "weights": [round(rng.uniform(-100, 100), 3) for _ in range(4)],
        },
    }


def _nested(rng, depth):
    if depth == 0:
        return {"enabled": rng.random() < 0.5, "limit": rng.randrange(10**4), "label": "设置"}
    return {"level": depth, "child": _nested(rng, depth - 1), "note": f"group {rng.randrange(999)}"}


def big_manifest(size_bytes, seed=1):
    rng = random.Random(seed)
    manifest = {
        "manifest_version": 3,
        "name": "__MSG_appName__",
        "default_locale": "en",
        "version": "1.2.3",
        "description": "A plug-in with a very large manifest, for the memory bounds.",
        "icons": {"16": "icons/16.png", "48": "icons/48.png", "128": "icons/128.png"},
        "permissions": ["storage", "tabs", "scripting", "declarativeNetRequest"],
        "background": {"service_worker": "background.js"},
        "action": {"default_popup": "popup.html", "default_icon": "icons/48.png"},
        "content_scripts": [],
        "web_accessible_resources": [],
        "rules": [],
        "settings": [],
        "numbers": [],
        "strings": [],
    }
    # Each round adds about 2 KB; grow until the text reaches the size.
    size = len(_compact(manifest))
    rule_id = 0
    while size < size_bytes:
        added = [("content_scripts", _content_script(rng)),
                 ("web_accessible_resources",
                  {"resources": [_path(rng, "png") for _ in range(3)], "matches": [_match(rng)]})]
        for _ in range(2):
            rule_id += 1
            added.append(("rules", _rule(rng, rule_id)))
        if rng.random() < 0.05:
            added.append(("settings", _nested(rng, rng.randrange(5, 40))))
        added += [("numbers", rng.randrange(1000)) for _ in range(100)]
        added += [("strings", f"s{rng.randrange(1000)}") for _ in range(40)]
        for member, value in added:
            manifest[member].append(value)
            size += len(_compact(value)) + 1
    return _compact(manifest)


def number_list_manifest(size_bytes, seed=1):
    """A manifest that is little but one long array of one-digit numbers:
    the most values a text of its size can hold, and so the hardest case for
    a reader that keeps something for each value."""
    rng = random.Random(seed)
    head = b'{"manifest_version":3,"name":"numbers","version":"1","numbers":['
    count = max(1, (size_bytes - len(head) - 2) // 2)
    return head + b",".join(str(rng.randrange(10)).encode() for _ in range(count)) + b"]}"


def _compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


if __name__ == "__main__":
    text = big_manifest(int(float(sys.argv[1]) * 1e6))
    write_plugin(sys.argv[2], text)
    print(f"{len(text)} bytes")
