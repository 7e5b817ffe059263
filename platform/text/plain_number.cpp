/*
 * Checks the text's characters first and converts afterwards, so from_chars meets only digits and
 * at most one point and can fail only on magnitude.
 */
#include "platform/text/plain_number.h"

#include <charconv>
#include <cmath>

namespace kv::text {

bool ParsePlainDecimal(std::string_view s, double& out) {
  bool negative = false;
  // from_chars takes no leading plus, so the sign comes off here; a second one fails the scan.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t digits = 0, points = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  double v = 0.0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  // Overflow and underflow share this code: 1 with 400 zeros after it is refused, 1e-401 written
  // out becomes 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small for a double when nothing before the point is other than 0.
    const std::string_view whole = s.substr(0, s.find('.'));
    if (whole.find_first_not_of('0') != std::string_view::npos) return false;
    v = 0.0;
  } else if (res.ec != std::errc{} || res.ptr != s.data() + s.size()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  out = negative ? -v : v;
  return true;
}

}  // namespace kv::text
