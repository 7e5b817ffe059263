// Feeds the WAV header reader arbitrary bytes from memory.
#include <cstddef>
#include <cstdint>

#include "app/files/WaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::files::SoundFileInfo info;
  const kv::files::HeaderResult r = kv::files::ParseWaveHeader(data, size, info);
  if (r.status == kv::files::HeaderStatus::kOk) {
    // A header the reader accepts always points inside the buffer.
    if (info.DataOffset < 12 || static_cast<uint64_t>(info.DataOffset) + static_cast<uint32_t>(info.DataBytes) > size)
      __builtin_trap();
    kv::files::UpdateFileFacts(info, "fuzz", nullptr);
    (void)kv::files::CheckSoundFile(info);
  }
  (void)kv::files::HeaderMessage(r);
  return 0;
}
