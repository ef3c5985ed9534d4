"""A second build of this tree for another target (Windows, the web), in its
own build directory: the song tools of the host build make its song images."""
import os
import subprocess
import time


def add_arguments(ap):
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--host-compile", required=True)
    ap.add_argument("--host-embed", required=True)
    ap.add_argument("--werror", default="OFF", help="PLAYTUNE_WERROR of this build (CI passes the host build's setting)")


def build_tree(args, toolchain, *defines):
    """Configures with cmake/<toolchain> and builds; returns the seconds taken."""
    start = time.time()
    subprocess.run(["cmake", "-S", args.source, "-B", args.build, "-G", "Ninja",
                    "--toolchain", os.path.join(args.source, "cmake", toolchain),
                    "-DCMAKE_BUILD_TYPE=Release",
                    "-DPLAYTUNE_HOST_COMPILE=" + args.host_compile,
                    "-DPLAYTUNE_HOST_EMBED=" + args.host_embed,
                    "-DPLAYTUNE_WERROR=" + args.werror] + list(defines),
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j2"], check=True)
    return time.time() - start
