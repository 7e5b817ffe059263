// A RIFF chunk reader: descend into chunks by form type or identifier,
// ascend, read. Odd-sized chunks are stepped over with their pad byte, and a
// chunk size beyond the end of the file never leads to a read outside it.
#pragma once

#include <cstdint>

namespace kv::riff {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

enum Result : int32_t {
  kOk = 0,
  kCannotOpen = 1,
  kCannotSetBuffer = 2,
  kChunkNotFound = 3,
  kCannotRead = 4,
  kCannotSeek = 5,
};

struct Chunk {
  uint32_t id = 0;       // chunk identifier
  uint32_t size = 0;     // data size as the file states it
  uint32_t formType = 0; // RIFF and LIST chunks: their form type
  uint64_t dataOffset = 0; // file offset of the chunk's data (after the form type for RIFF/LIST)
};

enum class Find { kRiff, kChunk };

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // bufferSize 0: unbuffered. Only regular files open (kCannotOpen else);
  // a buffer that cannot be had gives kCannotSetBuffer and leaves it closed.
  Result Open(const char* path, uint32_t bufferSize);
  // Reads from caller-owned memory that must outlive the reader (tests and
  // the fuzz target use it). The buffer size does not apply.
  Result OpenMemory(const void* data, uint64_t size);
  // kCannotSetBuffer when the memory cannot be had or the size is above
  // kMaxBuffer; the reader then stays open, unbuffered.
  Result SetBuffer(uint32_t bufferSize);
  static constexpr uint32_t kMaxBuffer = 64u << 20;
  // Searches forward from the current position, inside `parent` when given,
  // for a RIFF chunk of form type `want` (Find::kRiff) or a chunk with
  // identifier `want` (Find::kChunk); stands at its data on success.
  Result Descend(Chunk* out, const Chunk* parent, Find how, uint32_t want);
  // Moves to just past `chunk` (and its pad byte).
  Result Ascend(const Chunk& chunk);
  // Reads up to n bytes, never past the current chunk's end nor the file's;
  // returns bytes read, -1 on error.
  int32_t Read(void* buf, int32_t n);
  void Close();
  bool IsOpen() const;
  uint64_t Tell() const;      // current file offset
  uint64_t FileSize() const;

  struct Impl;

 private:
  Impl* impl_ = nullptr;
};

}  // namespace kv::riff
