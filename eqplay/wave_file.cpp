#include "eqplay/wave_file.h"

#include "eqplay/eqplay25.h"

namespace eqplay {

namespace riff = kv::riff;

int32_t CheckWaveFile(riff::Reader& reader, WaveFile* out, FormatQuery query, void* ctx) {
  // The walk and its rules are shared with the program's header reader, so
  // that a file the program opens is a file the preview plays.
  riff::WaveHeader h;
  switch (riff::ReadWaveFormat(reader, &h)) {
    case riff::WaveVerdict::kOk:
      break;
    case riff::WaveVerdict::kNotWave:
    case riff::WaveVerdict::kHeaderCutShort:
      return EQPLAY_NOT_WAVE;
    case riff::WaveVerdict::kNoFormat:
      return EQPLAY_NO_FMT;
    case riff::WaveVerdict::kNotPcm:
      return EQPLAY_NOT_PCM;
    default:  // unusable or cut short: the format chunk cannot be read whole
      return EQPLAY_FMT_READ;
  }
  kv::audio::WaveFormat& format = out->format;
  format.formatTag = 1;
  format.channels = h.channels;
  format.sampleRate = h.sampleRate;
  format.bitsPerSample = h.bitsPerSample;
  // Every block is read and filtered as 16-bit samples with history for two
  // channels, so other files are refused rather than played as noise.
  if (h.bitsPerSample != 16 || h.channels < 1 || h.channels > 2) return EQPLAY_NOT_16BIT_STEREO;
  // The stated block align and byte rate are not trusted: for 16-bit PCM
  // they follow from the channels and the rate.
  format.blockAlign = static_cast<uint16_t>(h.channels * 2);
  format.avgBytesPerSec = h.sampleRate * format.blockAlign;
  if (query(ctx, format) != 0) return EQPLAY_FORMAT_UNSUPPORTED;
  const riff::WaveVerdict data = riff::FindWaveData(reader, &h);
  out->dataBytes = h.dataBytes;
  if (data == riff::WaveVerdict::kNoData) return EQPLAY_NO_DATA;
  if (data != riff::WaveVerdict::kOk) return EQPLAY_EMPTY_DATA;
  return 0;
}

}  // namespace eqplay
