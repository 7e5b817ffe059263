// ProcessFile: what the Process command does around the offline run, shared
// by the program and kelva25-process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "app/files/Loudness.h"
#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"

namespace kv::files {

namespace {

struct StageProgress {
  ProcessObserver* observer;
  ProcessStage stage;
  const std::atomic<bool>* stop;
};

int32_t ForwardProgress(void* user, int32_t right, int32_t k, int32_t blocks) {
  auto* s = static_cast<StageProgress*>(user);
  if (s->observer != nullptr) s->observer->Progress(s->stage, right, k, blocks);
  return s->stop != nullptr && s->stop->load() ? 1 : 0;
}

// 0 when all n bytes were written, else the errno.
int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// The source opens and stands at its data: a failed scan was then a failed
// read, not a failed open.
bool SourceOpens(const std::string& path, int32_t dataOffset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = dataOffset >= 0 && ::lseek(fd, dataOffset, SEEK_SET) == dataOffset;
  ::close(fd);
  return ok;
}

void Fail(ProcessResult& res, ProcessStatus status, int err = 0) {
  res.status = status;
  res.targetErrno = err;
}

void ProcessInto(const ProcessRequest& req, const SoundFileInfo& info, int fd, ProcessResult& res) {
  const BandState& b = req.bands;
  KvStoppableProgressFn fn = req.observer != nullptr || req.stop != nullptr ? &ForwardProgress : nullptr;
  double gain = req.masterGainDb;
  // The scan comes first, so a source that cannot be read leaves a stream
  // target without a byte.
  if (req.loudness) {
    const auto proceed = [&req](int32_t k, int32_t blocks) {
      if (req.observer != nullptr)
        req.observer->Progress(ProcessStage::kScanning, static_cast<int32_t>(k * (133.0 / blocks) + 1.0), k,
                               blocks);
      return req.stop == nullptr || !req.stop->load();
    };
    const LoudnessResult scan =
        ScanLoudnessFile(req.source, info, b, 0.0, kIntegrated | kTruePeak, 0, proceed, req.meterThreads);
    if (scan.headroom.status == HeadroomStatus::kStopped) return Fail(res, ProcessStatus::kStopped);
    if (scan.headroom.status != HeadroomStatus::kOk)
      return Fail(res, SourceOpens(req.source, info.DataOffset) ? ProcessStatus::kReadError
                                                                : ProcessStatus::kSourceError);
    res.loudness = DecideLoudnessGain(scan.result, req.loudnessLufs, req.truePeakDbtp);
    if (!res.loudness.measurable) return Fail(res, ProcessStatus::kNoLoudness);
    gain = res.loudness.gainDb;
    res.scanGainDb = gain;
  } else if (req.normalize) {
    StageProgress sp{req.observer, ProcessStage::kScanning, req.stop};
    const int32_t scan = ScanFileStoppable(fn, &sp, req.source.c_str(), info.DataBytes, info.DataOffset, b.b0,
                                           b.b1, b.b2, b.a1, b.a2, req.normalizeDb, b.gains, info.Channels, &gain);
    if (scan == KV_OFFLINE_STOPPED) return Fail(res, ProcessStatus::kStopped);
    if (scan == KV_OFFLINE_SOURCE_ERROR) return Fail(res, ProcessStatus::kSourceError);
    if (scan != 0) return Fail(res, ProcessStatus::kReadError);
    res.scanGainDb = gain;
  }
  const std::string header = WaveHeaderBytes(info, req.engineer);
  if (const int e = WriteAll(fd, header.data(), header.size()); e != 0)
    return Fail(res, ProcessStatus::kTargetError, e);

  // The run appends straight to fd, in order, so a pipe or device target is
  // never sought back.
  StageProgress sp{req.observer, ProcessStage::kProcessing, req.stop};
  int32_t writeErrno = 0;
  const int32_t clips =
      FiltraOffLineFd(fn, &sp, req.source.c_str(), fd, info.DataBytes, info.DataOffset, b.b0,
                      b.b1, b.b2, b.a1, b.a2, gain, b.gains, info.Channels, &writeErrno);
  if (clips == KV_OFFLINE_SOURCE_ERROR) return Fail(res, ProcessStatus::kSourceError);
  if (clips == KV_OFFLINE_READ_ERROR) return Fail(res, ProcessStatus::kReadError);
  if (clips == KV_OFFLINE_STOPPED) return Fail(res, ProcessStatus::kStopped);
  if (clips < 0) return Fail(res, ProcessStatus::kTargetError, writeErrno != 0 ? writeErrno : EIO);
  res.clips = clips;

  const std::string chunk = InfoChunkBytes(req.engineer, LocalDateToday());
  if (const int e = WriteAll(fd, chunk.data(), chunk.size()); e != 0)
    return Fail(res, ProcessStatus::kTargetError, e);
  // A reused regular file ends where its RIFF size says.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0 && st.st_size > end && ::ftruncate(fd, end) != 0)
      return Fail(res, ProcessStatus::kTargetError, errno);
  }
}

bool SameFileAsFd(const std::string& path, int fd) {
  struct stat sa {}, sb {};
  if (::stat(path.c_str(), &sa) != 0 || ::fstat(fd, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

ProcessResult ProcessFile(const ProcessRequest& req) {
  ProcessResult res;
  SoundFileInfo info = req.info;
  // Whole frames only: a trailing partial frame would leave the written data
  // chunk odd-sized or out of step with its channels.
  if (info.DataBytes < 0) info.DataBytes = 0;
  info.DataBytes -= info.DataBytes % BytesPerFrame(info);
  res.dataBytes = info.DataBytes;

  if (req.targetFd >= 0) {
    if (SameFileAsFd(req.source, req.targetFd)) {
      res.status = ProcessStatus::kSameFile;
      return res;
    }
    ProcessInto(req, info, req.targetFd, res);
    return res;
  }
  if (SameFile(req.source, req.target)) {
    res.status = ProcessStatus::kSameFile;
    return res;
  }
  const int fd = ::open(req.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(res, ProcessStatus::kTargetError, errno);
    return res;
  }
  ProcessInto(req, info, fd, res);
  if (::close(fd) != 0 && res.status == ProcessStatus::kOk)
    Fail(res, ProcessStatus::kTargetError, errno);
  return res;
}

std::string DistortionMessage(int32_t clips) {
  return "Distortion has occured (" + std::to_string(clips) +
         " samples out of range). Please, decrease the value of volume slider";
}

}  // namespace kv::files
