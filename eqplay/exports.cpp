// The exports of eqplay25: each hands its arguments to the engine's one
// playback record.
#include <cstring>

#include "eqplay/engine.h"
#include "eqplay/eqplay_internal.h"

// Gives the engine a plain C interface. Playback calls go to the single object behind TheEngine(),
// and its results return unchanged; the device list and the priority report ask kv::audio
// directly. Preview and ChangeFilter first pack their loose coefficient arrays and gains into one
// FilterSettings value. No state is kept here, so what one call leaves for the next lives in the
// engine or the audio layer.
KV_EXTERN_C KV_EXPORT int32_t Preview(KvWindow* playButton, KvWindow* stopButton,
                                      KvWindow* pauseButton, KvSurface* rightMeter,
                                      KvSurface* leftMeter, KvSurface* overLamp,
                                      KvSurface* playLamp, KvSurface* pauseLamp,
                                      KvSurface* counter, int32_t device, const char* path,
                                      int32_t readBuffer, int32_t blockBytes, const double* b0,
                                      const double* b1, const double* b2, const double* a1,
                                      const double* a2, double masterGainDb,
                                      double /*unusedGainDb*/, const int16_t* bandGains) {
  // Filled by position: several neighbours share a type, so swapping two of them, such as the
  // right and left meter, would still compile.
  const eqplay::PreviewControls controls{playButton, stopButton, pauseButton, rightMeter, leftMeter,
                                         overLamp, playLamp, pauseLamp, counter};
  return eqplay::TheEngine().Preview(controls, device, path, readBuffer, blockBytes,
                                     eqplay::FilterSettingsOf(b0, b1, b2, a1, a2, masterGainDb, bandGains));
}

KV_EXTERN_C KV_EXPORT int32_t PausePreview(void) { return eqplay::TheEngine().Pause(); }

KV_EXTERN_C KV_EXPORT void StopPreview(void) { eqplay::TheEngine().Stop(); }

// bandCode goes through unchecked; a code outside the known ones, such as 7, clears no history.
KV_EXTERN_C KV_EXPORT void ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter,
                                        int32_t bandCode, const double* b0, const double* b1,
                                        const double* b2, const double* a1, const double* a2,
                                        double masterGainDb, double /*unusedGainDb*/,
                                        const int16_t* bandGains) {
  eqplay::TheEngine().ChangeFilter(rightMeter, leftMeter, bandCode,
                                   eqplay::FilterSettingsOf(b0, b1, b2, a1, a2, masterGainDb, bandGains));
}

KV_EXTERN_C KV_EXPORT void ChangeLevelMatch(double gainDb) { eqplay::TheEngine().ChangeLevelMatch(gainDb); }

KV_EXTERN_C KV_EXPORT void ChangeDisplayMode(int32_t mode, KvSurface* counter) {
  eqplay::TheEngine().ChangeDisplayMode(mode, counter);
}

KV_EXTERN_C KV_EXPORT int32_t FindWaveOutNumDevs(void) {
  const int32_t n = kv::audio::DeviceCount();
  // A negative count from the audio layer is reported as no devices, so callers can loop up to the
  // result.
  return n > 0 ? n : 0;
}

KV_EXTERN_C KV_EXPORT int32_t FindWaveOutDevs(int32_t index, char* buffer) {
  kv::audio::DeviceInfo info;
  if (kv::audio::GetDevice(index, &info) != kv::audio::kOk) return 0;
  // The length is bounded at 31 bytes and no zero is written, so the caller needs room for 31
  // bytes and must end the text itself. "Speakers" writes 8 bytes and returns 8. An empty name
  // returns 0, just as an unknown index does.
  const size_t n = strnlen(info.name, 31);
  std::memcpy(buffer, info.name, n);
  return static_cast<int32_t>(n);
}

KV_EXTERN_C KV_EXPORT int32_t FF(int32_t /*unused*/) { return eqplay::TheEngine().FF(); }

KV_EXTERN_C KV_EXPORT int32_t PreviewPriority(char* text, int32_t size) {
  // The grant is fetched once, so the text and the returned number describe the same one. A null
  // text or a size of 0 skips the text but still returns the kind.
  const kv::audio::PriorityGrant g = kv::audio::LastFeederGrant();
  if (text && size > 0) kv::audio::DescribeGrant(g, text, static_cast<size_t>(size));
  return static_cast<int32_t>(g.kind);
}

KV_EXTERN_C KV_EXPORT void SetSpectrumTap(int32_t source) {
  eqplay::TheEngine().SetSpectrumTap(source);
}

KV_EXTERN_C KV_EXPORT int32_t ReadSpectrumTap(int16_t* samples, int32_t frames,
                                              EqplayHeard* heard) {
  return eqplay::TheEngine().ReadSpectrumTap(samples, frames, heard);
}
