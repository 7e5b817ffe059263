// The plain-decimal rule, one table for every reader that uses it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/text/plain_number.h"

namespace {

TEST(PlainDecimal, AcceptsSignDigitsAndOnePoint) {
  // This is 1e-401, below the smallest double, so it takes the parser's out-of-range branch and
  // must come back as zero.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const struct {
    std::string text;
    double want;
  } cases[] = {{"1", 1.0},       {"+2", 2.0},  {"-2.5", -2.5}, {".5", 0.5},   {"3.", 3.0},
               {"-0.25", -0.25}, {"007", 7.0}, {"-90", -90.0}, {"0", 0.0},    {tiny, 0.0},
               {"-" + tiny, -0.0},
               {"0.10000000000000000000000000000000000000001", 0.1},
               {"123456789.125", 123456789.125}};
  for (const auto& c : cases) {
    // No row wants 99, so a parse that returned true without writing v would fail.
    double v = 99.0;
    ASSERT_TRUE(kv::text::ParsePlainDecimal(c.text, v)) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
    // -0.0 == 0.0 holds, so only the sign bit shows that the negative tiny row kept its minus.
    EXPECT_EQ(std::signbit(v), std::signbit(c.want)) << c.text;
  }
}

TEST(PlainDecimal, RefusesEverythingElseAndLeavesTheValue) {
  // The 401-digit entry passes the character scan and is refused for its size. The explicit length
  // 2 keeps the NUL in the string, and the split literal stops the hex escape from swallowing the
  // 1.
  for (const std::string& bad :
       {std::string("0x1p1"), std::string("1e3"), std::string("1E0"), std::string("inf"), std::string("nan"),
        std::string(" 1"), std::string("1 "), std::string("1 2"), std::string("--1"), std::string("+-1"),
        std::string("1.."), std::string("1.2.3"), std::string("."), std::string(""), std::string("-"),
        std::string("+"), std::string("1,5"), "1" + std::string(400, '0'), std::string("\xc2\xa0" "1"),
        std::string("1\n"), std::string("1\0", 2), std::string("\xd9\xa1")}) {
    double v = 42.0;
    EXPECT_FALSE(kv::text::ParsePlainDecimal(bad, v)) << "'" << bad << "'";
    EXPECT_EQ(v, 42.0) << "'" << bad << "'";
  }
}

}  // namespace
