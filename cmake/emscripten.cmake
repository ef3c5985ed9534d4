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
set(CMAKE_CXX_FLAGS_INIT "-Wno-unsupported-floating-point-opt")
