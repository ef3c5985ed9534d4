// A property that a fuzz target asserts: when it fails, the input is a
// finding, reported with one line saying what broke.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace playtune::fuzz {

inline void require(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "property broken: %s\n", what.c_str());
    std::abort();
}

}  // namespace playtune::fuzz
