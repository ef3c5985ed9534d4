// Checks that a step with a double constant, taken in double and then
// rounded to float, can never meet a float tie over a whole range of
// operands: where that holds, the engine's lanes skip the tie test.
#pragma once

namespace playtune::test {

// a k for every float a in the normal range: whether its double is a float
// tie depends on the significand of a alone, so all 2^23 are tried.
bool productNeverTies(double k);

// k + a for every float a between lo and hi (one sign; 0 may be an end).
// For each binade of a and each binade of the sum: either every such sum is
// exact in double, or no rounding error of the double sum (at most half its
// last place) can reach a float tie, since k lies farther than that from
// every point k + a - tie can take (a multiple of a's last place, or an odd
// multiple of half the float's last place), or farther from every tie than
// the largest a moves it.
bool sumNeverTies(double k, float lo, float hi);

}  // namespace playtune::test
