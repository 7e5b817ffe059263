// libFuzzer target: the engine's header check over a file in memory, then
// reading the data chunk to its end as the block reads would.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "eqplay/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::riff::Reader reader;
  if (reader.OpenMemory(data, size) != kv::riff::kOk) return 0;
  eqplay::WaveFile file;
  const auto any = [](void*, const kv::audio::WaveFormat&) -> int32_t { return 0; };
  if (eqplay::CheckWaveFile(reader, &file, any, nullptr) != 0) return 0;
  char block[2644];
  uint32_t left = file.dataBytes;
  while (left > 0) {
    const int32_t n = reader.Read(block, static_cast<int32_t>(std::min<uint32_t>(left, sizeof block)));
    if (n <= 0) break;
    left -= static_cast<uint32_t>(n);
  }
  return 0;
}
