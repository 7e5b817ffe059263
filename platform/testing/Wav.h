// For tests: WAV files of our own making, built field by field so that
// broken and unusual ones can be made on purpose (every size stated apart from
// the real one, any format tag and block align, the extensible form, extra
// chunks, pad bytes left out); long noise files; and a result's bytes with its
// date blanked so that files written on different days compare equal.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

// Little-endian fields, written and read.
inline std::string Le16(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline uint16_t GetLe16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}
inline uint32_t GetLe32(std::string_view s, size_t at) {
  return GetLe16(s, at) | (static_cast<uint32_t>(GetLe16(s, at + 2)) << 16);
}

// The payload of a fmt chunk. The defaults make canonical 16-bit stereo PCM
// at 44100 Hz; -1 means "what a correct writer would put there".
struct Fmt {
  uint16_t tag = 1;             // format tag; 0xFFFE is written instead when extensible
  uint16_t channels = 2;
  uint32_t rate = 44100;        // frames per second
  uint16_t bits = 16;           // bits per sample
  int32_t blockAlign = -1;      // bytes per frame; -1: channels x bits / 8
  int64_t byteRate = -1;        // bytes per second; -1: rate x block align
  bool extensible = false;      // WAVE_FORMAT_EXTENSIBLE with its 22-byte extension
  uint16_t subformat = 1;       // the extension's sub-format GUID's first field: 1 PCM, 3 float
  int32_t validBits = -1;       // the extension's valid bits; -1: bits
  int64_t channelMask = -1;     // the extension's speaker mask; -1: 4 for mono, else 3
  int32_t extensionSize = -1;   // the cbSize field; -1: none (22 when extensible). Without
                                // extensible, that many zero bytes follow it.
  int32_t size = -1;            // the payload cut or zero-filled to this many bytes; -1: as built
};

inline std::string FmtPayload(const Fmt& f) {
  const uint32_t align = f.blockAlign >= 0 ? static_cast<uint32_t>(f.blockAlign)
                                           : static_cast<uint32_t>(f.channels * f.bits / 8);
  std::string s = Le16(f.extensible ? 0xFFFE : f.tag) + Le16(f.channels) + Le32(f.rate) +
                  Le32(f.byteRate >= 0 ? static_cast<uint32_t>(f.byteRate) : f.rate * align) +
                  Le16(align) + Le16(f.bits);
  if (f.extensible) {
    static constexpr char kGuidTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
    s += Le16(f.extensionSize >= 0 ? static_cast<uint32_t>(f.extensionSize) : 22u) +
         Le16(f.validBits >= 0 ? static_cast<uint32_t>(f.validBits) : f.bits) +
         Le32(f.channelMask >= 0 ? static_cast<uint32_t>(f.channelMask) : f.channels == 1 ? 4u : 3u) +
         Le16(f.subformat) + std::string(kGuidTail, sizeof kGuidTail - 1);
  } else if (f.extensionSize >= 0) {
    s += Le16(static_cast<uint32_t>(f.extensionSize)) +
         std::string(static_cast<size_t>(f.extensionSize), '\0');
  }
  if (f.size >= 0) s.resize(static_cast<size_t>(f.size), '\0');
  return s;
}

// One chunk: id, stated size (the payload's unless `statedSize` is given),
// payload, and the pad byte after an odd payload unless `pad` is false.
inline std::string Chunk(std::string_view id, const std::string& payload, int64_t statedSize = -1,
                         bool pad = true) {
  std::string s(id.substr(0, 4));
  s += Le32(statedSize >= 0 ? static_cast<uint32_t>(statedSize) : static_cast<uint32_t>(payload.size()));
  s += payload;
  if (pad && payload.size() % 2 == 1) s += '\0';
  return s;
}

// The RIFF header before `chunks`: its stated size is the form type's four
// bytes and the chunks' unless `statedSize` is given.
inline std::string Riff(const std::string& chunks, std::string_view form = "WAVE",
                        int64_t statedSize = -1) {
  return "RIFF" +
         Le32(statedSize >= 0 ? static_cast<uint32_t>(statedSize)
                              : static_cast<uint32_t>(chunks.size() + 4)) +
         std::string(form.substr(0, 4)) + chunks;
}

// Samples as the data chunk holds them.
inline std::string Pcm(const std::vector<int16_t>& samples) {
  std::string s;
  s.reserve(samples.size() * 2);
  for (int16_t x : samples) s += Le16(static_cast<uint16_t>(x));
  return s;
}

// A whole file: RIFF, fmt, data.
inline std::string Wav(const Fmt& f, const std::vector<int16_t>& samples) {
  return Riff(Chunk("fmt ", FmtPayload(f)) + Chunk("data", Pcm(samples)));
}

// A canonical 16-bit PCM WAV of pseudo-random noise (the same bytes for the
// same arguments): quick to write however long it is.
inline void WriteNoiseWav(const std::string& path, uint32_t rate, uint16_t channels,
                          uint32_t seconds) {
  const uint32_t bytes = rate * channels * 2u * seconds;
  Fmt fmt;
  fmt.channels = channels;
  fmt.rate = rate;
  const std::string h = Riff(Chunk("fmt ", FmtPayload(fmt)), "WAVE", 36 + bytes) + "data" + Le32(bytes);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(h.data(), static_cast<std::streamsize>(h.size()));
  std::string block(1 << 20, '\0');
  uint32_t x = 1;
  for (char& ch : block) ch = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  for (uint32_t left = bytes; left > 0;) {
    const uint32_t n = left < block.size() ? left : static_cast<uint32_t>(block.size());
    f.write(block.data(), n);
    left -= n;
  }
}

// The bytes of a processed file with the date of its INFO chunk (ICRD, ten
// characters) replaced by "MM-DD-YYYY".
inline std::string WithoutWavDate(std::string bytes) {
  const size_t at = bytes.rfind("ICRD");
  if (at != std::string::npos && bytes.size() >= at + 18) bytes.replace(at + 8, 10, "MM-DD-YYYY");
  return bytes;
}

}  // namespace kvtest
