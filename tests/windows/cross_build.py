#!/usr/bin/env python3
"""Cross-builds the Windows players with mingw-w64 into their own build
directory (the song tools of this host build make the song images), with
the render driver of the Windows song-hash test, then
checks that each program needs nothing but the system's own DLLs and that the
two song players and the stub that playtune-pack gives a song to, stripped,
stay within their size limit."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import cross_tree  # noqa: E402

# DLLs every Windows installation has.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "dsound.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll"}
COMPILER = "x86_64-w64-mingw32-g++-win32"
# The song players carry one song each and must stay this small, stripped;
# so must the stub, which carries none yet.
PLAYER_SIZE_LIMIT = 256 * 1024
PROGRAMS = ("playtune-a.exe", "playtune-b.exe", "playtune-stub.exe", "playtune-extra.exe")


def main():
    ap = argparse.ArgumentParser()
    cross_tree.add_arguments(ap)
    ap.add_argument("--tone-image", required=True)
    args = ap.parse_args()
    if shutil.which(COMPILER) is None:
        print("SKIP: the mingw-w64 cross compiler (%s) is not installed; "
              "scripts/install-deps.sh --test installs g++-mingw-w64-x86-64" % COMPILER)
        return 77
    seconds = cross_tree.build_tree(args, "mingw-w64.cmake", "-DPLAYTUNE_EXTRA_IMAGE=" + args.tone_image,
                                   "-DPLAYTUNE_RENDER_DRIVER=ON")
    print("cross build: %.1f s" % seconds)

    failures = 0
    for name in PROGRAMS:
        exe = os.path.join(args.build, "app", name)
        if not os.path.exists(exe):
            print("FAIL %s was not built" % name)
            failures += 1
            continue
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                              capture_output=True, text=True).stdout
        dlls = sorted(set(d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)))
        foreign = [d for d in dlls if d not in SYSTEM_DLLS]
        print("%s %s: needs %s" % ("ok  " if not foreign else "FAIL", name, ", ".join(dlls)))
        failed = bool(foreign)
        with tempfile.TemporaryDirectory() as tmp:
            stripped = os.path.join(tmp, name)
            subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped, exe], check=True)
            size = os.path.getsize(stripped)
            # The tone player (a test's own song) has no limit.
            limited = name != "playtune-extra.exe"
            over = limited and size > PLAYER_SIZE_LIMIT
            print("%s %s: %d bytes stripped%s" % ("FAIL" if over else "    ", name, size,
                                                  " (limit %d)" % PLAYER_SIZE_LIMIT if limited else ""))
            failed = failed or over
        failures += failed
    print("%d passed, %d failed" % (len(PROGRAMS) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
