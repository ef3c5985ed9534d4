// The engine's hard maths cases against this build's C library.
#include <gtest/gtest.h>

#include "tests/maths_cases.h"

namespace playtune::maths {
namespace {

TEST(MathsCases, ResultsAreTheRenderedOnes) {
    int index = 0;
    for (const Case& c : kCases) {
        EXPECT_EQ(evaluate(c), c.expected) << "case " << index << ": op " << int(c.op) << " x " << c.x << " y " << c.y;
        ++index;
    }
}

}  // namespace
}  // namespace playtune::maths
