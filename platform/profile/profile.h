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
#include <vector>

namespace kv::profile {

// Larger settings files are not read (nor written): such a file is not ours.
inline constexpr size_t kMaxProfileBytes = size_t{1} << 20;

enum class ProfileStatus {
  kOk,          // read
  kMissing,     // no such file: reads as empty, the first write creates it
  kUnreadable,  // exists but cannot be read, or is not a regular file (a FIFO, a device, a folder)
  kTooLarge,    // a regular file larger than kMaxProfileBytes
};

// One profile file read once and parsed once: any number of lookups and
// changes in memory, then one atomic write. Only a regular file (a link to
// one is followed) is read, opened without blocking, so a FIFO or a device
// can neither hang nor exhaust memory. Save writes nothing when the file was
// unreadable or too large, so such a file is never overwritten.
class ProfileFile {
 public:
  ProfileStatus Load(const std::string& path);
  // Takes text as the file's contents (for tests and fuzzing); Save then
  // writes to path.
  void LoadText(const std::string& path, std::string_view text);
  // The file's text as Save writes it.
  std::string Text() const;
  ProfileStatus status() const { return status_; }
  const std::string& path() const { return path_; }

  // The value of key in section; false when either is missing.
  bool Find(std::string_view section, std::string_view key, std::string& value) const;
  // As GetPrivateProfileString / GetPrivateProfileInt below, from memory.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                        size_t size = 255) const;
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
  // As WritePrivateProfileString below, in memory.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  bool modified() const { return modified_; }

  // Replaces the file with the text in memory. False (nothing written) when
  // the file was unreadable or too large, or the write fails (read-only
  // file, folder not writable, ...).
  bool Save();

 private:
  std::string path_;
  std::vector<std::string> lines_;
  ProfileStatus status_ = ProfileStatus::kMissing;
  bool modified_ = false;
};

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
