#include "eqplay/wave_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "eqplay/eqplay25.h"

namespace eqplay {

namespace {

using kv::riff::FourCC;
namespace riff = kv::riff;

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;
// A format chunk is 16 to 40 bytes; anything beyond this is not one.
constexpr uint32_t kMaxFormatChunk = 1u << 20;

// The PCM subformat of WAVE_FORMAT_EXTENSIBLE, as it is stored in the file.
constexpr unsigned char kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int32_t CheckWaveFile(riff::Reader& reader, WaveFile* out, FormatQuery query, void* ctx) {
  riff::Chunk riffChunk, fmt, data;
  if (reader.Descend(&riffChunk, nullptr, riff::Find::kRiff, FourCC('W', 'A', 'V', 'E')) !=
      riff::kOk)
    return EQPLAY_NOT_WAVE;
  if (reader.Descend(&fmt, &riffChunk, riff::Find::kChunk, FourCC('f', 'm', 't', ' ')) !=
      riff::kOk)
    return EQPLAY_NO_FMT;

  kv::audio::WaveFormat& format = out->format;
  {
    // A chunk too short for the PCM fields, or larger than any format chunk,
    // cannot be read as one.
    if (fmt.size < 16 || fmt.size > kMaxFormatChunk) return EQPLAY_FMT_READ;
    std::unique_ptr<unsigned char[]> mem(new (std::nothrow) unsigned char[fmt.size]);
    if (!mem) return EQPLAY_FMT_NO_MEMORY;
    if (reader.Read(mem.get(), static_cast<int32_t>(fmt.size)) != static_cast<int32_t>(fmt.size))
      return EQPLAY_FMT_READ;
    const unsigned char* f = mem.get();
    const uint16_t tag = Le16(f);
    // Tools write 16-bit files as WAVE_FORMAT_EXTENSIBLE too; with the PCM
    // subformat such a file is PCM.
    const bool pcm = tag == kTagPcm ||
                     (tag == kTagExtensible && fmt.size >= 40 && Le16(f + 16) >= 22 &&
                      std::memcmp(f + 24, kPcmSubformat, 16) == 0);
    if (!pcm) return EQPLAY_NOT_PCM;
    format.formatTag = kTagPcm;
    format.channels = Le16(f + 2);
    format.sampleRate = Le32(f + 4);
    format.avgBytesPerSec = Le32(f + 8);
    format.blockAlign = Le16(f + 12);
    format.bitsPerSample = Le16(f + 14);
  }
  // Every block is read and filtered as 16-bit samples with history for two
  // channels, so other files are refused rather than played as noise.
  if (format.bitsPerSample != 16 || format.channels < 1 || format.channels > 2)
    return EQPLAY_NOT_16BIT_STEREO;
  if (format.blockAlign != format.channels * 2) return EQPLAY_NO_FMT;
  if (query(ctx, format) != 0) return EQPLAY_FORMAT_UNSUPPORTED;
  if (reader.Ascend(fmt) != riff::kOk ||
      reader.Descend(&data, &riffChunk, riff::Find::kChunk, FourCC('d', 'a', 't', 'a')) !=
          riff::kOk)
    return EQPLAY_NO_DATA;
  out->dataBytes = data.size;
  if (data.size == 0) return EQPLAY_EMPTY_DATA;
  return 0;
}

}  // namespace eqplay
