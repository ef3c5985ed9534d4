#!/usr/bin/env python3
"""The engine as the Windows players build it (the small-code configuration,
mingw-w64), rendering songs A and B whole under Wine: every render must hash
as the Linux render pinned in tests/song_hashes does, with the processor's
lanes and with the baseline lanes forced. A render, not playback."""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "song_hashes"))
import check_song_hashes  # noqa: E402  (the pinned Linux hashes)
import windows_e2e  # noqa: E402  (finding and starting Wine)

# Each song once at the first pinned seed on the processor's lanes, and song A
# again with the baseline lanes forced (where the processor has AVX2, the
# other set): each render takes seconds of Wine time.
SEED = 1
CASES = [("a", SEED, "processor"), ("b", SEED, "processor"), ("a", SEED, "baseline")]


def render_hash(wine, driver, song, seed, lanes):
    args = [wine.wine, driver, song, str(seed)] + (["baseline"] if lanes == "baseline" else [])
    proc = subprocess.Popen(args, env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    digest = hashlib.sha256()
    size = 0
    while chunk := proc.stdout.read(1 << 20):
        digest.update(chunk)
        size += len(chunk)
    err = proc.stderr.read().decode(errors="replace").strip()
    if proc.wait() != 0:
        return None, "exit code %d: %s" % (proc.returncode, err)
    return digest.hexdigest(), "%d frames" % (size // 8)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True, help="playtune-render-songs.exe of the cross build")
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    wine_path = windows_e2e.find_wine()
    if wine_path is None:
        print("SKIP: Wine is not installed; scripts/install-deps.sh --test installs it")
        return 77
    os.makedirs(args.work, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        wine = windows_e2e.Wine(wine_path, work, os.environ)
        try:
            if not wine.start():
                print("SKIP: Wine cannot make its prefix here (see %s)" % wine.log.name)
                return 77
            failures = 0
            for song, seed, lanes in CASES:
                start = time.time()
                got, detail = render_hash(wine, args.driver, song, seed, lanes)
                want = check_song_hashes.EXPECTED[(song, seed)]
                ok = got == want
                failures += not ok
                print("%s song %s seed %d, %s lanes: %s, %.1f s%s" % (
                    "ok  " if ok else "FAIL", song, seed, lanes, detail, time.time() - start,
                    "" if ok or got is None else " (hash %s, Linux %s)" % (got, want)), flush=True)
        finally:
            wine.stop()
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
