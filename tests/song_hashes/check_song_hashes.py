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
    ("a", 1): "71f5b66bda71fd7f2fed8187461698a73adfa1761c8837abf4ab495e988a6281",
    ("a", 3000000000): "a32c2ed4970cc6bbc1931b80e010260c2d013d6c02f297272410f231ba9c6a66",
    ("b", 1): "568285e1dbeef70a2f0ae2213081dca3db59c45ec04ccff8756dc8e98b7d4d47",
    ("b", 3000000000): "5ba260a92dda86aa52281dc922733106bac88e52bb69345655d8206a33ec1eb7",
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
