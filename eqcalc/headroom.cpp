// ScanHeadroom: one pass of the scan's filtering that tells what a plain run
// would meet (per-channel extremes, its clip count at the given gain) and the
// highest two-decimal volume that would clip nothing.

#include <unistd.h>

#include <cmath>
#include <memory>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/headroom_internal.h"
#include "eqcalc/offline_internal.h"

namespace {

// FiltraOffLine's clip test for the extremes at a volume: its linear gain,
// computed as it computes it, and its two comparisons.
bool ClipsAt(int32_t hundredths, double highest, double lowest) {
  const double gainDb = hundredths / 100.0;  // the same double as "-2.45" read as text
  const double linear = std::pow(10.0, gainDb * 0.05);
  return highest * linear > 32767.0 || lowest * linear < -32768.0;
}

double Dbfs(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak / 32767.0) : -HUGE_VAL; }

}  // namespace

extern "C" double SafeVolumeDb(double highest, double lowest) {
  constexpr int32_t kLowest = -9000, kHighest = 300;  // the volume slider's range
  if (!ClipsAt(kHighest, highest, lowest)) return kHighest / 100.0;
  if (ClipsAt(kLowest, highest, lowest)) return std::nan("");
  // The clip test only grows with the gain: the first clipping volume above
  // the last clean one, by halving.
  int32_t clean = kLowest, clipping = kHighest;
  while (clipping - clean > 1) {
    const int32_t mid = clean + (clipping - clean) / 2;
    (ClipsAt(mid, highest, lowest) ? clipping : clean) = mid;
  }
  return clean / 100.0;
}

namespace {

// The headroom pass; with a sink, every block's input and filtered values go
// to it once the block is filtered.
int32_t HeadroomPass(KvStoppableProgressFn progress, void* user, const char* source,
                     int32_t dataBytes, int32_t dataOffset, const eqcalc::FilterBands& bands,
                     double gainDb, int16_t channels, const KvBlockSink* sink, KvHeadroom* out) {
  using namespace eqcalc;
  const double linear = std::pow(10.0, gainDb * 0.05);  // as FiltraOffLine
  Run run;
  CopyBands(run.cascade, bands);
  const bool sinking = sink != nullptr && sink->fn != nullptr;
  // The sink's block of filtered values: taken once per pass, never per block.
  std::unique_ptr<double[]> filtered(sinking ? new double[kBlockValues] : nullptr);

  const int in = OpenSource(source, dataOffset);
  if (in < 0) return KV_OFFLINE_SOURCE_ERROR;

  CascadeExtrema ex;
  const Geometry geo = BlockGeometry(dataBytes > 0 ? dataBytes : 0);
  int32_t result = 0;
  for (int32_t k = 0; k < geo.blocks; ++k) {
    const int32_t right = DisegnaProgresso(nullptr, nullptr, geo.blocks, k);
    if (progress != nullptr && progress(user, right, k, geo.blocks) != 0) {
      result = KV_OFFLINE_STOPPED;
      break;
    }
    const int32_t count = geo.Count(k);
    if (!ReadBlock(in, run.pcm, static_cast<size_t>(count) * 2)) {
      result = KV_OFFLINE_READ_ERROR;
      break;
    }
    ExtremaCascata(run.cascade, run.state, run.pcm, count, channels, linear, ex,
                   filtered.get());
    if (sinking && sink->fn(sink->user, run.pcm, filtered.get(), count) != 0) {
      result = KV_OFFLINE_STOPPED;
      break;
    }
  }
  ::close(in);
  if (result != 0) return result;

  KvHeadroom h{};
  double highest = 0.0, lowest = 0.0;
  for (int ch = 0; ch < 2; ++ch) {
    h.highest[ch] = ex.highest[ch];
    h.lowest[ch] = ex.lowest[ch];
    h.peak[ch] = std::fmax(ex.highest[ch], -ex.lowest[ch]);
    h.peakDbfs[ch] = Dbfs(h.peak[ch]);
    highest = std::fmax(highest, ex.highest[ch]);
    lowest = std::fmin(lowest, ex.lowest[ch]);
  }
  h.clips = ex.clips;
  h.safeVolumeDb = SafeVolumeDb(highest, lowest);
  *out = h;
  return 0;
}

}  // namespace

extern "C" int32_t ScanHeadroom(KvStoppableProgressFn progress, void* user, const char* source,
                                int32_t dataBytes, int32_t dataOffset, const double* b0,
                                const double* b1, const double* b2, const double* a1,
                                const double* a2, double gainDb, const int16_t* bandGains,
                                int16_t channels, KvHeadroom* out) {
  return HeadroomPass(progress, user, source, dataBytes, dataOffset,
                      eqcalc::FilterBandsOf(b0, b1, b2, a1, a2, bandGains), gainDb, channels, nullptr, out);
}

extern "C" int32_t ScanHeadroomBlocks(KvStoppableProgressFn progress, void* user,
                                      const char* source, int32_t dataBytes, int32_t dataOffset,
                                      const double* b0, const double* b1, const double* b2,
                                      const double* a1, const double* a2, double gainDb,
                                      const int16_t* bandGains, int16_t channels,
                                      const KvBlockSink* sink, KvHeadroom* out) {
  return HeadroomPass(progress, user, source, dataBytes, dataOffset,
                      eqcalc::FilterBandsOf(b0, b1, b2, a1, a2, bandGains), gainDb, channels, sink, out);
}
