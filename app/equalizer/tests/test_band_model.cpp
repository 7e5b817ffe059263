#include "app/equalizer/BandModel.h"

#include <gtest/gtest.h>

namespace kv::eq {
namespace {

TEST(Limits, ShelfLimitTable) {
  const struct { int32_t rate; int16_t limit; } cases[] = {
      {16000, 5800}, {22050, 8000}, {32000, 11600}, {44100, 16000}, {48000, 16000},
      {88200, 32000}, {90315, 32700}, {11025, 4000}};
  for (const auto& c : cases) EXPECT_EQ(ShelfLimit(c.rate), c.limit) << c.rate;
}

TEST(Limits, ParametricLimitTable) {
  EXPECT_EQ(ParametricLimitRounded(44100, 1.0f), 11000);
  EXPECT_EQ(ParametricLimitRounded(48000, 1.0f), 12000);
  EXPECT_EQ(ParametricLimitRounded(22050, 1.0f), 5500);
  EXPECT_EQ(ParametricLimitRounded(32000, 1.0f), 8000);
  EXPECT_EQ(ParametricLimitFloored(44100, 2.0f), 5500);
  EXPECT_EQ(ParametricLimitFloored(44100, 3.0f), 3600);
  EXPECT_EQ(ParametricLimitRounded(44100, 3.0f), 3600);
}
}  // namespace
}  // namespace kv::eq
