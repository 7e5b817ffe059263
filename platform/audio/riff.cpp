// RIFF chunk reader. Every read is clamped to the innermost chunk the reader
// stands in, to that chunk's parent and to the file itself, so a size field
// that lies can shorten a read but never move it outside the file.
#include "platform/audio/riff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace kv::riff {

namespace {

constexpr uint32_t kRiffId = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kListId = FourCC('L', 'I', 'S', 'T');
constexpr int kMaxDepth = 8;

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool HasFormType(uint32_t id) { return id == kRiffId || id == kListId; }

// Offset of the first byte behind the chunk's data (before any pad byte).
uint64_t ChunkEnd(const Chunk& c) {
  const uint64_t start = c.dataOffset - (HasFormType(c.id) ? 4u : 0u);
  return start + c.size;
}

}  // namespace

struct Reader::Impl {
  int fd = -1;
  const unsigned char* mem = nullptr;  // OpenMemory source
  uint64_t fileSize = 0;
  uint64_t pos = 0;

  unsigned char* buf = nullptr;  // read buffer, bufCap bytes; none when 0
  uint32_t bufCap = 0;
  uint64_t bufStart = 0;
  uint32_t bufLen = 0;

  // Read limits of the chunks descended into and not yet ascended from.
  uint64_t limits[kMaxDepth] = {};
  uint64_t starts[kMaxDepth] = {};  // their data offsets, to match Ascend
  int depth = 0;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    delete[] buf;
  }

  // Raw read at an offset inside the file; returns bytes read or -1.
  int64_t Raw(uint64_t off, unsigned char* dst, uint64_t n) {
    if (off >= fileSize) return 0;
    n = std::min<uint64_t>(n, fileSize - off);
    if (mem) {
      std::memcpy(dst, mem + off, n);
      return static_cast<int64_t>(n);
    }
    uint64_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, dst + got, n - got, static_cast<off_t>(off + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (r == 0) break;  // the file shrank under us
      got += static_cast<uint64_t>(r);
    }
    return static_cast<int64_t>(got);
  }

  int64_t ReadAt(uint64_t off, unsigned char* dst, uint64_t n) {
    if (bufCap == 0 || mem) return Raw(off, dst, n);
    uint64_t done = 0;
    while (done < n) {
      const uint64_t at = off + done;
      if (at >= bufStart && at < bufStart + bufLen) {
        const uint64_t k = std::min<uint64_t>(n - done, bufStart + bufLen - at);
        std::memcpy(dst + done, buf + (at - bufStart), k);
        done += k;
        continue;
      }
      if (n - done >= bufCap) {  // large reads bypass the buffer
        const int64_t r = Raw(at, dst + done, n - done);
        if (r < 0) return -1;
        done += static_cast<uint64_t>(r);
        break;
      }
      const int64_t r = Raw(at, buf, bufCap);
      if (r < 0) return -1;
      bufStart = at;
      bufLen = static_cast<uint32_t>(r);
      if (r == 0) break;
    }
    return static_cast<int64_t>(done);
  }

  uint64_t Limit() const { return depth > 0 ? limits[depth - 1] : fileSize; }
};

Reader::Reader() = default;
Reader::~Reader() { Close(); }

Result Reader::Open(const char* path, uint32_t bufferSize) {
  Close();
  if (!path) return kCannotOpen;
  // Non-blocking, so that opening a FIFO returns at once; its kind is then
  // refused. Regular files never block, so the flag is dropped again.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kCannotOpen;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kCannotOpen;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  impl_ = new (std::nothrow) Impl;
  if (!impl_) {
    ::close(fd);
    return kCannotOpen;
  }
  impl_->fd = fd;
  impl_->fileSize = static_cast<uint64_t>(st.st_size);
  const Result r = SetBuffer(bufferSize);
  if (r != kOk) Close();  // a failed Open leaves nothing open
  return r;
}

Result Reader::OpenMemory(const void* data, uint64_t size) {
  Close();
  if (!data && size != 0) return kCannotOpen;
  impl_ = new (std::nothrow) Impl;
  if (!impl_) return kCannotOpen;
  static const unsigned char kEmpty = 0;
  impl_->mem = data ? static_cast<const unsigned char*>(data) : &kEmpty;
  impl_->fileSize = size;
  return kOk;
}

Result Reader::SetBuffer(uint32_t bufferSize) {
  if (!impl_) return kCannotSetBuffer;
  delete[] impl_->buf;
  impl_->buf = nullptr;
  impl_->bufCap = 0;
  impl_->bufLen = 0;
  if (bufferSize == 0 || impl_->mem) return kOk;
  if (bufferSize > kMaxBuffer) return kCannotSetBuffer;
  impl_->buf = new (std::nothrow) unsigned char[bufferSize];
  if (!impl_->buf) return kCannotSetBuffer;
  impl_->bufCap = bufferSize;
  return kOk;
}

Result Reader::Descend(Chunk* out, const Chunk* parent, Find how, uint32_t want) {
  if (!impl_ || !out) return kCannotRead;
  Impl& r = *impl_;
  uint64_t end = r.fileSize;
  if (parent) end = std::min(end, parent->end);
  uint64_t at = r.pos;
  for (;;) {
    if (at > end || end - at < 8) return kChunkNotFound;
    unsigned char head[12];
    const int64_t got = r.ReadAt(at, head, 8);
    if (got < 0) return kCannotRead;
    if (got < 8) return kChunkNotFound;
    Chunk c;
    c.id = Le32(head);
    c.size = Le32(head + 4);
    c.dataOffset = at + 8;
    bool match = how == Find::kRiff ? c.id == kRiffId : c.id == want;
    if (match && HasFormType(c.id)) {
      // A RIFF form's own size is not used, so a size of 0 does not hide it.
      if (end - at < 12 || (how != Find::kRiff && c.size < 4)) {
        match = false;  // a RIFF or LIST chunk too short for its form type
      } else {
        const int64_t g2 = r.ReadAt(at + 8, head + 8, 4);
        if (g2 < 0) return kCannotRead;
        if (g2 < 4) return kChunkNotFound;
        c.formType = Le32(head + 8);
        c.dataOffset = at + 12;
        if (how == Find::kRiff && c.formType != want) match = false;
      }
    }
    if (match) {
      c.end = how == Find::kRiff ? end : std::max(c.dataOffset, std::min(ChunkEnd(c), end));
      *out = c;
      r.pos = c.dataOffset;
      const uint64_t limit = c.end;
      if (r.depth == kMaxDepth) {  // keep the innermost levels
        std::memmove(r.limits, r.limits + 1, sizeof(r.limits[0]) * (kMaxDepth - 1));
        std::memmove(r.starts, r.starts + 1, sizeof(r.starts[0]) * (kMaxDepth - 1));
        --r.depth;
      }
      r.limits[r.depth] = limit;
      r.starts[r.depth] = c.dataOffset;
      ++r.depth;
      return kOk;
    }
    // Step over the chunk and its pad byte.
    at += 8ull + c.size + (c.size & 1u);
  }
}

Result Reader::Ascend(const Chunk& chunk) {
  if (!impl_) return kCannotSeek;
  Impl& r = *impl_;
  for (int i = r.depth - 1; i >= 0; --i) {
    if (r.starts[i] == chunk.dataOffset) {
      r.depth = i;
      break;
    }
  }
  const uint64_t end = ChunkEnd(chunk);
  r.pos = end + (chunk.size & 1u);
  return kOk;
}

int32_t Reader::Read(void* buf, int32_t n) {
  if (!impl_ || n < 0 || (!buf && n > 0)) return -1;
  Impl& r = *impl_;
  const uint64_t limit = std::min(r.Limit(), r.fileSize);
  if (r.pos >= limit || n == 0) return 0;
  const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(n), limit - r.pos);
  const int64_t got = r.ReadAt(r.pos, static_cast<unsigned char*>(buf), want);
  if (got < 0) return -1;
  r.pos += static_cast<uint64_t>(got);
  return static_cast<int32_t>(got);
}

void Reader::Close() {
  delete impl_;
  impl_ = nullptr;
}

bool Reader::IsOpen() const { return impl_ != nullptr; }
uint64_t Reader::Tell() const { return impl_ ? impl_->pos : 0; }
uint64_t Reader::FileSize() const { return impl_ ? impl_->fileSize : 0; }

// --- WAV files -------------------------------------------------------------

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;
// A format chunk is 16 to 40 bytes; anything beyond this is not one.
constexpr uint32_t kMaxFormatChunk = 1u << 20;
// The sub-format GUID of extensible PCM as it is stored; its first two bytes
// are the plain format tag, the rest is shared by every standard sub-format.
constexpr unsigned char kPcmSubformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

uint32_t WaveHeader::FrameBytes() const {
  const uint32_t sample = bitsPerSample == 0 ? 1u : (bitsPerSample + 7u) / 8u;
  return sample * (channels == 0 ? 1u : channels);
}

WaveVerdict ReadWaveFormat(Reader& reader, WaveHeader* out) {
  WaveHeader& h = *out;
  if (reader.Descend(&h.riff, nullptr, Find::kRiff, FourCC('W', 'A', 'V', 'E')) != kOk) {
    unsigned char head[4] = {};
    const bool riff = reader.Tell() + 12 > reader.FileSize() && reader.Read(head, 4) == 4 &&
                      Le32(head) == kRiffId;
    return riff ? WaveVerdict::kHeaderCutShort : WaveVerdict::kNotWave;
  }
  if (reader.Descend(&h.fmt, &h.riff, Find::kChunk, FourCC('f', 'm', 't', ' ')) != kOk)
    return WaveVerdict::kNoFormat;
  if (h.fmt.size < 16 || h.fmt.size > kMaxFormatChunk) return WaveVerdict::kFormatUnusable;
  if (h.fmt.end - h.fmt.dataOffset < h.fmt.size) return WaveVerdict::kFormatCutShort;
  unsigned char f[40] = {};
  const int32_t want = static_cast<int32_t>(std::min<uint32_t>(h.fmt.size, sizeof f));
  if (reader.Read(f, want) != want) return WaveVerdict::kFormatCutShort;
  uint16_t tag = Le16(f);
  if (tag == kTagExtensible) {
    // Tools write 16-bit files as extensible too; with the PCM sub-format
    // such a file is PCM, and only with all of its GUID.
    const bool ext = h.fmt.size >= 40 && Le16(f + 16) >= 22;
    if (ext && std::memcmp(f + 26, kPcmSubformat + 2, 14) == 0) tag = Le16(f + 24);
  }
  h.formatTag = tag;
  h.channels = Le16(f + 2);
  h.sampleRate = Le32(f + 4);
  h.byteRate = Le32(f + 8);
  h.blockAlign = Le16(f + 12);
  h.bitsPerSample = Le16(f + 14);
  return tag == kTagPcm ? WaveVerdict::kOk : WaveVerdict::kNotPcm;
}

WaveVerdict FindWaveData(Reader& reader, WaveHeader* out) {
  WaveHeader& h = *out;
  if (reader.Ascend(h.fmt) != kOk ||
      reader.Descend(&h.data, &h.riff, Find::kChunk, FourCC('d', 'a', 't', 'a')) != kOk)
    return WaveVerdict::kNoData;
  h.dataOffset = h.data.dataOffset;
  h.claimedBytes = h.data.size;
  const uint64_t held = h.data.end - h.data.dataOffset;
  h.dataBytes = h.data.size;
  if (held < h.data.size) {
    // Written to a pipe (a placeholder size) or cut short: the samples run
    // to the end of the file, in whole frames.
    h.dataBytes = static_cast<uint32_t>(held - held % h.FrameBytes());
  }
  return h.dataBytes < h.FrameBytes() ? WaveVerdict::kEmptyData : WaveVerdict::kOk;
}

}  // namespace kv::riff
