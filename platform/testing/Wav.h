// For tests: WAV files of our own making, and a result's bytes with its date
// blanked so that files written on different days compare equal.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kvtest {

// A canonical 16-bit PCM WAV of pseudo-random noise (the same bytes for the
// same arguments): quick to write however long it is.
inline void WriteNoiseWav(const std::string& path, uint32_t rate, uint16_t channels,
                          uint32_t seconds) {
  const uint32_t bytes = rate * channels * 2u * seconds;
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  };
  std::string h = "RIFF";
  le(h, 36 + bytes, 4);
  h += "WAVEfmt ";
  le(h, 16, 4);
  le(h, 1, 2);
  le(h, channels, 2);
  le(h, rate, 4);
  le(h, rate * channels * 2u, 4);
  le(h, channels * 2u, 2);
  le(h, 16, 2);
  h += "data";
  le(h, bytes, 4);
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
