// Little-endian 32-bit words, read bytewise: the patch map's words (and
// every word of a song image) lie at any offset, aligned or not.
#pragma once
#include <cstdint>

namespace playtune {

inline uint32_t readWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace playtune
