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
    ("a", 1): "2c958d411ead52c8ddef0aad1637a6513c51ad80120d33c85f434df15b2ae390",
    ("a", 3000000000): "ec2b4824c93dd0b99e3f93a63f7d110ea7f84cbf02f0fc824c624d5cb7a77dcb",
    ("b", 1): "2770359c1dfeaabcafeb338c2a9d3c8a74fff7488c8748d1d1a709d7200402dc",
    ("b", 3000000000): "7c915dcd4e36b8c8ce6e54bc600215ae6e0887ea17b2ef6c38039016b100e6ea",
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
