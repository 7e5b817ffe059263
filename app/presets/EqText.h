// Inside the EQ import: the text helpers its parts share.
#pragma once

#include <string>
#include <string_view>

namespace kv::presets {

// The text in lower case (ASCII letters only).
std::string Lower(std::string_view s);

// v with at most `decimals` decimals and no trailing zeros ("-6.2", "105", "0").
std::string NumberText(double v, int decimals);

}  // namespace kv::presets
