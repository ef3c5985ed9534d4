#!/usr/bin/env python3
"""Renders songs A and B whole at two fixed seeds (float32, interleaved, little
endian) and compares the SHA-256 of each render with the pinned value. Each
song at seed 1 is rendered again with the baseline SIMD set forced, which must
give the same bits as the processor's widest set.

A song change that is meant to change the sound updates the table in the same
commit: `check_song_hashes.py RENDER --print` prints the current values."""
import hashlib
import subprocess
import sys

# (song, seed) -> SHA-256 of `playtune-render --song S --seed N --format f32 -o -`
EXPECTED = {
    ("a", 1): "0cc23d8943e90384184818c662c5a8cce1ac68eb6c2ffb79a922e97101e6d674",
    ("a", 3000000000): "353002c4d2f89f0c17fbbf58666b3a18390df9ba351d5e2c1d5839f592720e1c",
    ("b", 1): "59bd467e60cd046dab12f0b3a350160d01878b54a72664e92c949a2c20a566d7",
    ("b", 3000000000): "8f87be07d3d56ff053052d6aeeefdcaad60179b86b12d4f35cd5205a58716ae7",
}


def render_hash(render, song, seed, simd="processor"):
    proc = subprocess.Popen([render, "--song", song, "--seed", str(seed), "--simd", simd, "--format", "f32",
                             "-o", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    digest = hashlib.sha256()
    frames = 0
    while chunk := proc.stdout.read(1 << 20):
        digest.update(chunk)
        frames += len(chunk)
    summary = proc.stderr.read().decode(errors="replace")
    if proc.wait() != 0:
        sys.exit(f"song_hashes: render of song {song} seed {seed} failed ({proc.returncode})")
    # The summary names the set that ran: a forced baseline that did not take
    # would compare the wider set with itself.
    if simd == "baseline" and "baseline SIMD set" not in summary:
        sys.exit(f"song_hashes: song {song} did not render with the baseline SIMD set: {summary.strip()}")
    return digest.hexdigest(), frames // 8


def main():
    render = sys.argv[1]
    printing = "--print" in sys.argv[2:]
    failed = 0
    for (song, seed), want in EXPECTED.items():
        for simd in ("processor", "baseline") if seed == 1 and not printing else ("processor",):
            got, frames = render_hash(render, song, seed, simd)
            if printing:
                print(f'    ("{song}", {seed}): "{got}",')
            elif got != want:
                print(f"song {song} seed {seed} ({simd} SIMD set): {frames} frames hash {got}, expected {want}")
                failed += 1
            else:
                print(f"song {song} seed {seed} ({simd} SIMD set): {frames} frames, hash matches")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
