// The engine's hard maths cases, run in the web build (under node): the
// WebAssembly C library must give the floats the native renders were made with.
#include <cinttypes>
#include <cstdio>

#include "tests/maths_cases.h"

int main() {
    using namespace playtune::maths;
    int failures = 0, index = 0;
    for (const Case& c : kCases) {
        const uint32_t got = evaluate(c);
        if (got != c.expected) {
            std::printf("FAIL case %d: op %d x %a y %a gives 0x%08" PRIx32 ", renders use 0x%08" PRIx32 "\n", index,
                        int(c.op), double(c.x), double(c.y), got, c.expected);
            ++failures;
        }
        ++index;
    }
    std::printf("%d cases, %d failed\n", index, failures);
    return failures == 0 ? 0 : 1;
}
