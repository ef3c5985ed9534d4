// The texts a banner shows: the song file's [info] values, checked when the
// song is compiled, and the banner a packed program carries, checked again
// when it is read. Both are printed to a terminal as they are.
#pragma once
#include <string_view>

namespace playtune {

// Why text cannot be shown in a banner, or nullptr when it can: it must be
// UTF-8 without control characters (C0, DEL, C1), which a terminal could
// take as commands; newlines ('\n') only where allowed.
const char* bannerTextProblem(std::string_view text, bool newlines);

}  // namespace playtune
