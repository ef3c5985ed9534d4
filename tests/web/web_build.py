#!/usr/bin/env python3
"""Builds the web pages with emscripten into their own build directory (the
song tools of this host build make the song images) and reports what a
visitor downloads for each page: its html, scripts and module, plain and
gzipped."""
import argparse
import glob
import gzip
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cross_tree  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    cross_tree.add_arguments(ap)
    args = ap.parse_args()
    if shutil.which("emcc") is None or shutil.which("node") is None:
        print("SKIP: emscripten is not installed; scripts/install-deps.sh --test installs it")
        return 77
    print("web build: %.1f s" % cross_tree.build_tree(args, "emscripten.cmake"))

    site = os.path.join(args.build, "web", "site")
    scripts = sorted(glob.glob(os.path.join(site, "*.js")))
    failures = 0
    for song in ("a", "b"):
        files = [os.path.join(site, "playtune-%s.%s" % (song, ext)) for ext in ("html", "wasm")] + scripts
        missing = [f for f in files if not os.path.exists(f)]
        if missing:
            print("FAIL playtune-%s: missing %s" % (song, ", ".join(missing)))
            failures += 1
            continue
        plain = sum(os.path.getsize(f) for f in files)
        packed = sum(len(gzip.compress(open(f, "rb").read(), 9)) for f in files)
        print("ok   playtune-%s.html: %d bytes (html + js + wasm), %d gzipped" % (song, plain, packed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
