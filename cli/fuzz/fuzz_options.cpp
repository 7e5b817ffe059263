// Parses arbitrary bytes as a command line (arguments split at zero bytes)
// and runs the band range checks at several rates. Nothing may crash; a
// parse that succeeds yields the paths of its form and bands in range.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"kelva25-process"};
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  args.push_back(cur);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  kv::cli::Options o;
  const kv::cli::ParseError e =
      kv::cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
  if (!e.ok) {
    if (e.message.empty()) std::abort();
    return 0;
  }
  if (o.help || o.version) return 0;
  if (o.outputDir.empty() ? !o.inputs.empty() : o.inputs.empty()) std::abort();
  if (o.volumeDb < -90.0 || o.volumeDb > 3.0) std::abort();
  if (o.normalize && (o.normalizeDb < -3.0 || o.normalizeDb > 0.0)) std::abort();
  for (const auto& b : o.band)
    if (b.given && (b.gain < -24 || b.gain > 24)) std::abort();
  for (int32_t rate : {16000, 22050, 44100, 48000, 90315}) (void)kv::cli::CheckBandRanges(o, rate);
  return 0;
}
