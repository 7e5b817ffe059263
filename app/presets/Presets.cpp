/*
 * Keeps equalizer presets in files of fixed-size records and moves their settings to and from the
 * band model. ReadBank checks the file, ReadBankFromMemory decodes its whole records, and
 * InsertListEntry sorts the named ones into List, whose entries refer to Records by index.
 * WriteBank walks List, so a written file takes the sorted order. A stored preset reaches the
 * model through FindPreset, then CheckPresetRate, which may lower range maximums in the record,
 * then ApplyPreset. The check and apply functions answer with a message that is empty on success,
 * while the file functions return a bool and fill error.
 */
#include "app/presets/Presets.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/profile/atomic_file.h"

namespace kv::presets {
namespace {

using kv::eq::BandModel;
using kv::eq::ControlState;

// ---- little-endian fields --------------------------------------------------

void Put16(uint8_t* p, int16_t v) {
  // Shifting the unsigned copy gives the two's complement bytes of a negative value: -1 becomes
  // 0xFFFF and is stored as FF FF.
  const auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>(u >> 8);
}

void Put32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // Shifts pick the bytes by value, so the file layout does not depend on the byte order of the
  // machine.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

void PutF(uint8_t* p, float v) {
  uint32_t u;
  // The float's bit pattern is copied, not its value converted, so GetF restores exactly the same
  // number.
  std::memcpy(&u, &v, 4);
  Put32(p, static_cast<int32_t>(u));
}

int16_t Get16(const uint8_t* p) {
  // The cast to a signed 16-bit value brings the sign back: FF FF reads as 65535 and becomes -1,
  // which is kTrue.
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int32_t Get32(const uint8_t* p) {
  // Each byte is widened to 32 bits unsigned before the shift; as a plain int, a top byte of 0x80
  // or more would be shifted into the sign bit.
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

float GetF(const uint8_t* p) {
  const auto u = static_cast<uint32_t>(Get32(p));
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

void PutShelf(uint8_t* p, const ShelfBlock& s) {
  // The fields take 14 bytes without padding, which is why the shelves start at 32 and 46 and the
  // bands at 60. GetShelf must use the same offsets.
  Put32(p, s.Frequency);
  Put16(p + 4, s.Gain);
  Put16(p + 6, s.RangeMin);
  Put16(p + 8, s.RangeMax);
  Put16(p + 10, s.LogFlag);
  Put16(p + 12, s.OnFlag);
}

ShelfBlock GetShelf(const uint8_t* p) {
  ShelfBlock s;
  s.Frequency = Get32(p);
  s.Gain = Get16(p + 4);
  s.RangeMin = Get16(p + 6);
  s.RangeMax = Get16(p + 8);
  s.LogFlag = Get16(p + 10);
  s.OnFlag = Get16(p + 12);
  return s;
}

void PutBand(uint8_t* p, const ParametricBlock& b) {
  // A band takes 24 bytes, and the width knob comes before the gain, unlike in a shelf block.
  // GetBand mirrors these offsets, so a change to one needs the same change in the other.
  Put32(p, b.Frequency);
  Put16(p + 4, b.WidthKnob);
  Put16(p + 6, b.Gain);
  Put16(p + 8, b.GainRangeFlag);
  Put16(p + 10, b.TypeFlag);
  PutF(p + 12, b.WidthFactor);
  Put16(p + 16, b.RangeMin);
  Put16(p + 18, b.RangeMax);
  Put16(p + 20, b.LogFlag);
  Put16(p + 22, b.OnFlag);
}

ParametricBlock GetBand(const uint8_t* p) {
  ParametricBlock b;
  b.Frequency = Get32(p);
  b.WidthKnob = Get16(p + 4);
  b.Gain = Get16(p + 6);
  b.GainRangeFlag = Get16(p + 8);
  b.TypeFlag = Get16(p + 10);
  b.WidthFactor = GetF(p + 12);
  b.RangeMin = Get16(p + 16);
  b.RangeMax = Get16(p + 18);
  b.LogFlag = Get16(p + 20);
  b.OnFlag = Get16(p + 22);
  return b;
}

// ---- names -----------------------------------------------------------------

unsigned char Fold(unsigned char ch) {
  // In Latin-1, as in ASCII, a capital lies 32 below its small letter, so 0xC9 folds to 0xE9. 0xDF
  // and 0xFF have no capital in Latin-1 and stay as they are.
  if (ch >= 'A' && ch <= 'Z') return static_cast<unsigned char>(ch + 32);
  // Latin-1 capitals (but not the multiplication sign).
  if (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) return static_cast<unsigned char>(ch + 32);
  return ch;
}

int16_t Flag(bool on) { return on ? kTrue : kFalse; }

std::string BandLabel(int band) {
  if (band == kv::eq::kHighShelf) return "high shelf";
  if (band == kv::eq::kLowShelf) return "low shelf";
  return "band " + std::to_string(band + 1);
}

// Checks one band's stored range and frequency against the band's bounds.
std::string CheckRange(int band, int32_t frequency, int16_t min, int16_t max) {
  // The high shelf may span 1000 to 32700 Hz, the low shelf 30 to 1000 Hz and a parametric band 30
  // to 32700 Hz.
  const int16_t lo = band == kv::eq::kHighShelf ? 1000 : 30;
  const int16_t hi = band == kv::eq::kLowShelf ? 1000 : 32700;
  if (min < lo || max > hi || min >= max)
    return BandLabel(band) + " range " + std::to_string(min) + " - " + std::to_string(max) +
           " Hz is not within " + std::to_string(lo) + " - " + std::to_string(hi) + " Hz";
  // This runs only after the range has passed, so the frequency is held to limits that are
  // themselves valid. Both ends of the range are allowed.
  if (frequency < min || frequency > max)
    return BandLabel(band) + " frequency " + std::to_string(frequency) +
           " Hz is outside its range " + std::to_string(min) + " - " + std::to_string(max) + " Hz";
  return {};
}

std::string CheckGain(int band, int16_t gain, int16_t limit) {
  if (gain < -limit || gain > limit)
    return BandLabel(band) + " gain " + std::to_string(gain) + " dB is not within -" +
           std::to_string(limit) + " - " + std::to_string(limit) + " dB";
  return {};
}

// Expects a block that CheckRecord has passed, since nothing is checked here. Range, scale and
// frequency go into the model first, because the knob position is then worked out from the model.
void ApplyShelf(BandModel& m, ControlState& c, int band, const ShelfBlock& s, int32_t rate) {
  m.RangeMin[band] = s.RangeMin;
  m.RangeMax[band] = s.RangeMax;
  m.Frequency[band] = s.Frequency;
  // Only -1 counts as true here; any other stored value selects scale mode 2.
  m.ScaleMode[band] = s.LogFlag == kTrue ? 1 : 2;
  c.FrequencyKnob[band] = std::clamp(kv::eq::PositionFromFrequency(m, band), 1, 100);
  kv::eq::RefreshFrequencyDisplay(m, band);
  kv::eq::OnBandToggle(m, c, band, s.OnFlag == kTrue, rate);
  kv::eq::OnGainKnob(m, c, band, s.Gain, rate);
}

bool ReadAll(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "The preset bank " + path + " cannot be opened: " + std::strerror(errno) + ".";
    return false;
  }
  std::ostringstream ss;
  // For an empty file this sets the fail bit of ss, not of in, so the file is read as zero bytes,
  // which makes a bank without records.
  ss << in.rdbuf();
  if (in.bad()) {
    error = "The preset bank " + path + " cannot be read.";
    return false;
  }
  bytes = ss.str();
  return true;
}

}  // namespace

bool MakeBankFolder(const std::string& path, std::string& error) {
  // The search starts at 1 to step over a leading slash. For /a/b/x.prs it creates /a and then
  // /a/b; the last part is the bank itself and is never made a folder.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    // A folder that is already there is the normal case, so EEXIST does not stop the walk.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "The preset bank " + path + " cannot be written: the folder " + folder +
              " cannot be created: " + std::strerror(errno) + ".";
      return false;
    }
  }
  return true;
}

std::string UserBankPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over, since the bank would then depend on the working directory.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kelvara/kelva.prs";
  std::string home;
  // An empty HOME counts as unset, so the password database is asked instead.
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0')
    home = h;
  else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    home = pw->pw_dir;
  return home + "/.local/share/kelvara/kelva.prs";
}

void EncodeRecord(const PresetRecord& r, uint8_t out[kRecordBytes]) {
  std::memcpy(out, r.Name, kNameBytes);
  PutShelf(out + 32, r.High);
  PutShelf(out + 46, r.Low);
  // The last band starts at 60 + 48 = 108 and ends at 132, so the record is filled to its last
  // byte and out needs no clearing beforehand.
  for (int b = 0; b < 3; ++b) PutBand(out + 60 + 24 * b, r.Band[b]);
}

PresetRecord DecodeRecord(const uint8_t in[kRecordBytes]) {
  PresetRecord r;
  std::memcpy(r.Name, in, kNameBytes);
  r.High = GetShelf(in + 32);
  r.Low = GetShelf(in + 46);
  for (int b = 0; b < 3; ++b) r.Band[b] = GetBand(in + 60 + 24 * b);
  return r;
}

std::string TrimmedName(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

std::string StoredName(const PresetRecord& r) {
  // A name that fills the field has no zero byte after it, so the length limit is what ends the
  // scan.
  size_t n = 0;
  while (n < kNameBytes && r.Name[n] != '\0') ++n;
  return std::string(r.Name, n);
}

void SetName(PresetRecord& r, std::string_view name) {
  const std::string t = TrimmedName(name);
  // The blanks come first so that a shorter name leaves no remains of the old one. A blank name
  // therefore stores 32 blanks, not a zero first byte, and the record does not count as an empty
  // slot.
  std::memset(r.Name, ' ', kNameBytes);
  std::memcpy(r.Name, t.data(), std::min(t.size(), kNameBytes));
}

bool SameName(std::string_view a, std::string_view b) {
  const std::string ta = TrimmedName(a), tb = TrimmedName(b);
  // Folding maps one byte to one byte, so trimmed names of different lengths can never match.
  if (ta.size() != tb.size()) return false;
  for (size_t i = 0; i < ta.size(); ++i) {
    if (Fold(static_cast<unsigned char>(ta[i])) != Fold(static_cast<unsigned char>(tb[i])))
      return false;
  }
  return true;
}

// Compares the names as given, without trimming, so leading blanks count in the order although
// SameName ignores them.
bool NameBefore(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char fa = Fold(static_cast<unsigned char>(a[i]));
    const unsigned char fb = Fold(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // same letters: capitals first, so the order is total
}

std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x80) {
      out += ch;
    } else {
      // A Latin-1 byte is its own code point and needs exactly two bytes here: 0xE9 gives 0xC0 | 3
      // = C3 and 0x80 | 0x29 = A9.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToLatin1(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x80) {
      out += s[i++];
      continue;
    }
    // The lead byte tells the length. A stray continuation byte gets length 1, which the next line
    // treats as invalid.
    size_t len = (u >= 0xF0) ? 4 : (u >= 0xE0) ? 3 : (u >= 0xC0) ? 2 : 1;
    if (i + len > s.size()) len = s.size() - i;
    bool valid = len >= 2;
    for (size_t k = 1; k < len && valid; ++k)
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (valid && len == 2) {
      const unsigned cp = ((u & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9 and is kept. C4 80 gives 0x100, which is outside
      // Latin-1, and a result below 0x80 is an overlong form; both become '?'.
      out += cp <= 0xFF && cp >= 0x80 ? static_cast<char>(cp) : '?';
    } else {
      out += '?';
    }
    // A well-formed character is skipped whole and so leaves a single '?'. After a bad byte the
    // scan moves on by one, so that a valid character right behind it is still found.
    i += valid ? len : 1;
  }
  return out;
}

// Malformed UTF-8 ends the check at once, whereas characters that cannot be stored are collected
// so that one message names them all. The length is judged last.
std::string PresetNameRefusal(std::string_view utf8) {
  const std::string shown = "\"" + std::string(utf8) + "\"";
  const std::string t = TrimmedName(utf8);
  if (t.empty()) return "A preset needs a name; a blank one cannot be told apart in the list.";
  // The characters a bank cannot hold, each named once, in the order typed.
  std::string refused;
  // Counts characters, each of which takes one byte once stored: 32 letters é are 64 bytes of
  // UTF-8 but still fit.
  size_t bytes = 0;
  for (size_t i = 0; i < t.size();) {
    const auto u = static_cast<unsigned char>(t[i]);
    // Length 0 marks a byte that cannot start a character, such as a lone continuation byte.
    size_t len = u < 0x80 ? 1 : (u & 0xE0) == 0xC0 ? 2 : (u & 0xF0) == 0xE0 ? 3 : (u & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len != 0 && i + len <= t.size();
    for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
    unsigned cp = 0;
    if (valid) {
      // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
      // 0x07 for four.
      cp = len == 1 ? u : u & (0x7Fu >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3Fu);
      // Overlong forms are no UTF-8 either.
      valid = (len == 1 || cp >= (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u)) && cp <= 0x10FFFF;
    }
    if (!valid) return "The preset name holds bytes that are not UTF-8 text; a preset bank stores names in Latin-1.";
    const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (cp > 0xFF || control) {
      char code[12];
      std::snprintf(code, sizeof code, "U+%04X", cp);
      // A control character would be invisible in the message, so its code is shown instead, for
      // example U+0007.
      const std::string ch = control ? std::string(code) : t.substr(i, len);
      if (refused.find(ch) == std::string::npos) refused += (refused.empty() ? "" : " ") + ch;
    }
    ++bytes;
    i += len;
  }
  if (!refused.empty())
    return "The preset name " + shown + " holds characters that a preset bank cannot store (" + refused +
           "): bank names are Latin-1 text (the letters of Western European languages, digits and signs).";
  if (bytes > kNameBytes)
    return "The preset name " + shown + " is " + std::to_string(bytes) + " characters long; a preset name holds at most " +
           std::to_string(kNameBytes) + ".";
  return {};
}

// The index must be that of a record already in Records; it is not checked here.
size_t InsertListEntry(Bank& bank, size_t index) {
  ListEntry e{StoredName(bank.Records[index]), index};
  // upper_bound goes past equal names, so records with the same name stay in the order in which
  // they were inserted.
  const auto at = std::upper_bound(
      bank.List.begin(), bank.List.end(), e,
      [](const ListEntry& x, const ListEntry& y) { return NameBefore(x.Name, y.Name); });
  // The position is taken before the insert, which may move the vector's storage and make the
  // iterator invalid.
  const size_t pos = static_cast<size_t>(at - bank.List.begin());
  bank.List.insert(at, std::move(e));
  return pos;
}

bool ReadBankFromMemory(const uint8_t* data, size_t size, Bank& bank, std::string& error) {
  // Clearing first means that a refusal leaves an empty bank, not the caller's old one.
  bank = Bank{};
  // The division rounds down: 300 bytes make 2 records and leave 36 bytes over.
  const size_t count = size / kRecordBytes;
  if (count > kMaxRecords) {
    error = "The preset bank holds " + std::to_string(count) + " records; at most " +
            std::to_string(kMaxRecords) + " are allowed.";
    return false;
  }
  bank.Records.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    bank.Records.push_back(DecodeRecord(data + i * kRecordBytes));
    // An empty slot stays in Records, so that an index equals the record's place in the file, but
    // it gets no list entry.
    if (bank.Records.back().Name[0] != '\0') InsertListEntry(bank, i);
  }
  // Bytes past the last whole record are no record; the next write drops them.
  bank.IgnoredBytes = size - count * kRecordBytes;
  return true;
}

bool ReadBank(const std::string& path, Bank& bank, std::string& error, bool missingIsEmpty) {
  bank = Bank{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that does not exist passes as an empty bank; a refused permission, for instance,
    // is still an error.
    if (errno == ENOENT && missingIsEmpty) return true;
    error = "The preset bank " + path + " cannot be opened: " + std::strerror(errno) + ".";
    return false;
  }
  // A pipe or device could block the read or never end. stat follows symbolic links, so a link to
  // a regular file is accepted.
  if (!S_ISREG(st.st_mode)) {
    error = "The preset bank " + path + " is not a file.";
    return false;
  }
  // The size is tested before the contents are loaded into memory. The record count is tested
  // again after reading, as the file may have grown in between.
  if (static_cast<uint64_t>(st.st_size) / kRecordBytes > kMaxRecords) {
    error = "The preset bank " + path + " is too large: at most " + std::to_string(kMaxRecords) +
            " presets are allowed.";
    return false;
  }
  std::string bytes;
  if (!ReadAll(path, bytes, error)) return false;
  if (!ReadBankFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bank,
                          error)) {
    // Replaces the inner message with one that names the file.
    error = "The preset bank " + path + " is too large: at most " + std::to_string(kMaxRecords) +
            " presets are allowed.";
    return false;
  }
  return true;
}

bool WriteBank(const std::string& path, Bank& bank, std::string& error) {
  if (!bank.Modified) return true;
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still counts as existing.
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  // Applies only when there is no file. If the last preset of an existing bank was removed, the
  // write goes ahead and leaves an empty file.
  if (!exists && bank.List.empty()) {
    bank.Modified = false;  // nothing to store, and nothing stored before
    return true;
  }
  std::string bytes;
  bytes.reserve(bank.List.size() * kRecordBytes);
  uint8_t rec[kRecordBytes];
  for (const ListEntry& e : bank.List) {
    if (e.Index >= bank.Records.size()) continue;
    // The name written is the one in the record, not the copy in the list entry, so a rename has
    // to reach the record.
    const PresetRecord& r = bank.Records[e.Index];
    if (r.Name[0] == '\0') continue;
    EncodeRecord(r, rec);
    bytes.append(reinterpret_cast<const char*>(rec), kRecordBytes);
  }
  // On failure Modified stays set, so a later call tries the write again.
  if (!kv::profile::ReplaceFile(path, bytes)) {
    error = "The preset bank " + path + " cannot be written: " + std::strerror(errno) +
            ". The file on disk is unchanged.";
    return false;
  }
  // Records and the indexes in List keep their old numbering in memory, although the file now
  // holds the records in list order.
  bank.Modified = false;
  return true;
}

// The name must already be Latin-1. The result is a position in List, and the record is reached
// through that entry's Index. Among equal names the first in the list wins.
long FindPreset(const Bank& bank, std::string_view name) {
  for (size_t i = 0; i < bank.List.size(); ++i) {
    if (bank.List[i].Name.empty() || bank.List[i].Name[0] == '\0') continue;
    if (SameName(bank.List[i].Name, name)) return static_cast<long>(i);
  }
  return -1;
}

void CaptureSettings(PresetRecord& r, const BandModel& m, const ControlState& c) {
  auto shelf = [&](ShelfBlock& s, int band) {
    s.Frequency = m.Frequency[band];
    s.Gain = m.BandGains[band];
    s.RangeMin = m.RangeMin[band];
    s.RangeMax = m.RangeMax[band];
    // Only scale mode 1 is stored as true, the counterpart of the mapping to 1 or 2 when a record
    // is applied.
    s.LogFlag = Flag(m.ScaleMode[band] == 1);
    s.OnFlag = Flag(c.BandOn[band]);
  };
  shelf(r.High, kv::eq::kHighShelf);
  shelf(r.Low, kv::eq::kLowShelf);
  for (int b = 0; b < 3; ++b) {
    ParametricBlock& p = r.Band[b];
    p.Frequency = m.Frequency[b];
    // CheckRecord refuses a position outside 1 to 100, so the clamp keeps a captured record usable
    // in this field.
    p.WidthKnob = static_cast<int16_t>(std::clamp(c.WidthKnob[b], 1, 100));
    p.Gain = m.BandGains[b];
    p.GainRangeFlag = Flag(c.RangePressed[b]);
    p.TypeFlag = Flag(m.FilterType[b] != 0);
    p.WidthFactor = m.WidthFactor[b];
    p.RangeMin = m.RangeMin[b];
    p.RangeMax = m.RangeMax[b];
    p.LogFlag = Flag(m.ScaleMode[b] == 1);
    p.OnFlag = Flag(c.BandOn[b]);
  }
}

// The first problem found is the one reported: each later check runs only while why is still
// empty.
std::string CheckRecord(const PresetRecord& r) {
  std::string why = CheckRange(kv::eq::kHighShelf, r.High.Frequency, r.High.RangeMin, r.High.RangeMax);
  if (why.empty()) why = CheckGain(kv::eq::kHighShelf, r.High.Gain, 24);
  if (why.empty()) why = CheckRange(kv::eq::kLowShelf, r.Low.Frequency, r.Low.RangeMin, r.Low.RangeMax);
  if (why.empty()) why = CheckGain(kv::eq::kLowShelf, r.Low.Gain, 24);
  for (int b = 0; b < 3 && why.empty(); ++b) {
    const ParametricBlock& p = r.Band[b];
    why = CheckRange(b, p.Frequency, p.RangeMin, p.RangeMax);
    // Any four bytes decode to a float, so a file can supply NaN or infinity. NaN fails every
    // comparison, and the negated condition turns that into a refusal.
    if (why.empty() && !(std::isfinite(p.WidthFactor) && p.WidthFactor >= 1.0f && p.WidthFactor <= 3.0f))
      why = BandLabel(b) + " width factor is not a number from 1 to 3";
    if (why.empty() && (p.WidthKnob < 1 || p.WidthKnob > 100))
      why = BandLabel(b) + " width knob position " + std::to_string(p.WidthKnob) +
            " is not within 1 - 100";
    // The limit follows the record's own range flag: a gain of 18 dB passes with the wide range
    // and is refused without it.
    if (why.empty()) why = CheckGain(b, p.Gain, p.GainRangeFlag == kTrue ? 24 : 12);
  }
  if (why.empty()) return {};
  return "The preset " + Latin1ToUtf8(TrimmedName(StoredName(r))) +
         " is damaged and cannot be used: " + why + ".";
}

// A refusal for a later band can come after earlier maximums were lowered in r, so pass a copy if
// the original still matters.
std::string CheckPresetRate(PresetRecord& r, int32_t rate) {
  if (std::string why = CheckRecord(r); !why.empty()) return why;
  if (!kv::eq::RateSupported(rate)) return kv::eq::UnsupportedRateMessage(rate);
  const std::string t = Latin1ToUtf8(TrimmedName(StoredName(r)));
  const int16_t h = kv::eq::ShelfLimit(rate);
  // With a limit of 20000 Hz, a maximum of 22000 and a frequency of 15000, the maximum drops to
  // 20000; a frequency of 21000 is refused. A frequency equal to the limit passes.
  if (h < r.High.RangeMax) {
    if (h < r.High.Frequency)
      return "The presets with the name " + t +
             " isn't compatible with the current sampling rate. Please, read carefully the help "
             "file to know more about the possible causes.";
    r.High.RangeMax = h;
  }
  // The low shelf is not compared with the rate's limits; CheckRecord has already held its maximum
  // to 1000 Hz.
  for (ParametricBlock& p : r.Band) {
    const int16_t d = p.TypeFlag != 0 ? kv::eq::ParametricLimitFloored(rate, p.WidthFactor) : h;
    if (d < p.RangeMax) {
      if (d < p.Frequency)
        return "The presets with the name " + t +
               " isn't compatible with the current sample rate. Please, read carefully the help "
               "file to know more about the possible causes.";
      p.RangeMax = d;
    }
  }
  return {};
}

// Does not test the rate, so CheckPresetRate has to run before it. The record is checked before
// the first assignment, so the model is never left half changed by a refusal.
std::string ApplyPreset(BandModel& m, ControlState& c, const PresetRecord& r, int32_t rate) {
  if (std::string why = CheckRecord(r); !why.empty()) return why;
  ApplyShelf(m, c, kv::eq::kHighShelf, r.High, rate);
  ApplyShelf(m, c, kv::eq::kLowShelf, r.Low, rate);
  for (int b = 0; b < 3; ++b) {
    const ParametricBlock& p = r.Band[b];
    m.RangeMin[b] = p.RangeMin;
    m.RangeMax[b] = p.RangeMax;
    m.ScaleMode[b] = p.LogFlag == kTrue ? 1 : 2;
    m.WidthFactor[b] = p.WidthFactor;
    // Range, scale and frequency must be in the model before the knob position is derived from it
    // on the next line.
    m.Frequency[b] = p.Frequency;
    c.FrequencyKnob[b] = std::clamp(kv::eq::PositionFromFrequency(m, b), 1, 100);
    kv::eq::RefreshFrequencyDisplay(m, b);
    // The type toggle is pressed for type 0, that is for a false type flag.
    kv::eq::OnFilterTypeToggle(m, c, b, p.TypeFlag != kTrue, rate);
    kv::eq::OnWidthKnob(m, c, b, p.WidthKnob, rate);
    kv::eq::OnBandToggle(m, c, b, p.OnFlag == kTrue, rate);
    // The range is switched before the gain is set, because a gain above 12 dB belongs only to the
    // wide range.
    kv::eq::OnGainRangeToggle(m, c, b, p.GainRangeFlag == kTrue, rate);
    kv::eq::OnGainKnob(m, c, b, p.Gain, rate);
  }
  return {};
}

// Only the last three characters count and no dot is required, so "prs" alone passes as well.
bool HasBankName(std::string_view path) {
  if (path.size() < 3) return false;
  const std::string_view tail = path.substr(path.size() - 3);
  return tail == "prs" || tail == "PRS";
}

bool SplitPresetArgument(std::string_view text, std::string& bank, std::string& name) {
  // In "/a:b/x.prs:Rock:2" the first colon follows "/a", which is no bank name. The second gives
  // the bank "/a:b/x.prs" and the name "Rock:2". Without a match, bank and name are left
  // untouched.
  for (size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    if (HasBankName(text.substr(0, colon))) {
      bank.assign(text.substr(0, colon));
      name.assign(text.substr(colon + 1));
      return true;
    }
  }
  return false;
}

std::string LoadPresetForProcessing(const std::string& path, std::string_view name, int32_t rate,
                                    BandModel& m, ControlState& c) {
  Bank bank;
  std::string error;
  if (!ReadBank(path, bank, error, false)) return error;
  // Stored names are Latin-1, so the typed name is converted before the comparison.
  const std::string wanted = Utf8ToLatin1(name);
  const long at = FindPreset(bank, wanted);
  if (at < 0) return "The preset bank " + path + " holds no preset named " + TrimmedName(std::string(name)) + ".";
  // Works on a copy, since the rate check may lower range maximums in it.
  PresetRecord r = bank.Records[bank.List[static_cast<size_t>(at)].Index];
  // Errors up to here leave m and c untouched; a refusal by the rate check below leaves them
  // reset.
  kv::eq::ResetBands(m, c, rate);
  if (std::string why = CheckPresetRate(r, rate); !why.empty()) return why;
  return ApplyPreset(m, c, r, rate);
}

}  // namespace kv::presets
