// WAV header reading and writing, and the Process command's file steps.

#include "app/files/WaveFile.h"

#include "platform/audio/riff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

constexpr uint16_t kTagFloat = 3;
// Held as 64 bits so that an offset plus a size can be compared with it without wrapping at 32
// bits.
constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
// Stores the low byte first whatever the host's byte order, as RIFF fields need; bits above the
// sixteenth are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first: 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Loops because pwrite may take fewer bytes than asked; each turn moves p and at on by what was
// taken. The offset is explicit, so the descriptor's own position never moves, but the target must
// be seekable: ProcessInto, which may write to a pipe, uses WriteAll instead. On failure the bytes
// already written stay in the file.
bool WriteAllAt(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too, or the loop would never end.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

// Gives 1, 2 or 4: a depth other than 16 counts as one byte, a channel count other than 2 as mono.
// It is never zero, which the divisions and the remainder taken by it rely on.
int32_t BytesPerFrame(const SoundFileInfo& info) {
  return (info.BitsPerSample == 16 ? 2 : 1) * (info.Channels == 2 ? 2 : 1);
}

std::string HeaderMessage(const HeaderResult& r) {
  switch (r.status) {
    case HeaderStatus::kOk:
      return {};
    case HeaderStatus::kCannotOpen:
      // The reason is empty when ParseWaveHeader set the status, or when the path did open on
      // CannotOpenReason's second try.
      if (r.openReason.empty()) return "The file cannot be opened for reading.";
      return "The file cannot be opened for reading: " + r.openReason + ".";
    case HeaderStatus::kUnsupported:
      return r.refusal;
    case HeaderStatus::kNotWave:
      return "The file is not a WAV sound file (no RIFF/WAVE header).";
    case HeaderStatus::kTruncated:
      return "The WAV header is incomplete: the file ends inside it.";
    case HeaderStatus::kNoFormat:
      return "The WAV file has no valid format (fmt) chunk before its data.";
    case HeaderStatus::kNoData:
      return "The WAV file has no data chunk.";
    case HeaderStatus::kNotPcm:
      // Float samples get the 16-bit message, the same one CheckSoundFile gives for a wrong depth,
      // rather than a bare format number.
      if (r.formatTag == kTagFloat) return kMsg16Bit;
      return "The WAV file's samples are not PCM (format " + std::to_string(r.formatTag) +
             "); Kelvara reads only PCM soundfiles.";
    case HeaderStatus::kEmptyData:
      return "The WAV file holds no samples: its data chunk has no whole frame.";
    case HeaderStatus::kTooLarge:
      return "The WAV file is too large: " + std::to_string(r.dataBytes) +
             " bytes of samples ending at byte " + std::to_string(r.dataOffset + r.dataBytes) +
             "; the largest is " + std::to_string(kLargest) + " bytes.";
  }
  return "The WAV header cannot be read.";
}

namespace {

// Folds the reader's verdicts into fewer statuses: both cut-short cases become kTruncated, and a
// missing and an unusable format both become kNoFormat. kCannotOpen, kUnsupported and kTooLarge do
// not come from here; the callers and ParseWave set them.
HeaderStatus StatusOf(kv::riff::WaveVerdict v) {
  using kv::riff::WaveVerdict;
  switch (v) {
    case WaveVerdict::kOk: return HeaderStatus::kOk;
    case WaveVerdict::kNotWave: return HeaderStatus::kNotWave;
    case WaveVerdict::kHeaderCutShort:
    case WaveVerdict::kFormatCutShort: return HeaderStatus::kTruncated;
    case WaveVerdict::kNoFormat:
    case WaveVerdict::kFormatUnusable: return HeaderStatus::kNoFormat;
    case WaveVerdict::kNotPcm: return HeaderStatus::kNotPcm;
    case WaveVerdict::kNoData: return HeaderStatus::kNoData;
    case WaveVerdict::kEmptyData: return HeaderStatus::kEmptyData;
  }
  return HeaderStatus::kNoFormat;
}

// Works in two steps, the format first and then the data, and stops at the first refusal. info is
// filled as far as the parse got: the format fields even for a file that is not PCM, the data
// fields only on kOk. SampleFrames and LengthSeconds are left to UpdateFileFacts.
HeaderResult ParseWave(kv::riff::Reader& reader, SoundFileInfo& info) {
  using kv::riff::WaveVerdict;
  HeaderResult res;
  res.fileBytes = reader.FileSize();
  kv::riff::WaveHeader h;
  WaveVerdict v = kv::riff::ReadWaveFormat(reader, &h);
  res.formatTag = h.formatTag;
  res.sampleRate = h.sampleRate;
  if (v == WaveVerdict::kOk || v == WaveVerdict::kNotPcm) {
    info.Channels = static_cast<int16_t>(h.channels);
    // Capped before the cast, since a rate above 2147483647 would turn negative in the signed
    // field.
    info.SampleRate = static_cast<int32_t>(std::min<uint32_t>(h.sampleRate, kLargest));
    info.BitsPerSample = static_cast<int16_t>(h.bitsPerSample);
  }
  // A file of more channels than two is refused for that, as the preview
  // refuses it, before its data is looked at: a frame of 65535 channels is
  // larger than most data chunks, which would then read as holding no frame.
  if (v == WaveVerdict::kOk && h.channels != 1 && h.channels != 2) {
    res.status = HeaderStatus::kUnsupported;
    // CheckSoundFile tests depth and rate before channels, so a 24-bit file of six channels is
    // refused with the 16-bit message.
    res.refusal = CheckSoundFile(info);
    return res;
  }
  if (v == WaveVerdict::kOk) v = kv::riff::FindWaveData(reader, &h);
  // Copied before the status is tested, because HeaderMessage quotes the size and the end position
  // for a file that is too large.
  res.claimedBytes = h.claimedBytes;
  res.dataOffset = h.dataOffset;
  res.dataBytes = h.dataBytes;
  res.status = StatusOf(v);
  if (res.status != HeaderStatus::kOk) return res;
  // DataBytes and DataOffset are 32-bit signed: the samples must end by
  // byte 2147483647.
  if (h.dataOffset + h.dataBytes > kLargest) {
    res.status = HeaderStatus::kTooLarge;
    return res;
  }
  // The limit just tested makes both casts lossless.
  info.DataBytes = static_cast<int32_t>(h.dataBytes);
  info.DataOffset = static_cast<int32_t>(h.dataOffset);
  info.ClaimedDataBytes = h.claimedBytes;
  return res;
}

}  // namespace

namespace {

// Why path cannot be opened as a regular file for reading, in the system's
// words where it has them.
std::string CannotOpenReason(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the reason describes the link's target. The kinds are tested
  // before the open so that a FIFO or device is named without being opened.
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO (a named pipe), not a regular file";
  if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

}  // namespace

// Parses a header from memory. No path is at hand, so UpdateFileFacts is not called, and the frame
// count and length in info keep their old values.
HeaderResult ParseWaveHeader(const uint8_t* data, size_t size, SoundFileInfo& info) {
  kv::riff::Reader reader;
  if (reader.OpenMemory(data, size) != kv::riff::kOk) {
    HeaderResult res;
    res.status = HeaderStatus::kCannotOpen;
    return res;
  }
  return ParseWave(reader, info);
}

HeaderResult ReadWaveHeader(const std::string& path, SoundFileInfo& info,
                            FileFactsObserver* observer) {
  // The reader refuses what is no regular file (a FIFO without blocking).
  kv::riff::Reader reader;
  if (reader.Open(path.c_str(), 4096) != kv::riff::kOk) {
    HeaderResult res;
    res.status = HeaderStatus::kCannotOpen;
    res.openReason = CannotOpenReason(path);
    return res;
  }
  const HeaderResult res = ParseWave(reader, info);
  // Closed before the observer is told, so its callback runs without this reader holding the file.
  reader.Close();
  if (res.status == HeaderStatus::kOk) UpdateFileFacts(info, path, observer);
  return res;
}

std::string DataSizeWarning(const SoundFileInfo& info) {
  // The sign is tested first, since a negative count would become a large unsigned number in the
  // comparison.
  if (info.DataBytes < 0 || info.ClaimedDataBytes <= static_cast<uint32_t>(info.DataBytes))
    return {};
  return "the data chunk claims " + std::to_string(info.ClaimedDataBytes) +
         " bytes of samples but the file ends sooner; reading the " +
         std::to_string(info.DataBytes) + " bytes (" +
         std::to_string(info.DataBytes / BytesPerFrame(info)) + " frames) it holds.";
}

// Returns the first rule broken, in the order depth, rate, channels; an empty string means the
// file is accepted.
std::string CheckSoundFile(const SoundFileInfo& info) {
  if (info.BitsPerSample != 16) return kMsg16Bit;
  if (info.SampleRate < 16000) return kMsgRate;
  if (info.Channels != 1 && info.Channels != 2) return kMsgChannels;
  return {};
}

// Derives the frame count and then the length from DataBytes and the format, so those must be set
// first. For 176400 bytes of 16-bit stereo at 44100 Hz: 176400 / 4 = 44100 frames, 1 second. A
// zero rate leaves LengthSeconds as it was.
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
  // The size of the whole file less the first 8 bytes, counting the info chunk that is written
  // later, so it must agree with InfoChunkBytes. With 4 data bytes and a 3-letter engineer: 44 + 4
  // + 84 = 132 bytes in the file, and 4 + 3 + 117 = 124 here. An even length adds one for the
  // second zero byte.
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

// Truncates the target, so it has to come before the samples and WriteInfoChunk.
bool WriteWaveHeader(const std::string& path, const SoundFileInfo& info, std::string_view engineer) {
  const std::string h = WaveHeaderBytes(info, engineer);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAllAt(fd, reinterpret_cast<const uint8_t*>(h.data()), h.size(), 0);
  // A delayed write error may show only at close, so its result counts.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// Builds a LIST chunk of three entries: ISFT at byte 12, ICRD at 52 and IENG at 72. The engineer's
// text is padded to an even length with at least one zero: 3 letters take 4 bytes, 4 take 6, none
// takes 2.
std::string InfoChunkBytes(std::string_view engineer, const std::tm& date) {
  const auto L = static_cast<uint32_t>(engineer.size());
  const uint32_t N = L % 2 == 1 ? L + 1 : L + 2;  // the text and its one or two zero bytes
  // The zero fill supplies the padding after each text, so only the text itself is copied below.
  std::string c(80 + N, '\0');
  auto* p = reinterpret_cast<uint8_t*>(c.data());
  std::memcpy(p, "LIST", 4);
  // The chunk's length less its own 8-byte header: 80 + N - 8.
  Put32(p + 4, 72 + N);
  std::memcpy(p + 8, "INFOISFT", 8);
  Put32(p + 16, 32);
  std::memcpy(p + 20, "KELVARA v.2.5", 13);
  std::memcpy(p + 52, "ICRD", 4);
  Put32(p + 56, 12);
  char d[16];
  // Month, day, year. The remainders hold the fields to 2, 2 and 4 digits, so the text is the 10
  // characters copied below; two zeros fill the entry's 12 bytes.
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
  // The _r form fills this function's own struct rather than the C library's shared one.
  localtime_r(&now, &local);
  return local;
}

bool WriteInfoChunk(const std::string& path, const SoundFileInfo& info, std::string_view engineer,
                    const std::tm& date) {
  const std::string c = InfoChunkBytes(engineer, date);
  // Opened without O_TRUNC, since the header and samples are already in the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Widened before adding, as 44 plus a DataBytes near 2147483647 would overflow 32 bits.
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

// Compares device and inode, so two spellings, a symbolic link or a hard link to one file all
// match. If either path cannot be examined the answer is false, which lets ProcessFile go on to
// create a new target. ProcessFile asks before it opens the target, because that open would empty
// the source if they were one file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kv::files
