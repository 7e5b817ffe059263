// Fuzz target: the same bytes read through the buffered file path (a real
// file descriptor, with several buffer sizes) and through the memory path
// must give the same walk: the same chunks, the same bytes, the same WAV
// verdict. The file is an anonymous memory file, so no disk is written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/audio/riff.h"

namespace {

using namespace kv::riff;

void Put(std::string& t, uint64_t v) { t.append(reinterpret_cast<const char*>(&v), sizeof v); }

void PutChunk(std::string& t, const Chunk& c) {
  Put(t, c.id);
  Put(t, c.size);
  Put(t, c.formType);
  Put(t, c.dataOffset);
  Put(t, c.end);
}

// Everything the engine's and the header reader's walks see, as one string.
std::string Walk(Reader& r, int32_t piece) {
  std::string t;
  Chunk riff, fmt, chunk;
  const Result rr = r.Descend(&riff, nullptr, Find::kRiff, FourCC('W', 'A', 'V', 'E'));
  Put(t, static_cast<uint64_t>(rr));
  if (rr == kOk) {
    PutChunk(t, riff);
    if (r.Descend(&fmt, &riff, Find::kChunk, FourCC('f', 'm', 't', ' ')) == kOk) {
      PutChunk(t, fmt);
      char buf[48];
      const int32_t n = r.Read(buf, sizeof buf);
      Put(t, static_cast<uint64_t>(n));
      if (n > 0) t.append(buf, static_cast<size_t>(n));
      r.Ascend(fmt);
    }
    for (uint32_t id : {FourCC('d', 'a', 't', 'a'), FourCC('L', 'I', 'S', 'T')}) {
      const Result d = r.Descend(&chunk, &riff, Find::kChunk, id);
      Put(t, static_cast<uint64_t>(d));
      if (d != kOk) continue;
      PutChunk(t, chunk);
      char buf[512];
      for (int32_t n; (n = r.Read(buf, piece)) > 0;) t.append(buf, static_cast<size_t>(n));
      Put(t, r.Tell());
      r.Ascend(chunk);
    }
  }
  return t;
}

std::string WaveWalk(Reader& r) {
  std::string t;
  WaveHeader h;
  WaveVerdict v = ReadWaveFormat(r, &h);
  if (v == WaveVerdict::kOk) v = FindWaveData(r, &h);
  Put(t, static_cast<uint64_t>(v));
  Put(t, h.formatTag);
  Put(t, h.channels);
  Put(t, h.sampleRate);
  Put(t, h.bitsPerSample);
  Put(t, h.dataOffset);
  Put(t, h.claimedBytes);
  Put(t, h.dataBytes);
  Put(t, r.Tell());
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("fuzz_riff_file", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
  const int32_t piece = size > 0 ? 1 + data[size - 1] % 500 : 7;
  Reader mem;
  if (mem.OpenMemory(data, size) != kOk) return 0;
  const std::string expected = Walk(mem, piece);
  Reader memWave;
  memWave.OpenMemory(data, size);
  const std::string expectedWave = WaveWalk(memWave);
  const uint32_t buffers[] = {0, 1, size > 0 ? 2u + data[0] % 61u : 3u, 4096};
  for (uint32_t buffer : buffers) {
    Reader file;
    if (file.Open(path.c_str(), buffer) != kOk) std::abort();
    if (file.FileSize() != size) std::abort();
    if (Walk(file, piece) != expected) std::abort();
    Reader fileWave;
    if (fileWave.Open(path.c_str(), buffer) != kOk) std::abort();
    if (WaveWalk(fileWave) != expectedWave) std::abort();
  }
  return 0;
}
