// The engine's check of a sound file's header: the RIFF/WAVE form, its format
// chunk and the data chunk behind it. Qt-free, so that it is fuzzed on its own.
#pragma once

#include <cstdint>

#include "platform/audio/riff.h"
#include "platform/audio/waveout.h"

namespace eqplay {

struct WaveFile {
  kv::audio::WaveFormat format;  // formatTag 1 for plain and extensible PCM
  uint32_t dataBytes = 0;
};

// Asks whether the chosen device plays the format (0 when it does).
using FormatQuery = int32_t (*)(void* ctx, const kv::audio::WaveFormat& format);

// From the reader's start: finds the RIFF chunk of form "WAVE" (else 3), the
// "fmt " chunk inside it (else 4), reads it whole (7; 5 without memory),
// checks PCM (8), 16-bit mono or stereo (26) and a block align that fits (4),
// asks `query` (9), then finds "data" behind "fmt " (10) and refuses an
// empty one (11). On 0 the reader stands at the first sample byte.
int32_t CheckWaveFile(kv::riff::Reader& reader, WaveFile* out, FormatQuery query, void* ctx);

}  // namespace eqplay
