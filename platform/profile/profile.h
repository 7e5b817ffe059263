// Our private-profile layer: text files of [sections] and key=value lines.
//
// Section and key names match without regard to case (ASCII), blanks around
// names and values are not part of them, and the first matching section and
// key win. A write replaces the key's line in place (or adds the key at the
// end of its section, or the section at the end of the file) and keeps every
// other line as it was. Every write replaces the whole file atomically: the
// new text goes to a temporary file in the same folder, which is then renamed
// over the old one, so a failure never leaves a truncated file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::profile {

// The value of key in section, or def when the file, the section or the key
// is missing. The result holds at most size - 1 characters (size 0 gives "").
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path,
                                    size_t size = 255);

// The value read as an integer: an optional minus sign and the leading
// decimal digits (no digits gives 0; saturated to the int32 range), or def
// when the key is missing or its value is empty.
int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t def,
                             const std::string& path);

// Sets key in section to value, creating the section and the file when they
// are missing. Line breaks in the section, key or value become blanks, so a
// value can never add lines of its own. Returns false (and leaves the file as
// it was) when the file exists but cannot be read, or the new file cannot be
// written or renamed into place.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path);

}  // namespace kv::profile
