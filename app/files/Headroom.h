// What a plain process would meet, measured before it runs: the filtered
// peaks, how many samples the current volume would clip, and the highest
// volume that clips nothing (ScanHeadroom of eqcalc25), with the texts the
// process preferences dialog and kelva25-process show. Qt-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"

namespace kv::files {

enum class HeadroomStatus { kOk, kSourceError, kStopped };

struct HeadroomResult {
  HeadroomStatus status = HeadroomStatus::kOk;
  KvHeadroom headroom{};
  int16_t channels = 0;
  double volumeDb = 0.0;  // the volume the clip count is for
};

// Asked before block k of blocks is read; false stops the pass (kStopped).
using HeadroomProceed = std::function<bool(int32_t k, int32_t blocks)>;

// One pass over the source with the bands, for a plain run at volumeDb, over
// the whole frames ProcessFile would filter.
HeadroomResult ScanHeadroomFile(const std::string& source, const SoundFileInfo& info,
                                const BandState& bands, double volumeDb,
                                const HeadroomProceed& proceed = {});

// A dB value with its sign and `decimals` decimals; minus is the character
// given ("-" for plain text, U+2212 for the windows).
std::string SignedDb(double db, int decimals, const char* minus = "-");

// The dialog's line: "Peak after equalising: -1.3 dBFS (fits)", or
// "Peak after equalising: +2.4 dBFS: 1234 samples would clip; a volume of
// -2.45 dB or lower avoids it" (with U+2212 minus signs). The peak is the
// loudest channel's after the volume, as the plain run would write it.
std::string HeadroomLine(const HeadroomResult& r);
extern const char* const kHeadroomMeasuring;  // "Peak after equalising: measuring…"

// kelva25-process --scan: one line per channel's filtered peak (before the
// volume), the clip count at the volume and the highest clean volume.
std::string HeadroomReport(const HeadroomResult& r);

}  // namespace kv::files
