// libFuzzer target: the engine's header check over a file in memory, then
// reading the data chunk to its end as the block reads would. The program's
// header reader must reach the same verdict on the same bytes and point at
// the same samples.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/files/WaveFile.h"
#include "eqplay/wave_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::riff::Reader reader;
  if (reader.OpenMemory(data, size) != kv::riff::kOk) return 0;
  eqplay::WaveFile file;
  const auto any = [](void*, const kv::audio::WaveFormat&) -> int32_t { return 0; };
  const int32_t code = eqplay::CheckWaveFile(reader, &file, any, nullptr);

  kv::files::SoundFileInfo info;
  const kv::files::HeaderResult header = kv::files::ParseWaveHeader(data, size, info);
  // The rate floor is the program's own rule, not the file's.
  kv::files::SoundFileInfo probe = info;
  probe.SampleRate = 44100;
  const bool opens = header.status == kv::files::HeaderStatus::kOk &&
                     kv::files::CheckSoundFile(probe).empty();
  if (opens != (code == 0)) std::abort();
  if (code != 0) return 0;
  if (static_cast<uint64_t>(info.DataOffset) != reader.Tell() ||
      static_cast<uint32_t>(info.DataBytes) != file.dataBytes)
    std::abort();

  char block[2644];
  uint32_t left = file.dataBytes;
  while (left > 0) {
    const int32_t n = reader.Read(block, static_cast<int32_t>(std::min<uint32_t>(left, sizeof block)));
    if (n <= 0) std::abort();  // every byte counted is in the file
    left -= static_cast<uint32_t>(n);
  }
  return 0;
}
