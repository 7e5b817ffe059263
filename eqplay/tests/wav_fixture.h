// WAV files for the playback tests: written by hand chunk by chunk (so that
// broken and unusual layouts can be made on purpose), or by sox and ffmpeg;
// and a reader for what the virtual device captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/tests/audio_fixture.h"

namespace eqtest {

using kvtest::OutDir;

// A path of this process's own, so that tests run side by side.
inline std::string TempPath(const std::string& name) {
  return OutDir() + "/eqplay_" + std::to_string(::getpid()) + "_" + name;
}

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// One chunk with its pad byte; `size` overrides the stated size.
inline std::string Chunk(const char* id, const std::string& payload, int64_t size = -1) {
  std::string s(id, 4);
  Put32(s, size < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(size));
  s += payload;
  if (payload.size() & 1) s.push_back('\0');
  return s;
}

struct Fmt {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  int32_t blockAlign = -1;  // -1: channels x bits / 8
  bool extensible = false;
  uint16_t subformat = 1;   // the extensible subformat's first field: 1 PCM, 3 float
};

inline std::string FmtPayload(const Fmt& f) {
  const uint16_t align = f.blockAlign >= 0 ? static_cast<uint16_t>(f.blockAlign)
                                           : static_cast<uint16_t>(f.channels * f.bits / 8);
  std::string s;
  Put16(s, f.extensible ? 0xFFFE : f.tag);
  Put16(s, f.channels);
  Put32(s, f.rate);
  Put32(s, f.rate * align);
  Put16(s, align);
  Put16(s, f.bits);
  if (f.extensible) {
    Put16(s, 22);
    Put16(s, f.bits);                          // valid bits
    Put32(s, f.channels == 1 ? 0x4u : 0x3u);   // channel mask
    Put16(s, f.subformat);
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    s.append(reinterpret_cast<const char*>(tail), sizeof tail);
  }
  return s;
}

inline std::string Pcm(const std::vector<int16_t>& v) {
  std::string s;
  for (int16_t x : v) Put16(s, static_cast<uint16_t>(x));
  return s;
}

inline std::string Riff(const std::string& body, const char* form = "WAVE") {
  std::string s("RIFF");
  Put32(s, static_cast<uint32_t>(body.size() + 4));
  s += form;
  s += body;
  return s;
}

inline std::string Wav(const Fmt& f, const std::vector<int16_t>& samples) {
  return Riff(Chunk("fmt ", FmtPayload(f)) + Chunk("data", Pcm(samples)));
}

inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
}

// The samples of a file's data chunk (plain RIFF walk, for files made here, by
// sox or ffmpeg, and for the capture). channels gets the format's count.
inline std::vector<int16_t> ReadSamples(const std::string& path, int* channels = nullptr) {
  const std::string s = ReadAll(path);
  std::vector<int16_t> out;
  size_t at = 12;
  while (at + 8 <= s.size()) {
    const std::string id = s.substr(at, 4);
    const uint32_t size = Le32(s, at + 4);
    if (id == "fmt " && channels)
      *channels = static_cast<unsigned char>(s[at + 10]) | (static_cast<unsigned char>(s[at + 11]) << 8);
    if (id == "data") {
      const size_t n = std::min<size_t>(size, s.size() - at - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), s.data() + at + 8, n * 2);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return out;
}

// Runs a peer tool; true when it succeeded and wrote `path`.
inline bool RunTool(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace eqtest
