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
    ("a", 1): "06b9c44bf8cedaef151e9cdb31f918c270fb3052917201b04ca873d7dce7386d",
    ("a", 3000000000): "3a3573b6310de1471e879981b93f4c631d6571affcecb4413abd52c3dc0b8292",
    ("b", 1): "7fdebd39e4cb656b8b44b7b579fcc9e2b1c87ea49eddf441101678121ba6d285",
    ("b", 3000000000): "0bde7241695639ac401c00e18727bd6ebc88507ae17c664e7761dcd14a690f50",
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
