// test_backproject_sample_index.cpp — the back-projection's vectorisable sample index against the
// literal definition k = clamp(round(s) − 1, 0, M − 1) with round half away from zero and 0 for
// positions that are not finite.  Built with the plug-in's flags, and run over arrays the way
// the tile loop runs it, so that the vector form is the one compared.
#include "RoundHalfAway.h"
#include "SampleIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

int LiteralIndex(double s, int M)
{
  const double k = RoundHalfAway(s) - 1.0;
  return static_cast<int>(std::min(static_cast<double>(M - 1), std::max(0.0, k)));
}

// The positions that decide: every half-integer and integer of the column and just around them,
// zero, the ends, huge, infinite and not-a-number values, and random ones over the column.
std::vector<double> Positions(int M)
{
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> s = {0.0, -0.0, 0.49999999999999994, -0.49999999999999994, 0.5, -0.5, 1e-310, -1e-310,
                           1e300, -1e300, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           inf, -inf, std::numeric_limits<double>::quiet_NaN(), 2.4999, 2.5, -2.5, 4503599627370495.5,
                           2147483647.0, 2147483648.0, -2147483649.0};
  for (int k = -3; k <= M + 3; ++k) {
    for (double base : {k + 0.0, k + 0.5}) {
      s.push_back(base);
      s.push_back(std::nextafter(base, inf));
      s.push_back(std::nextafter(base, -inf));
    }
  }
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> column(-2.0, M + 2.0);
  for (int i = 0; i < 20000; ++i) s.push_back(column(random));
  return s;
}

class SampleIndexTest : public ::testing::TestWithParam<int> {};

TEST_P(SampleIndexTest, MatchesTheLiteralRoundingAndClamping)
{
  const int M = GetParam();
  const std::vector<double> s = Positions(M);
  // As the tile loop calls it: bounds from variables, over an array, into an int array.
  std::vector<int> k(s.size());
  const double lowest = kLowestPosition;
  const double highest = static_cast<double>(M);
  for (std::size_t i = 0; i < s.size(); ++i) k[i] = SampleIndex(s[i], lowest, highest);
  for (std::size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(k[i], LiteralIndex(s[i], M)) << "s = " << s[i] << " (" << std::hexfloat << s[i] << "), M = " << M;
  }
}

INSTANTIATE_TEST_SUITE_P(Columns, SampleIndexTest, ::testing::Values(1, 2, 3, 64, 2030, 1 << 20),
                         [](const ::testing::TestParamInfo<int>& info) { return "M" + std::to_string(info.param); });

}  // namespace
