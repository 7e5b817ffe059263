// Offline runs over whole files: FiltraOffLine filters and writes, ScanFile
// measures the filtered peak. Both use the library's fixed storage (the 16-bit
// buffer, the sample block and the section state), so nothing is allocated per
// block and memory does not grow with the file.

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

static_assert(std::endian::native == std::endian::little,
              "the 16-bit buffer holds the file's little-endian samples as they are");

namespace eqcalc {

int16_t g_pcm[kBlockValues];

int32_t DisegnaProgresso(KvProgressFn progress, void* user, int32_t blocks, int32_t k) {
  const int32_t right = static_cast<int32_t>(k * (133.0 / blocks) + 1.0);
  if (progress != nullptr) progress(user, right, k, blocks);
  return right;
}

int16_t RoundSample(double v) {
  auto s = static_cast<int32_t>(v);  // towards zero
  if (v - s > 0.5) s = s + 1;
  if (v - s < -0.5) s = s - 1;
  return static_cast<int16_t>(s);
}

namespace {

// The run's private copy of the band state; the caller's arrays are only read.
struct RunBands {
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  int16_t gain[5];
  bool secondOrder;
};

void CopyBands(RunBands& r, const double* b0, const double* b1, const double* b2, const double* a1,
               const double* a2, const int16_t* gains) {
  r.secondOrder = b2 != nullptr && a2 != nullptr;
  for (int i = 0; i < 5; ++i) {
    r.b0[i] = b0[i];
    r.b1[i] = b1[i];
    r.b2[i] = r.secondOrder ? b2[i] : 0.0;
    r.a1[i] = a1[i];
    r.a2[i] = r.secondOrder ? a2[i] : 0.0;
    r.gain[i] = gains[i];
  }
  // The merged shelf is a second-order section; in the first-order form it
  // would lose its b2 and a2, so both shelves then run on their own.
  if (r.secondOrder && r.gain[3] != 0 && r.gain[4] != 0) {
    ImpacCoef(&r.b0[3], &r.b1[3], &r.b2[3], &r.a1[3], &r.a2[3], &r.b0[4], &r.b1[4], &r.a1[4]);
    r.gain[4] = 0;
  }
}

void ResetRunStorage() {
  ResetSectionState();
  std::memset(g_block, 0, sizeof g_block);
  std::memset(g_pcm, 0, sizeof g_pcm);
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

// Reads one full block into g_pcm, as the block geometry asks (the request is
// always a whole block; only the first `need` bytes are used). False when a
// read fails or the source ends before `need` bytes: the data size was clamped
// to the file when its header was read, so a short source has shrunk since,
// and filling the gap with silence or stale samples would be passed off as
// the user's sound.
bool ReadBlock(int fd, size_t need) {
  auto* bytes = reinterpret_cast<unsigned char*>(g_pcm);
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

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void FilterBlock(const RunBands& r, int32_t count, int16_t channels) {
  for (int32_t i = 0; i < count; ++i) g_block[i] = g_pcm[i];
  for (int16_t band = 0; band < 5; ++band) {
    if (r.gain[band] == 0) continue;
    if (r.secondOrder)
      FiltraSezione2(band, count, channels, r.b0[band], r.b1[band], r.b2[band], r.a1[band],
                     r.a2[band]);
    else
      FiltraSezione1(band, count, channels, r.b0[band], r.b1[band], r.a1[band]);
  }
}

struct Geometry {
  int32_t full, rest, blocks;
  int32_t Count(int32_t k) const { return (k == full && rest != 0) ? rest / 2 : kBlockValues; }
};

Geometry BlockGeometry(int32_t dataBytes) {
  Geometry g{dataBytes / kBlockBytes, dataBytes % kBlockBytes, 0};
  g.blocks = g.rest != 0 ? g.full + 1 : g.full;
  return g;
}

}  // namespace
}  // namespace eqcalc

using namespace eqcalc;

extern "C" int32_t FiltraOffLine(KvProgressFn progress, void* user, const char* source,
                                 const char* target, int32_t dataBytes, int32_t dataOffset,
                                 const double* b0, const double* b1, const double* b2,
                                 const double* a1, const double* a2, double gainDb,
                                 const int16_t* bandGains, int16_t channels) {
  ResetRunStorage();
  const double linear = std::pow(10.0, gainDb * 0.05);
  RunBands r;
  CopyBands(r, b0, b1, b2, a1, a2, bandGains);

  const int in = OpenSource(source, dataOffset);
  if (in < 0) return KV_OFFLINE_SOURCE_ERROR;
  const int out = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return KV_OFFLINE_TARGET_ERROR;
  }

  int32_t clips = 0;
  bool written = true;
  bool read = true;
  const Geometry geo = BlockGeometry(dataBytes > 0 ? dataBytes : 0);
  for (int32_t k = 0; k < geo.blocks && written; ++k) {
    DisegnaProgresso(progress, user, geo.blocks, k);
    const int32_t count = geo.Count(k);
    if (!ReadBlock(in, static_cast<size_t>(count) * 2)) {
      read = false;
      break;
    }
    FilterBlock(r, count, channels);
    for (int32_t i = 0; i < count; ++i) {
      double v = g_block[i] * linear;
      if (v != v) v = 0.0;  // an unstable section must not reach the integer conversion
      if (v > 32767.0) {
        v = 32767.0;
        ++clips;
      }
      if (v < -32768.0) {
        v = -32768.0;
        ++clips;
      }
      g_pcm[i] = RoundSample(v);
    }
    written = WriteAll(out, g_pcm, static_cast<size_t>(count) * 2);
  }
  ::close(in);
  if (::close(out) != 0) written = false;
  if (!read) return KV_OFFLINE_READ_ERROR;
  return written ? clips : KV_OFFLINE_TARGET_ERROR;
}

extern "C" double ScanFile(KvProgressFn progress, void* user, const char* source,
                           int32_t dataBytes, int32_t dataOffset, const double* b0,
                           const double* b1, const double* b2, const double* a1, const double* a2,
                           double targetDb, const int16_t* bandGains, int16_t channels) {
  ResetRunStorage();
  RunBands r;
  CopyBands(r, b0, b1, b2, a1, a2, bandGains);

  const int in = OpenSource(source, dataOffset);
  if (in < 0) return std::nan("");

  double peak = 0.0;
  const Geometry geo = BlockGeometry(dataBytes > 0 ? dataBytes : 0);
  for (int32_t k = 0; k < geo.blocks; ++k) {
    DisegnaProgresso(progress, user, geo.blocks, k);
    const int32_t count = geo.Count(k);
    if (!ReadBlock(in, static_cast<size_t>(count) * 2)) {
      ::close(in);
      return std::nan("");
    }
    FilterBlock(r, count, channels);
    for (int32_t i = 0; i < count; ++i) {
      const double a = std::fabs(g_block[i]);
      if (a > peak) peak = a;
    }
  }
  ::close(in);
  if (peak == 0.0 || !std::isfinite(peak)) return 0.0;
  return 20.0 * std::log10((32767.0 / peak) * std::pow(10.0, targetDb * 0.05));
}
