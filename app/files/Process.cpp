// ProcessFile: what the Process command does around the offline run, shared
// by the program and kelva25-process.

#include <cmath>

#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"

namespace kv::files {

namespace {

struct StageProgress {
  ProcessObserver* observer;
  ProcessStage stage;
};

void ForwardProgress(void* user, int32_t right, int32_t k, int32_t blocks) {
  auto* s = static_cast<StageProgress*>(user);
  s->observer->Progress(s->stage, right, k, blocks);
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

  if (SameFile(req.source, req.target)) {
    res.status = ProcessStatus::kSameFile;
    return res;
  }
  if (!WriteWaveHeader(req.target, info, req.engineer)) {
    res.status = ProcessStatus::kTargetError;
    return res;
  }
  const BandState& b = req.bands;
  KvProgressFn fn = req.observer != nullptr ? &ForwardProgress : nullptr;
  double gain = req.masterGainDb;
  if (req.normalize) {
    StageProgress sp{req.observer, ProcessStage::kScanning};
    gain = ScanFile(fn, &sp, req.source.c_str(), info.DataBytes, info.DataOffset, b.b0, b.b1, b.b2,
                    b.a1, b.a2, req.normalizeDb, b.gains, info.Channels);
    if (std::isnan(gain)) {
      res.status = ProcessStatus::kSourceError;
      return res;
    }
    res.scanGainDb = gain;
  }
  StageProgress sp{req.observer, ProcessStage::kProcessing};
  const int32_t clips =
      FiltraOffLine(fn, &sp, req.source.c_str(), req.target.c_str(), info.DataBytes,
                    info.DataOffset, b.b0, b.b1, b.b2, b.a1, b.a2, gain, b.gains, info.Channels);
  if (clips == KV_OFFLINE_SOURCE_ERROR) {
    res.status = ProcessStatus::kSourceError;
    return res;
  }
  if (clips < 0) {
    res.status = ProcessStatus::kTargetError;
    return res;
  }
  res.clips = clips;
  if (!WriteInfoChunk(req.target, info, req.engineer)) res.status = ProcessStatus::kTargetError;
  return res;
}

std::string DistortionMessage(int32_t clips) {
  return "Distortion has occured (" + std::to_string(clips) +
         " samples out of range). Please, decrease the value of volume slider";
}

}  // namespace kv::files
