// Offline runs over whole files: FiltraOffLine filters and writes, ScanFile
// measures the filtered peak. Each run keeps its storage (the 16-bit buffer
// and the cascade state) in its own fixed-size object on the caller's stack:
// nothing is allocated, memory does not grow with the file, and runs on
// different threads do not meet.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"
#include "eqcalc/offline_internal.h"

static_assert(std::endian::native == std::endian::little,
              "the 16-bit buffer holds the file's little-endian samples as they are");

namespace eqcalc {

int32_t DisegnaProgresso(KvProgressFn progress, void* user, int32_t blocks, int32_t k) {
  const int32_t right = static_cast<int32_t>(k * (133.0 / blocks) + 1.0);
  if (progress != nullptr) progress(user, right, k, blocks);
  return right;
}

FilterBands FilterBandsOf(const double* b0, const double* b1, const double* b2, const double* a1,
                          const double* a2, const int16_t* gains) {
  FilterBands f;
  f.secondOrder = b2 != nullptr && a2 != nullptr;
  for (int i = 0; i < kSetBands; ++i) {
    f.set.b0[i] = b0[i];
    f.set.b1[i] = b1[i];
    f.set.b2[i] = f.secondOrder ? b2[i] : 0.0;
    f.set.a1[i] = a1[i];
    f.set.a2[i] = f.secondOrder ? a2[i] : 0.0;
    f.gains[i] = gains[i];
  }
  return f;
}

void CopyBands(Cascade& c, const FilterBands& bands) {
  c.secondOrder = bands.secondOrder;
  double hb[5][5];  // b0, b1, b2, a1, a2 of every band
  int16_t gain[5];
  for (int i = 0; i < 5; ++i) {
    hb[0][i] = bands.set.b0[i];
    hb[1][i] = bands.set.b1[i];
    hb[2][i] = c.secondOrder ? bands.set.b2[i] : 0.0;
    hb[3][i] = bands.set.a1[i];
    hb[4][i] = c.secondOrder ? bands.set.a2[i] : 0.0;
    gain[i] = bands.gains[i];
  }
  // The merged shelf is a second-order section; in the first-order form it
  // would lose its b2 and a2, so both shelves then run on their own.
  if (c.secondOrder && gain[3] != 0 && gain[4] != 0) {
    ImpacCoef(&hb[0][3], &hb[1][3], &hb[2][3], &hb[3][3], &hb[4][3], &hb[0][4], &hb[1][4], &hb[3][4]);
    gain[4] = 0;
  }
  c.n = 0;
  for (int i = 0; i < 5; ++i) {
    if (gain[i] == 0) continue;
    c.b0[c.n] = hb[0][i];
    c.b1[c.n] = hb[1][i];
    c.b2[c.n] = hb[2][i];
    c.a1[c.n] = hb[3][i];
    c.a2[c.n] = hb[4][i];
    ++c.n;
  }
}

// Opens the source and stands at its data; -1 on failure.
int OpenSource(const char* path, int32_t dataOffset) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (dataOffset < 0 || ::lseek(fd, dataOffset, SEEK_SET) != static_cast<off_t>(dataOffset)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one full block into pcm, as the block geometry asks (the request is
// always a whole block; only the first `need` bytes are used). False when a
// read fails or the source ends before `need` bytes: the data size was clamped
// to the file when its header was read, so a short source has shrunk since,
// and filling the gap with silence or stale samples would be passed off as
// the user's sound.
bool ReadBlock(int fd, int16_t* pcm, size_t need) {
  auto* bytes = reinterpret_cast<unsigned char*>(pcm);
  size_t got = 0;
  while (got < static_cast<size_t>(kBlockBytes)) {
    const ssize_t n = ::read(fd, bytes + got, kBlockBytes - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0) {
      return false;
    } else {
      break;  // end of file
    }
  }
  return got >= need;
}

// 0 when all n bytes were written, else the errno of the failed write (EIO
// for one that took nothing).
int WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno != 0 ? errno : EIO;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

Geometry BlockGeometry(int32_t dataBytes) {
  Geometry g{dataBytes / kBlockBytes, dataBytes % kBlockBytes, 0};
  g.blocks = g.rest != 0 ? g.full + 1 : g.full;
  return g;
}

}  // namespace eqcalc

using namespace eqcalc;

namespace {

// Hands a regular file's written data to the disk as the run goes, every
// few MB, without waiting for it: the fsync that makes a replacing write
// durable then finds little left to do, and runs side by side (a batch) keep
// the disk busy while they compute instead of all queueing for it at their
// end. Pipes and devices are left alone.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0) {
        regular_ = true;
        from_ = at;
        to_ = at;
      }
    }
  }
  void Wrote(off_t bytes) {
    if (!regular_) return;
    to_ += bytes;
    if (to_ - from_ < kStride) return;
    // Only a hint: a failure changes nothing that the caller's fsync checks.
    (void)::sync_file_range(fd_, from_, to_ - from_, SYNC_FILE_RANGE_WRITE);
    from_ = to_;
  }

 private:
  static constexpr off_t kStride = off_t{4} << 20;
  int fd_;
  bool regular_ = false;
  off_t from_ = 0, to_ = 0;
};

// A plain progress function seen as one that never stops.
struct PlainProgress {
  KvProgressFn fn;
  void* user;
};

int32_t NeverStops(void* user, int32_t right, int32_t k, int32_t blocks) {
  const auto* p = static_cast<const PlainProgress*>(user);
  p->fn(p->user, right, k, blocks);
  return 0;
}

// The run both entries share: filters the source block by block and appends
// each block to `out`. *write_errno gets the failed write's errno.
int32_t FilterInto(KvStoppableProgressFn progress, void* user, int in, int out, int32_t dataBytes,
                   const FilterBands& bands, double gainDb, int16_t channels, int* write_errno) {
  const double linear = std::pow(10.0, gainDb * 0.05);
  Run run;
  CopyBands(run.cascade, bands);
  int32_t clips = 0;
  EarlyWriteback writeback(out);
  const Geometry geo = BlockGeometry(dataBytes > 0 ? dataBytes : 0);
  for (int32_t k = 0; k < geo.blocks; ++k) {
    const int32_t right = DisegnaProgresso(nullptr, nullptr, geo.blocks, k);
    if (progress != nullptr && progress(user, right, k, geo.blocks) != 0) return KV_OFFLINE_STOPPED;
    const int32_t count = geo.Count(k);
    if (!ReadBlock(in, run.pcm, static_cast<size_t>(count) * 2)) return KV_OFFLINE_READ_ERROR;
    clips += FiltraCascata(run.cascade, run.state, run.pcm, count, channels, linear);
    if (const int e = WriteAll(out, run.pcm, static_cast<size_t>(count) * 2); e != 0) {
      *write_errno = e;
      return KV_OFFLINE_TARGET_ERROR;
    }
    writeback.Wrote(static_cast<off_t>(count) * 2);
  }
  return clips;
}

}  // namespace

extern "C" int32_t FiltraOffLine(KvProgressFn progress, void* user, const char* source,
                                 const char* target, int32_t dataBytes, int32_t dataOffset,
                                 const double* b0, const double* b1, const double* b2,
                                 const double* a1, const double* a2, double gainDb,
                                 const int16_t* bandGains, int16_t channels) {
  const int in = OpenSource(source, dataOffset);
  if (in < 0) return KV_OFFLINE_SOURCE_ERROR;
  const int out = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return KV_OFFLINE_TARGET_ERROR;
  }
  int write_errno = 0;
  PlainProgress plain{progress, user};
  int32_t result = FilterInto(progress != nullptr ? &NeverStops : nullptr, &plain, in, out, dataBytes,
                              FilterBandsOf(b0, b1, b2, a1, a2, bandGains), gainDb, channels, &write_errno);
  ::close(in);
  if (::close(out) != 0 && result >= 0) result = KV_OFFLINE_TARGET_ERROR;
  return result;
}

extern "C" int32_t FiltraOffLineFd(KvStoppableProgressFn progress, void* user, const char* source,
                                   int32_t targetFd, int32_t dataBytes, int32_t dataOffset,
                                   const double* b0, const double* b1, const double* b2,
                                   const double* a1, const double* a2, double gainDb,
                                   const int16_t* bandGains, int16_t channels,
                                   int32_t* writeErrno) {
  const int in = OpenSource(source, dataOffset);
  if (in < 0) return KV_OFFLINE_SOURCE_ERROR;
  int write_errno = 0;
  const int32_t result = FilterInto(progress, user, in, targetFd, dataBytes,
                                    FilterBandsOf(b0, b1, b2, a1, a2, bandGains), gainDb, channels,
                                    &write_errno);
  ::close(in);
  if (writeErrno != nullptr && result == KV_OFFLINE_TARGET_ERROR) *writeErrno = write_errno;
  return result;
}

extern "C" int32_t ScanFileStoppable(KvStoppableProgressFn progress, void* user, const char* source,
                                     int32_t dataBytes, int32_t dataOffset, const double* b0,
                                     const double* b1, const double* b2, const double* a1,
                                     const double* a2, double targetDb, const int16_t* bandGains,
                                     int16_t channels, double* gainDb) {
  Run run;
  CopyBands(run.cascade, FilterBandsOf(b0, b1, b2, a1, a2, bandGains));

  const int in = OpenSource(source, dataOffset);
  if (in < 0) return KV_OFFLINE_SOURCE_ERROR;

  double peak = 0.0;
  const Geometry geo = BlockGeometry(dataBytes > 0 ? dataBytes : 0);
  for (int32_t k = 0; k < geo.blocks; ++k) {
    const int32_t right = DisegnaProgresso(nullptr, nullptr, geo.blocks, k);
    if (progress != nullptr && progress(user, right, k, geo.blocks) != 0) {
      ::close(in);
      return KV_OFFLINE_STOPPED;
    }
    const int32_t count = geo.Count(k);
    if (!ReadBlock(in, run.pcm, static_cast<size_t>(count) * 2)) {
      ::close(in);
      return KV_OFFLINE_READ_ERROR;
    }
    peak = PiccoCascata(run.cascade, run.state, run.pcm, count, channels, peak);
  }
  ::close(in);
  if (peak == 0.0 || !std::isfinite(peak))
    *gainDb = 0.0;
  else
    *gainDb = 20.0 * std::log10((32767.0 / peak) * std::pow(10.0, targetDb * 0.05));
  return 0;
}

extern "C" double ScanFile(KvProgressFn progress, void* user, const char* source,
                           int32_t dataBytes, int32_t dataOffset, const double* b0,
                           const double* b1, const double* b2, const double* a1, const double* a2,
                           double targetDb, const int16_t* bandGains, int16_t channels) {
  PlainProgress plain{progress, user};
  double gain = 0.0;
  if (ScanFileStoppable(progress != nullptr ? &NeverStops : nullptr, &plain, source, dataBytes, dataOffset, b0,
                        b1, b2, a1, a2, targetDb, bandGains, channels, &gain) != 0)
    return std::nan("");
  return gain;
}
