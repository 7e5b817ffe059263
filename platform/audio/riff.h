// A RIFF chunk reader: descend into chunks by form type or identifier,
// ascend, read. Odd-sized chunks are stepped over with their pad byte, and a
// chunk size beyond the end of the file never leads to a read outside it.
// Also the walk through a WAV file that the program's header reader and the
// preview both make, so that they accept and refuse the same files.
// Qt-free and ALSA-free.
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
  // Set by Descend: the file offset just past what can be read of the chunk,
  // its stated end cut to its parent and to the file. A RIFF form found by
  // Find::kRiff runs to the end of the file whatever its size says (writers
  // to a pipe leave 0 or a placeholder there).
  uint64_t end = 0;
};

enum class Find { kRiff, kChunk };

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // bufferSize 0: unbuffered. Only regular files open (kCannotOpen else;
  // the kind is checked on a non-blocking descriptor, so a FIFO never
  // blocks); a buffer that cannot be had gives kCannotSetBuffer and leaves
  // it closed.
  Result Open(const char* path, uint32_t bufferSize);
  // Reads from caller-owned memory that must outlive the reader (tests and
  // the fuzz target use it). The buffer size does not apply.
  Result OpenMemory(const void* data, uint64_t size);
  // kCannotSetBuffer when the memory cannot be had or the size is above
  // kMaxBuffer; the reader then stays open, unbuffered.
  Result SetBuffer(uint32_t bufferSize);
  static constexpr uint32_t kMaxBuffer = 64u << 20;
  // Searches forward from the current position, inside `parent` (a chunk
  // Descend returned) when given, for a RIFF chunk of form type `want` (Find::kRiff) or a chunk with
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

// --- WAV files -------------------------------------------------------------

// What a WAV file's walk found. Sizes and offsets are as the file states
// them except `dataBytes`.
struct WaveHeader {
  Chunk riff, fmt, data;
  // 1 for PCM, plain or extensible with the PCM sub-format GUID; otherwise
  // the stated tag, or for extensible the sub-format's first two bytes when
  // the rest of its GUID is the standard one.
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;    // as stated; not used
  uint16_t blockAlign = 0;  // as stated; not used (a frame is channels x sample width)
  uint16_t bitsPerSample = 0;
  uint64_t dataOffset = 0;   // file offset of the first sample byte
  uint32_t claimedBytes = 0; // the data chunk's size field
  // Bytes of samples to read: claimedBytes, or when the file ends sooner,
  // what it holds down to whole frames.
  uint32_t dataBytes = 0;
  uint32_t FrameBytes() const;  // channels x bytes per sample, at least 1
};

enum class WaveVerdict {
  kOk,
  kNotWave,         // no RIFF chunk of form "WAVE"
  kHeaderCutShort,  // the file starts with "RIFF" and ends before its form type
  kNoFormat,        // no "fmt " chunk in the WAVE form
  kFormatUnusable,  // "fmt " shorter than 16 bytes or larger than any format chunk
  kFormatCutShort,  // the file ends inside "fmt "
  kNotPcm,          // compressed or floating-point samples
  kNoData,          // no "data" chunk behind "fmt "
  kEmptyData,       // the data chunk holds no whole frame
};

// The two halves of the walk, so that a caller can check the format in
// between (the preview asks its device). The rules:
// - the first RIFF form "WAVE" from the reader's position; its size is not
//   used (it runs to the end of the file);
// - the first "fmt " in it counts (any later one is stepped over); it must
//   lie whole inside the file and hold 16 bytes to 1 MiB; PCM is tag 1, or
//   extensible (at least 40 bytes, extension size at least 22) with the full
//   PCM sub-format GUID; block align and byte rate are not used;
// - the first "data" behind "fmt " counts; a size beyond the end of the file
//   reads as running to the end, in whole frames; no whole frame is empty.
// ReadWaveFormat leaves the reader inside "fmt "; FindWaveData leaves it at
// the first sample byte.
WaveVerdict ReadWaveFormat(Reader& reader, WaveHeader* out);
WaveVerdict FindWaveData(Reader& reader, WaveHeader* out);

}  // namespace kv::riff
