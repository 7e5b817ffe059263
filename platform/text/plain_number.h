// The one number rule of every text we read from people (command-line
// values, EQ files): a plain decimal.
#pragma once

#include <string_view>

namespace kv::text {

// A plain decimal: an optional sign, digits with at most one point and at
// least one digit ("1", "-2.5", ".5", "3."); nothing else, not even blanks
// (callers trim what their format allows). No exponent, no hexadecimal, no
// "inf" or "nan". The locale never changes the point. A fraction too small
// for a double reads as 0 with its sign; a value too large for one is
// refused. False leaves out unchanged.
bool ParsePlainDecimal(std::string_view s, double& out);

}  // namespace kv::text
