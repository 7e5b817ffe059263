// WAV header reading and writing, and the Process command's file steps.

#include "app/files/WaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kv::files {

const char* const kMsg16Bit = "Kelvara supports only professional 16-bit soundfiles";
const char* const kMsgRate = "Sample rate must be greater (or equal) than 16000 Hz";
const char* const kMsgChannels = "Kelvara supports only mono and stereo soundfiles";
const char* const kMsgSameFile = "Input File and Output are the same.";

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    const size_t avail = size_ - static_cast<size_t>(offset);
    const size_t m = n < avail ? n : avail;
    std::memcpy(buf, data_ + offset, m);
    return m;
  }
  uint64_t Size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  size_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(buf) + got, n - got,
                                static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  uint64_t Size() const override { return size_; }

 private:
  int fd_;
  uint64_t size_;
};

bool WriteAllAt(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

int32_t BytesPerFrame(const SoundFileInfo& info) {
  return (info.BitsPerSample == 16 ? 2 : 1) * (info.Channels == 2 ? 2 : 1);
}

std::string HeaderMessage(const HeaderResult& r) {
  switch (r.status) {
    case HeaderStatus::kOk:
      return {};
    case HeaderStatus::kCannotOpen:
      return "The file cannot be opened for reading.";
    case HeaderStatus::kNotWave:
      return "The file is not a WAV sound file (no RIFF/WAVE header).";
    case HeaderStatus::kTruncated:
      return "The WAV header is incomplete: the file ends inside it.";
    case HeaderStatus::kNoFormat:
      return "The WAV file has no valid format (fmt) chunk before its data.";
    case HeaderStatus::kNoData:
      return "The WAV file has no data chunk.";
    case HeaderStatus::kNotPcm:
      if (r.formatTag == kTagFloat) return kMsg16Bit;
      return "The WAV file's samples are not PCM (format " + std::to_string(r.formatTag) +
             "); Kelvara reads only PCM soundfiles.";
    case HeaderStatus::kDataBeyondEnd:
      return "The WAV file is shorter than its data chunk claims (" +
             std::to_string(r.claimedBytes) + " bytes of samples, file of " +
             std::to_string(r.fileBytes) + " bytes).";
  }
  return "The WAV header cannot be read.";
}

HeaderResult ParseWaveHeader(ByteSource& src, SoundFileInfo& info) {
  HeaderResult res;
  res.fileBytes = src.Size();
  uint8_t head[12];
  const size_t n = src.ReadAt(0, head, sizeof head);
  if (n < 4 || std::memcmp(head, "RIFF", 4) != 0) {
    res.status = HeaderStatus::kNotWave;
    return res;
  }
  if (n < 12) {
    res.status = HeaderStatus::kTruncated;
    return res;
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) {
    res.status = HeaderStatus::kNotWave;
    return res;
  }

  bool haveFormat = false;
  uint64_t pos = 12;
  for (;;) {
    uint8_t ch[8];
    if (src.ReadAt(pos, ch, sizeof ch) < sizeof ch) {
      res.status = pos < res.fileBytes ? HeaderStatus::kTruncated
                   : haveFormat        ? HeaderStatus::kNoData
                                       : HeaderStatus::kNoFormat;
      return res;
    }
    const uint32_t size = Get32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (size < 16) {
        res.status = HeaderStatus::kNoFormat;
        return res;
      }
      uint8_t f[40] = {};
      const size_t want = size < sizeof f ? size : sizeof f;
      if (src.ReadAt(pos + 8, f, want) < want) {
        res.status = HeaderStatus::kTruncated;
        return res;
      }
      uint16_t tag = Get16(f);
      if (tag == kTagExtensible && size >= 40) tag = Get16(f + 24);  // the sub-format GUID
      res.formatTag = tag;
      info.Channels = static_cast<int16_t>(Get16(f + 2));
      info.SampleRate = static_cast<int32_t>(Get32(f + 4));
      info.BitsPerSample = static_cast<int16_t>(Get16(f + 14));
      haveFormat = true;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (!haveFormat) {
        res.status = HeaderStatus::kNoFormat;
        return res;
      }
      res.claimedBytes = size;
      const uint64_t offset = pos + 8;
      if (offset + size > res.fileBytes ||
          offset + size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        res.status = HeaderStatus::kDataBeyondEnd;
        return res;
      }
      if (res.formatTag != kTagPcm) {
        res.status = HeaderStatus::kNotPcm;
        return res;
      }
      info.DataBytes = static_cast<int32_t>(size);
      info.DataOffset = static_cast<int32_t>(offset);
      return res;
    }
    pos += 8 + static_cast<uint64_t>(size) + (size & 1u);  // RIFF pads odd chunks to even
  }
}

HeaderResult ParseWaveHeader(const uint8_t* data, size_t size, SoundFileInfo& info) {
  MemorySource src(data, size);
  return ParseWaveHeader(src, info);
}

HeaderResult ReadWaveHeader(const std::string& path, SoundFileInfo& info,
                            FileFactsObserver* observer) {
  HeaderResult res;
  // Non-blocking open, so that a FIFO given as a sound file cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    res.status = HeaderStatus::kCannotOpen;
    return res;
  }
  FileSource src(fd, static_cast<uint64_t>(st.st_size));
  res = ParseWaveHeader(src, info);
  ::close(fd);
  if (res.status == HeaderStatus::kOk) UpdateFileFacts(info, path, observer);
  return res;
}

std::string CheckSoundFile(const SoundFileInfo& info) {
  if (info.BitsPerSample != 16) return kMsg16Bit;
  if (info.SampleRate < 16000) return kMsgRate;
  if (info.Channels != 1 && info.Channels != 2) return kMsgChannels;
  return {};
}

void UpdateFileFacts(SoundFileInfo& info, const std::string& path, FileFactsObserver* observer) {
  const double frames = std::nearbyint(static_cast<double>(info.DataBytes) / BytesPerFrame(info));
  info.SampleFrames = static_cast<int32_t>(frames);
  if (info.SampleRate != 0)
    info.LengthSeconds = static_cast<float>(static_cast<double>(info.SampleFrames) / info.SampleRate);
  if (observer != nullptr) observer->FileFactsChanged(info, path);
}

std::string WaveHeaderBytes(const SoundFileInfo& info, std::string_view engineer) {
  const auto L = static_cast<uint32_t>(engineer.size());
  const uint32_t align = static_cast<uint32_t>(BytesPerFrame(info));
  std::string bytes(44, '\0');
  auto* h = reinterpret_cast<uint8_t*>(bytes.data());
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, static_cast<uint32_t>(info.DataBytes) + L + 117 + (L % 2 == 0 ? 1 : 0));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, static_cast<uint16_t>(info.Channels));
  Put32(h + 24, static_cast<uint32_t>(info.SampleRate));
  Put32(h + 28, static_cast<uint32_t>(info.SampleRate) * align);
  Put16(h + 32, align);
  Put16(h + 34, static_cast<uint16_t>(info.BitsPerSample));
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, static_cast<uint32_t>(info.DataBytes));
  return bytes;
}

bool WriteWaveHeader(const std::string& path, const SoundFileInfo& info, std::string_view engineer) {
  const std::string h = WaveHeaderBytes(info, engineer);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAllAt(fd, reinterpret_cast<const uint8_t*>(h.data()), h.size(), 0);
  if (::close(fd) != 0) ok = false;
  return ok;
}

std::string InfoChunkBytes(std::string_view engineer, const std::tm& date) {
  const auto L = static_cast<uint32_t>(engineer.size());
  const uint32_t N = L % 2 == 1 ? L + 1 : L + 2;  // the text and its one or two zero bytes
  std::string c(80 + N, '\0');
  auto* p = reinterpret_cast<uint8_t*>(c.data());
  std::memcpy(p, "LIST", 4);
  Put32(p + 4, 72 + N);
  std::memcpy(p + 8, "INFOISFT", 8);
  Put32(p + 16, 32);
  std::memcpy(p + 20, "KELVARA v.2.5", 13);
  std::memcpy(p + 52, "ICRD", 4);
  Put32(p + 56, 12);
  char d[16];
  std::snprintf(d, sizeof d, "%02d-%02d-%04d", (date.tm_mon + 1) % 100, date.tm_mday % 100,
                (date.tm_year + 1900) % 10000);
  std::memcpy(p + 60, d, 10);
  std::memcpy(p + 72, "IENG", 4);
  Put32(p + 76, N);
  if (L != 0) std::memcpy(p + 80, engineer.data(), L);
  return c;
}

std::tm LocalDateToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

bool WriteInfoChunk(const std::string& path, const SoundFileInfo& info, std::string_view engineer,
                    const std::tm& date) {
  const std::string c = InfoChunkBytes(engineer, date);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const off_t at = 44 + static_cast<off_t>(info.DataBytes);
  bool ok = WriteAllAt(fd, reinterpret_cast<const uint8_t*>(c.data()), c.size(), at);
  // Nothing may follow the chunk, so the file's length is what its RIFF size says.
  if (ok && ::ftruncate(fd, at + static_cast<off_t>(c.size())) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool WriteInfoChunk(const std::string& path, const SoundFileInfo& info, std::string_view engineer) {
  return WriteInfoChunk(path, info, engineer, LocalDateToday());
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kv::files
