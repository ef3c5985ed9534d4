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
import subprocess
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--host-compile", required=True)
    ap.add_argument("--host-embed", required=True)
    args = ap.parse_args()
    if shutil.which("emcc") is None or shutil.which("node") is None:
        print("SKIP: emscripten is not installed; scripts/install-deps.sh --test installs it")
        return 77
    start = time.time()
    subprocess.run(["cmake", "-S", args.source, "-B", args.build, "-G", "Ninja",
                    "--toolchain", os.path.join(args.source, "cmake", "emscripten.cmake"),
                    "-DCMAKE_BUILD_TYPE=Release",
                    "-DPLAYTUNE_HOST_COMPILE=" + args.host_compile,
                    "-DPLAYTUNE_HOST_EMBED=" + args.host_embed], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j2"], check=True)
    print("web build: %.1f s" % (time.time() - start))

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
