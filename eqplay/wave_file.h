// The engine's check of a sound file's header: the RIFF/WAVE form, its format
// chunk and the data chunk behind it. Qt-free, so that it is fuzzed on its own.
#pragma once

#include <cstdint>

#include "platform/audio/riff.h"
#include "platform/audio/waveout.h"

namespace eqplay {

struct WaveFile {
  kv::audio::WaveFormat format;  // formatTag 1 for plain and extensible PCM
  uint32_t dataBytes = 0;  // bytes of samples to read
};

// Asks whether the chosen device plays the format (0 when it does).
using FormatQuery = int32_t (*)(void* ctx, const kv::audio::WaveFormat& format);

// From the reader's start, by the rules of kv::riff's WAV walk: finds the
// RIFF form "WAVE" (else 3), its first "fmt " chunk (else 4), reads it (7
// when it is unusable or cut short), checks PCM (8) and 16-bit mono or
// stereo (26), asks `query` (9), then finds "data" behind "fmt " (10) and
// refuses one without a whole frame (11). `dataBytes` is what is read: a data
// chunk that claims more than the file holds runs to its end in whole
// frames. On 0 the reader stands at the first sample byte.
int32_t CheckWaveFile(kv::riff::Reader& reader, WaveFile* out, FormatQuery query, void* ctx);

}  // namespace eqplay
