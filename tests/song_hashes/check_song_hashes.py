#!/usr/bin/env python3
"""Renders songs A and B whole at two fixed seeds (float32, interleaved, little
endian) and compares the SHA-256 of each render with the pinned value.

A song change that is meant to change the sound updates the table in the same
commit: `check_song_hashes.py RENDER --print` prints the current values."""
import hashlib
import subprocess
import sys

# (song, seed) -> SHA-256 of `playtune-render --song S --seed N --format f32 -o -`
EXPECTED = {
    ("a", 1): "2cb3a5e85f99cd21064e4c8134240ef6208fd3b01f7f1bf57e35ebcb17543241",
    ("a", 3000000000): "4a24f0f89104a9531534fcdcacecb50760ee0a3eaa52c07ff6928e4cb77a3c72",
    ("b", 1): "221e468529ed486c572b6361cf9e219f0c55394e02f036935eca36737996c387",
    ("b", 3000000000): "e1e5f87f84dec7f61d92981623c595e588472fd238aaf2cdf605d791cd94ccb7",
}


def render_hash(render, song, seed):
    proc = subprocess.Popen([render, "--song", song, "--seed", str(seed), "--format", "f32",
                             "-o", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    digest = hashlib.sha256()
    frames = 0
    while chunk := proc.stdout.read(1 << 20):
        digest.update(chunk)
        frames += len(chunk)
    if proc.wait() != 0:
        sys.exit(f"song_hashes: render of song {song} seed {seed} failed ({proc.returncode})")
    return digest.hexdigest(), frames // 8


def main():
    render = sys.argv[1]
    printing = "--print" in sys.argv[2:]
    failed = 0
    for (song, seed), want in EXPECTED.items():
        got, frames = render_hash(render, song, seed)
        if printing:
            print(f'    ("{song}", {seed}): "{got}",')
        elif got != want:
            print(f"song {song} seed {seed}: {frames} frames hash {got}, expected {want}")
            failed += 1
        else:
            print(f"song {song} seed {seed}: {frames} frames, hash matches")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
