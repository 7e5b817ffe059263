// Parses arbitrary bytes as a settings file, reads every key the program
// reads, writes some and parses the written text again. Nothing may crash, a
// written value must read back as written, and a re-read of the written
// text must answer every lookup as the file in memory does.
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile/profile.h"

namespace {

struct Key {
  const char* section;
  const char* key;
};
constexpr Key kKeys[] = {{"Monitor mode", "Log. mode"},     {"Save windows position", "Save"},
                         {"Show tips", "Show Tip1"},        {"Show tips", "Show Tip2"},
                         {"Equalizer window position", "Top"}, {"Monitor window position", "Left"},
                         {"Wave Out", "Latency Time"},      {"Wave Out", "Device"},
                         {"Graph color", "Color"}};

void SameAnswers(const kv::profile::ProfileFile& a, const kv::profile::ProfileFile& b) {
  for (const Key& k : kKeys) {
    if (a.GetString(k.section, k.key, "#") != b.GetString(k.section, k.key, "#")) std::abort();
    if (a.GetInt(k.section, k.key, 7) != b.GetInt(k.section, k.key, 7)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::profile::ProfileFile f;
  f.LoadText("unused.ini", text);
  for (const Key& k : kKeys) {
    (void)f.GetString(k.section, k.key, "", 255);
    (void)f.GetInt(k.section, k.key, 0);
  }
  // A value taken from the input itself, line breaks and all.
  const std::string value(text.substr(0, std::min<size_t>(size, 40)));
  f.Set("Wave Out", "Device", value);
  f.Set("graph COLOR", " color ", " 255");
  std::string stored = value;
  for (char& c : stored)
    if (c == '\n' || c == '\r') c = ' ';
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = stored.size();
  while (b < e && blank(stored[b])) ++b;
  while (e > b && blank(stored[e - 1])) --e;
  if (f.GetString("wave out", "DEVICE", "#", 1000) != stored.substr(b, e - b)) std::abort();
  if (f.GetInt("Graph color", "Color", 0) != 255) std::abort();
  kv::profile::ProfileFile again;
  again.LoadText("unused.ini", f.Text());
  SameAnswers(f, again);
  return 0;
}
