#!/usr/bin/env python3
"""Builds the web stub and pages with emscripten into their own build
directory (the song tools of this host build make the song images and pack
the pages) and reports what a visitor downloads for each page: one file,
plain and gzipped."""
import argparse
import gzip
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cross_tree  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    cross_tree.add_arguments(ap)
    ap.add_argument("--host-pack", required=True)
    args = ap.parse_args()
    if shutil.which("emcc") is None or shutil.which("node") is None:
        print("SKIP: emscripten is not installed; scripts/install-deps.sh --test installs it")
        return 77
    print("web build: %.1f s" % cross_tree.build_tree(args, "emscripten.cmake",
                                                         "-DPLAYTUNE_HOST_PACK=" + args.host_pack))

    failures = 0
    stub = [os.path.join(args.build, "web", "playtune-stub." + ext) for ext in ("html", "wasm")]
    pages = [os.path.join(args.build, "web", "site", "playtune-%s.html" % song) for song in ("a", "b")]
    for path in stub + pages:
        if not os.path.exists(path):
            print("FAIL missing %s" % path)
            failures += 1
            continue
        with open(path, "rb") as f:
            data = f.read()
        print("ok   %s: %d bytes, %d gzipped" % (os.path.basename(path), len(data), len(gzip.compress(data, 9))))
    # A page is one file: the folder holds nothing else it could load.
    extra = sorted(set(os.listdir(os.path.dirname(pages[0]))) - {os.path.basename(p) for p in pages})
    if extra:
        print("FAIL the pages' folder holds more than the pages: %s" % ", ".join(extra))
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
