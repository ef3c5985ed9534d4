# The web pages, built with Debian's emscripten (package emscripten). Its
# prebuilt system libraries serve, so the build needs no network and no cache
# of its own.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# emscripten's JavaScript tools, run at link time, look for their node
# modules (acorn) where Debian puts them.
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)

# WebAssembly has no floating-point exception flags (its arithmetic is
# always round to nearest, exceptions masked), so the options that keep the
# arithmetic exactly as written only warn about them.
# The engine's lane vectors become wasm's 128-bit SIMD (simd128, in every
# current browser): the same lane-wise IEEE arithmetic, so every render is
# bit-identical to the scalar build's and the console players', at some 1.6
# to 2 times the speed.
set(CMAKE_CXX_FLAGS_INIT "-Wno-unsupported-floating-point-opt -msimd128")
