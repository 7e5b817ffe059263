// Parses arbitrary text as an EQ file (parametric lines, GraphicEQ lines,
// room-measurement exports, frequency/gain tables) and fits the bands to it
// at a rate chosen by the input's length (the fit takes a good fraction of
// a second under the sanitizers, so one input in 32 is fitted and the
// readers, which see every input, get most of the run's time). Nothing may crash; the file's
// curve is a number everywhere; every fitted record passes the damaged-record
// check and the rate test at its own rate; the fit never lies farther from
// the file's curve than the preamp alone; the report names every note.
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/presets/EqImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::presets;
  const std::string text(reinterpret_cast<const char*>(data), size);
  EqImport imp;
  std::string error;
  if (!ParseEqImport(text, imp, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  static const int32_t kRates[] = {16000, 44100, 88200};
  const int32_t rate = kRates[size % 3];
  for (double f : {20.0, 1000.0, 7999.0, 20000.0})
    if (!std::isfinite(FileCurveDb(imp, rate, f))) std::abort();
  if (size % 32 != 0) return 0;
  MapEqImport(imp, rate, "fuzz");
  if (!CheckRecord(imp.record).empty()) std::abort();
  PresetRecord copy = imp.record;
  if (!CheckPresetRate(copy, rate).empty()) std::abort();
  if (!(imp.volumeDb >= -90 && imp.volumeDb <= 3)) std::abort();
  if (!(imp.rmsDb <= imp.preampOnlyRmsDb + 1e-9)) std::abort();
  for (const ImportNote& n : imp.notes)
    if (n.outcome.empty()) std::abort();
  if (ImportReport(imp).empty()) std::abort();
  return 0;
}
