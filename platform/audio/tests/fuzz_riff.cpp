// Fuzz target: the engine's walk through a WAV file (RIFF/WAVE, fmt, ascend,
// data, read to the end) over arbitrary bytes, plus a LIST search. Every read
// must stay inside the buffer (ASan watches) and inside the chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/audio/riff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::riff;
  Reader r;
  if (r.OpenMemory(data, size) != kOk) return 0;
  Chunk riff, fmt, chunk;
  if (r.Descend(&riff, nullptr, Find::kRiff, FourCC('W', 'A', 'V', 'E')) != kOk) return 0;
  if (r.Descend(&fmt, &riff, Find::kChunk, FourCC('f', 'm', 't', ' ')) == kOk) {
    unsigned char buf[64];
    r.Read(buf, sizeof buf);
    r.Ascend(fmt);
  }
  const uint32_t want[] = {FourCC('d', 'a', 't', 'a'), FourCC('L', 'I', 'S', 'T')};
  for (uint32_t id : want) {
    if (r.Descend(&chunk, &riff, Find::kChunk, id) != kOk) continue;
    const uint64_t end = chunk.dataOffset + chunk.size;
    unsigned char buf[333];
    uint64_t total = 0;
    for (int32_t n; (n = r.Read(buf, sizeof buf)) > 0;) {
      total += static_cast<uint64_t>(n);
      if (r.Tell() > size || r.Tell() > end) std::abort();
    }
    if (total > chunk.size) std::abort();
    r.Ascend(chunk);
  }
  return 0;
}
