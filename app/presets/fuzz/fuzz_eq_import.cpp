// Parses arbitrary text as a parametric EQ file and maps it at several rates.
// Nothing may crash, every mapped record must pass the damaged-record check
// and the rate test at its own rate, and the report must name every note.
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/presets/EqImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::presets;
  const std::string text(reinterpret_cast<const char*>(data), size);
  EqImport imp;
  std::string error;
  if (!ParseEqImport(text, imp, error)) return 0;
  for (int32_t rate : {16000, 44100, 88200}) {
    EqImport mapped = imp;
    MapEqImport(mapped, rate, "fuzz");
    if (!CheckRecord(mapped.record).empty()) std::abort();
    PresetRecord copy = mapped.record;
    if (!CheckPresetRate(copy, rate).empty()) std::abort();
    if (!(mapped.volumeDb >= -90 && mapped.volumeDb <= 3)) std::abort();
    for (const ImportNote& n : mapped.notes)
      if (n.outcome.empty()) std::abort();
    if (ImportReport(mapped).empty()) std::abort();
  }
  return 0;
}
