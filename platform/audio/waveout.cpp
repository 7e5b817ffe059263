// Device list, the shared core of an open output, and the public calls.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/audio/waveout_impl.h"

namespace kv::audio {

uint64_t FramesIn(Clock::duration elapsed, uint32_t rate) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const uint64_t u = static_cast<uint64_t>(ns);
  const uint64_t sec = u / 1000000000u;
  const uint64_t rem = u % 1000000000u;
  return sec * rate + rem * rate / 1000000000u;
}

Clock::duration DurationOf(uint64_t frames, uint32_t rate) {
  const uint64_t q = frames / rate;
  const uint64_t r = frames % rate;
  const uint64_t ns = q * 1000000000u + (r * 1000000000u + rate - 1) / rate;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

Result CheckFormat(const WaveFormat& f) {
  if (f.formatTag != 1) return kBadFormat;
  if (f.channels < 1 || f.channels > 32) return kBadFormat;
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 &&
      f.bitsPerSample != 32)
    return kBadFormat;
  if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return kBadFormat;
  if (f.sampleRate < 1000 || f.sampleRate > 768000) return kBadFormat;
  return kOk;
}

// ---------------------------------------------------------------------------
// The shared core.

WaveOut::Impl::Impl(const WaveFormat& f, DoneNotice n, void* u)
    : format(f), frameBytes(f.blockAlign ? f.blockAlign : 1), notice(n), user(u) {}

WaveOut::Impl::~Impl() = default;

Result WaveOut::Impl::Start() {
  noticeThread = std::thread([this] { NoticeLoop(); });
  const Result r = StartBackend();
  if (r != kOk) {
    {
      std::lock_guard lk(mu);
      noticeQuit = true;
    }
    noticeCv.notify_all();
    noticeThread.join();
  }
  return r;
}

void WaveOut::Impl::NoticeLoop() {
  std::unique_lock lk(mu);
  for (;;) {
    noticeCv.wait(lk, [&] { return dHead != nullptr || noticeQuit; });
    if (!dHead) return;  // quit with nothing left to hand back
    Block* b = dHead;
    dHead = b->next;
    if (!dHead) dTail = nullptr;
    b->next = nullptr;
    delivering = b;
    b->flags.store((b->flags.load() & ~kBlockInQueue) | kBlockDone);
    lk.unlock();
    if (notice) notice(user, b);
    lk.lock();
    delivering = nullptr;
    cv.notify_all();
  }
}

void WaveOut::Impl::CompleteHeadLocked() {
  Block* b = qHead;
  headStart += Frames(b);
  qHead = b->next;
  if (!qHead) qTail = nullptr;
  b->next = nullptr;
  if (dTail) dTail->next = b; else dHead = b;
  dTail = b;
  noticeCv.notify_one();
}

void WaveOut::Impl::FlushQueueLocked() {
  while (qHead) CompleteHeadLocked();
}

Result WaveOut::Impl::Prepare(Block* b) {
  if (!b || (!b->data && b->bytes > 0)) return kError;
  b->flags.fetch_or(kBlockPrepared);
  return kOk;
}

Result WaveOut::Impl::Unprepare(Block* b) {
  if (!b) return kError;
  std::unique_lock lk(mu);
  if (b->flags.load() & kBlockInQueue) return kStillPlaying;
  // The notice for this block may still run; the caller may free the block
  // once we return, so wait unless we are that notice.
  if (!OnNoticeThread()) cv.wait(lk, [&] { return delivering != b; });
  b->flags.fetch_and(~kBlockPrepared);
  return kOk;
}

Result WaveOut::Impl::Write(Block* b) {
  if (!b) return kError;
  std::unique_lock lk(mu);
  if (failed != kOk) return failed;
  const uint32_t fl = b->flags.load();
  if (!(fl & kBlockPrepared)) return kUnprepared;
  if (fl & kBlockInQueue) return kStillPlaying;
  b->flags.store((fl & ~kBlockDone) | kBlockInQueue);
  b->next = nullptr;
  const uint64_t previousEnd = queuedEnd;
  if (qTail) qTail->next = b; else qHead = b;
  qTail = b;
  queuedEnd += Frames(b);
  OnWriteLocked(lk, previousEnd);
  return kOk;
}

Result WaveOut::Impl::Pause() {
  std::unique_lock lk(mu);
  PauseLocked(lk);
  return kOk;
}

Result WaveOut::Impl::Restart() {
  std::unique_lock lk(mu);
  RestartLocked(lk);
  return kOk;
}

Result WaveOut::Impl::Reset() {
  if (OnNoticeThread()) return kError;
  std::unique_lock lk(mu);
  ResetLocked(lk);
  lastReported = 0;
  cv.wait(lk, [&] { return dHead == nullptr && delivering == nullptr; });
  return kOk;
}

Result WaveOut::Impl::Position(uint64_t* frames) {
  if (!frames) return kError;
  std::lock_guard lk(mu);
  lastReported = std::max(lastReported, PlayedLocked(Clock::now()));
  *frames = lastReported;
  return kOk;
}

Result WaveOut::Impl::Close() {
  if (OnNoticeThread()) return kError;
  {
    std::unique_lock lk(mu);
    if (qHead) return kStillPlaying;
    cv.wait(lk, [&] { return dHead == nullptr && delivering == nullptr; });
  }
  StopBackend();
  {
    std::lock_guard lk(mu);
    noticeQuit = true;
  }
  noticeCv.notify_all();
  noticeThread.join();
  return kOk;
}

// ---------------------------------------------------------------------------
// Device list.

namespace {

constexpr int kMaxDevices = 64;

struct Entry {
  char name[32];
  char alsa[64];
  bool isVirtual;
};

std::mutex gListMu;
Entry gList[kMaxDevices];
int gCount = -1;  // -1: never listed

void CopyName(char (&dst)[32], const char* src) {
  std::snprintf(dst, sizeof dst, "%.31s", src);
}

bool NameTaken(const char* name, int upTo) {
  for (int i = 0; i < upTo; ++i)
    if (std::strcmp(gList[i].name, name) == 0) return true;
  return false;
}

// Names must tell devices apart: the program finds its device by name.
void AddEntry(const char* name, const char* alsa, bool isVirtual) {
  if (gCount >= kMaxDevices - 1 && !isVirtual) return;  // keep room for the virtual one
  Entry& e = gList[gCount];
  CopyName(e.name, name);
  for (int n = 2; NameTaken(e.name, gCount) && n < 100; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, " #%d", n);
    const size_t tail = std::strlen(suffix);
    const size_t keep = std::min(std::strlen(name), sizeof e.name - 1 - tail);
    std::memcpy(e.name, name, keep);
    std::memcpy(e.name + keep, suffix, tail + 1);
  }
  std::snprintf(e.alsa, sizeof e.alsa, "%s", alsa);
  e.isVirtual = isVirtual;
  ++gCount;
}

void AddExtraPcms() {
  const char* env = std::getenv(kAlsaDevicesEnv);
  if (!env) return;
  const char* p = env;
  while (*p) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (len > 0 && len < 64) {
      char pcm[64];
      std::memcpy(pcm, p, len);
      pcm[len] = '\0';
      AddEntry(pcm, pcm, false);
    }
    if (!comma) break;
    p = comma + 1;
  }
}

void AddHardware() {
  snd_ctl_card_info_t* cardInfo;
  snd_pcm_info_t* pcmInfo;
  snd_ctl_card_info_alloca(&cardInfo);
  snd_pcm_info_alloca(&pcmInfo);
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    char ctlName[32];
    std::snprintf(ctlName, sizeof ctlName, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ctlName, 0) < 0) continue;
    if (snd_ctl_card_info(ctl, cardInfo) < 0) {
      snd_ctl_close(ctl);
      continue;
    }
    const char* cardName = snd_ctl_card_info_get_name(cardInfo);
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
      snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(dev));
      snd_pcm_info_set_subdevice(pcmInfo, 0);
      snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_PLAYBACK);
      if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue;  // no playback on it
      const char* pcmName = snd_pcm_info_get_name(pcmInfo);
      char product[128];
      if (!pcmName || !*pcmName || std::strcmp(pcmName, cardName) == 0)
        std::snprintf(product, sizeof product, "%s", cardName);
      else
        std::snprintf(product, sizeof product, "%s: %s", cardName, pcmName);
      // plughw: the device itself, held exclusively, with ALSA converting
      // formats the hardware lacks.
      char alsa[64];
      std::snprintf(alsa, sizeof alsa, "plughw:%d,%d", card, dev);
      AddEntry(product, alsa, false);
    }
    snd_ctl_close(ctl);
  }
}

void RefreshLocked() {
  QuietAlsa();
  gCount = 0;
  AddEntry("default", "default", false);
  AddExtraPcms();
  AddHardware();
  AddEntry(kVirtualDeviceName, "", true);
}

bool Lookup(int32_t index, Entry* out) {
  std::lock_guard lk(gListMu);
  if (gCount < 0) RefreshLocked();
  if (index < 0 || index >= gCount) return false;
  *out = gList[index];
  return true;
}

void QuietHandler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv(kAlsaDebugEnv)) snd_lib_error_set_handler(QuietHandler);
  });
}

int32_t DeviceCount() {
  std::lock_guard lk(gListMu);
  RefreshLocked();
  return gCount;
}

Result GetDevice(int32_t index, DeviceInfo* out) {
  Entry e;
  if (!out || !Lookup(index, &e)) return kBadDeviceId;
  *out = DeviceInfo{};
  out->index = index;
  std::memcpy(out->name, e.name, sizeof out->name);
  out->isVirtual = e.isVirtual;
  std::memcpy(out->alsaName, e.alsa, sizeof out->alsaName);
  return kOk;
}

Result QueryFormat(int32_t index, const WaveFormat& format) {
  Entry e;
  if (!Lookup(index, &e)) return kBadDeviceId;
  const Result r = CheckFormat(format);
  if (r != kOk || e.isVirtual) return r;
  // The desktop's output converts whatever it is given, and asking it means
  // talking to the sound server; take the format on trust.
  if (std::strcmp(e.alsa, "default") == 0) return kOk;
  return QueryAlsa(e.alsa, format, true);
}

// ---------------------------------------------------------------------------
// WaveOut.

WaveOut::WaveOut() = default;

WaveOut::~WaveOut() {
  if (!impl_) return;
  // A notice may write again while we reset; a few rounds settle it.
  for (int i = 0; i < 8 && impl_; ++i) {
    impl_->Reset();
    if (impl_->Close() == kOk) {
      delete impl_;
      impl_ = nullptr;
    }
  }
}

Result WaveOut::Open(int32_t index, const WaveFormat& format, DoneNotice notice, void* user) {
  if (impl_) return kError;
  Entry e;
  if (!Lookup(index, &e)) return kBadDeviceId;
  const Result fr = CheckFormat(format);
  if (fr != kOk) return fr;
  Impl* impl = nullptr;
  const Result r = e.isVirtual ? OpenVirtual(format, notice, user, &impl)
                               : OpenAlsa(e.alsa, format, notice, user, &impl);
  if (r != kOk) return r;
  const Result s = impl->Start();
  if (s != kOk) {
    delete impl;
    return s;
  }
  impl_ = impl;
  return kOk;
}

Result WaveOut::Prepare(Block* b) { return impl_ ? impl_->Prepare(b) : kInvalidHandle; }
Result WaveOut::Unprepare(Block* b) { return impl_ ? impl_->Unprepare(b) : kInvalidHandle; }
Result WaveOut::Write(Block* b) { return impl_ ? impl_->Write(b) : kInvalidHandle; }
Result WaveOut::Pause() { return impl_ ? impl_->Pause() : kInvalidHandle; }
Result WaveOut::Restart() { return impl_ ? impl_->Restart() : kInvalidHandle; }
Result WaveOut::Reset() { return impl_ ? impl_->Reset() : kInvalidHandle; }
Result WaveOut::Position(uint64_t* frames) {
  return impl_ ? impl_->Position(frames) : kInvalidHandle;
}
Result WaveOut::SetPlaybackRate(uint32_t rate) {
  return impl_ ? impl_->SetPlaybackRate(rate) : kInvalidHandle;
}

Result WaveOut::Close() {
  if (!impl_) return kInvalidHandle;
  const Result r = impl_->Close();
  if (r != kOk) return r;
  delete impl_;
  impl_ = nullptr;
  return kOk;
}

bool WaveOut::IsOpen() const { return impl_ != nullptr; }
uint32_t WaveOut::Underruns() const { return impl_ ? impl_->Underruns() : 0; }

}  // namespace kv::audio
