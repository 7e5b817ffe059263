// Device list, the shared core of an open output, and the public calls.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/audio/waveout_impl.h"

namespace kv::audio {

// Rounds down, and splits off whole seconds so the product stays small: rem * rate is below 1e9 *
// 768000, far inside 64 bits. 1.5 s at 44100 gives 44100 + 22050 = 66150. A zero or negative span,
// as when a clock reading precedes the start time, counts as 0 frames.
uint64_t FramesIn(Clock::duration elapsed, uint32_t rate) {
  if (elapsed.count() <= 0) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const uint64_t u = static_cast<uint64_t>(ns);
  const uint64_t sec = u / 1000000000u;
  const uint64_t rem = u % 1000000000u;
  return sec * rate + rem * rate / 1000000000u;
}

// Rounding up makes this the safe inverse of FramesIn: a thread that sleeps this long finds the
// frames played. One frame at 44100 lasts 22675.7 ns; 22676 ns converts back to 1 frame, while
// 22675 ns would give 0 and the sleeper would wake too early. The rate must not be 0.
Clock::duration DurationOf(uint64_t frames, uint32_t rate) {
  const uint64_t q = frames / rate;
  const uint64_t r = frames % rate;
  const uint64_t ns = q * 1000000000u + (r * 1000000000u + rate - 1) / rate;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

int64_t NanosOf(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Result CheckFormat(const WaveFormat& f) {
  if (f.formatTag != 1) return kBadFormat;
  if (f.channels < 1 || f.channels > 32) return kBadFormat;
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 &&
      f.bitsPerSample != 32)
    return kBadFormat;
  // Samples must be packed: 24-bit stereo needs a blockAlign of 6, so 24 bits carried in 4-byte
  // containers are refused. avgBytesPerSec is not looked at.
  if (f.blockAlign != f.channels * (f.bitsPerSample / 8)) return kBadFormat;
  // The lower bound also keeps a zero rate away from the division in DurationOf.
  if (f.sampleRate < 1000 || f.sampleRate > 768000) return kBadFormat;
  return kOk;
}

// ---------------------------------------------------------------------------
// The shared core.

namespace {

// A caller that waits for the feeding thread polls: the feeding thread then
// never has to signal anything but an atomic.
void Nap() { std::this_thread::sleep_for(std::chrono::microseconds(100)); }

}  // namespace

// The fallback to 1 keeps Frames() from dividing by zero should a format arrive unchecked.
WaveOut::Impl::Impl(const WaveFormat& f, DoneNotice n, void* u)
    : format(f), frameBytes(f.blockAlign ? f.blockAlign : 1), notice(n), user(u) {}

// Close must have joined the feeding thread first, because destroying a joinable std::thread
// terminates the process. wakeFd is still -1 if Start never ran.
WaveOut::Impl::~Impl() {
  if (wakeFd >= 0) ::close(wakeFd);
}

// The descriptor and the backend's own setup must exist before the thread does, since Run uses
// them from its first round. On failure the caller still calls Close and then deletes the object.
Result WaveOut::Impl::Start() {
  wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return kNoMem;
  const Result r = PrepareBackend();
  if (r != kOk) return r;
  try {
    feeder = std::thread([this] {
      // Stored by the thread itself before Run, so that by the first notice OnFeedingThread
      // already recognises it.
      feederId.store(std::this_thread::get_id(), std::memory_order_relaxed);
      pthread_setname_np(pthread_self(), "kv-feeder");  // for top, ps and schedstat
      grant = RaiseFeeder();
      // The release pairs with the acquire in Priority(): whoever reads true also sees the
      // finished grant, which is a plain struct.
      grantReady.store(true, std::memory_order_release);
      Run();
    });
  } catch (const std::system_error&) {
    return kNoMem;
  }
  return kOk;
}

// The eventfd keeps a count, so a wake that comes before the thread sleeps is not lost: the next
// poll returns at once. Several wakes before a read merge into one.
void WaveOut::Impl::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

// One read sets the count back to zero however many wakes it holds, and returns at once if there
// were none.
void WaveOut::Impl::ClearWake() {
  uint64_t v;
  [[maybe_unused]] const ssize_t n = ::read(wakeFd, &v, sizeof v);
}

// The request bit is set before the ticket is counted, and the feeding thread reads the count
// before it takes the bits. A ticket it has seen therefore has its request in that round's bits or
// an earlier one's. Equal requests from two callers may merge into one bit, yet each waits on its
// own ticket. From the feeding thread this would wait for itself, hence kError.
Result WaveOut::Impl::Ask(Request r) {
  if (OnFeedingThread()) return kError;
  requests.fetch_or(r, std::memory_order_release);
  const uint64_t ticket = asked.fetch_add(1, std::memory_order_acq_rel) + 1;
  Wake();
  WaitAcknowledged(ticket);
  return kOk;
}

void WaveOut::Impl::WaitAcknowledged(uint64_t ticket) {
  while (acknowledged.load(std::memory_order_acquire) < ticket) Nap();
}

// The block is unlinked before its flags change, because once kBlockInQueue is clear another
// thread may write it again and reuse b->next.
void WaveOut::Impl::CompleteHead(Clock::time_point playedAt) {
  Block* b = qHead;
  headStart += Frames(b);
  qHead = b->next;
  if (!qHead) qTail = nullptr;
  b->next = nullptr;
  b->playedAtNs = NanosOf(playedAt);
  // Set before the flag is cleared, so an Unprepare that sees the block out of the queue also sees
  // that its notice is pending and waits.
  delivering.store(b, std::memory_order_release);
  // A prepared, queued block goes from 18 to 3: still prepared, now done.
  b->flags.store((b->flags.load() & ~kBlockInQueue) | kBlockDone, std::memory_order_release);
  queuedCount.fetch_sub(1, std::memory_order_acq_rel);
  // The notice may unprepare and free the block, so nothing below may touch b's contents; the
  // pointer is not even compared here.
  if (notice) notice(user, b);
  delivering.store(nullptr, std::memory_order_release);
}

// Reaches only blocks already drained into the queue. Those still on the incoming list stay there,
// so a reset must call DrainWrites first.
void WaveOut::Impl::FlushQueue(Clock::time_point now) {
  while (qHead) CompleteHead(now);
}

// Only the feeding thread writes here, so a relaxed load of seq is enough. An odd seq marks an
// update in progress; the fence keeps the new values from showing before the odd number does, and
// the final release makes them visible with the even one.
void WaveOut::Impl::PublishPosition(uint64_t base, Clock::time_point at, bool running,
                                    uint64_t cap) {
  const uint32_t s = seq.load(std::memory_order_relaxed);
  seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  posBase.store(base, std::memory_order_relaxed);
  posAtNs.store(NanosOf(at), std::memory_order_relaxed);
  posRunning.store(running, std::memory_order_relaxed);
  posCap.store(cap, std::memory_order_relaxed);
  seq.store(s + 2, std::memory_order_release);
}

Result WaveOut::Impl::Prepare(Block* b) {
  // A null data pointer is accepted only for a block of 0 bytes.
  if (!b || (!b->data && b->bytes > 0)) return kError;
  b->flags.fetch_or(kBlockPrepared);
  return kOk;
}

Result WaveOut::Impl::Unprepare(Block* b) {
  if (!b) return kError;
  if (b->flags.load(std::memory_order_acquire) & kBlockInQueue) return kStillPlaying;
  // The notice for this block may still run; the caller may free the block
  // once we return, so wait unless we are that notice.
  if (!OnFeedingThread())
    while (delivering.load(std::memory_order_acquire) == b) Nap();
  b->flags.fetch_and(~kBlockPrepared);
  return kOk;
}

// The compare-exchange claims the block: if two threads write the same one, a single call wins and
// the other finds kBlockInQueue set. A failed exchange reloads fl, so both tests run again on
// fresh flags. A finished block goes from 3 back to 18.
Result WaveOut::Impl::Write(Block* b) {
  if (!b) return kError;
  const int32_t gone = failed.load(std::memory_order_acquire);
  if (gone != kOk) return static_cast<Result>(gone);
  uint32_t fl = b->flags.load();
  for (;;) {
    if (!(fl & kBlockPrepared)) return kUnprepared;
    if (fl & kBlockInQueue) return kStillPlaying;
    if (b->flags.compare_exchange_weak(fl, (fl & ~kBlockDone) | kBlockInQueue)) break;
  }
  // Counted before the push; otherwise the feeding thread could finish the block and subtract it
  // first, wrapping the count below zero.
  queuedCount.fetch_add(1, std::memory_order_acq_rel);
  // Must be stamped before the push publishes the block. The virtual device judges from it whether
  // a refill came late.
  b->writtenAtNs = NanosOf(Clock::now());
  // Pushes at the front, newest first. DrainWrites takes the whole list in one exchange and never
  // pops single blocks, so a block that is reused quickly cannot corrupt the links.
  Block* head = incoming.load(std::memory_order_relaxed);
  do {
    b->next = head;
  } while (!incoming.compare_exchange_weak(head, b, std::memory_order_release,
                                           std::memory_order_relaxed));
  // The feeding thread drains after every notice; others must wake it.
  if (!OnFeedingThread()) Wake();
  return kOk;
}

Result WaveOut::Impl::Reset() {
  if (OnFeedingThread()) return kError;
  return Ask(kReset);
}

// Extrapolates from the last snapshot without disturbing the feeding thread. With base 1000 taken
// 10 ms ago at 44100 the result is 1441, or 1400 if cap is 1400.
Result WaveOut::Impl::Position(uint64_t* frames) {
  if (!frames) return kError;
  uint64_t base, cap;
  int64_t at;
  bool running;
  for (;;) {
    const uint32_t s1 = seq.load(std::memory_order_acquire);
    base = posBase.load(std::memory_order_relaxed);
    at = posAtNs.load(std::memory_order_relaxed);
    running = posRunning.load(std::memory_order_relaxed);
    cap = posCap.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An odd or changed seq means the four values may come from different updates, so read them
    // again.
    if (!(s1 & 1u) && seq.load(std::memory_order_relaxed) == s1) break;
    std::this_thread::yield();
  }
  uint64_t played = base;
  if (running) {
    const int64_t now = NanosOf(Clock::now());
    played = std::min(base + FramesIn(std::chrono::nanoseconds(now - at), format.sampleRate), cap);
  }
  // Raises the shared maximum. A failed exchange reloads seen, so a caller overtaken by another
  // reports the larger value.
  uint64_t seen = lastReported.load(std::memory_order_relaxed);
  while (played > seen && !lastReported.compare_exchange_weak(seen, played)) {
  }
  *frames = std::max(played, seen);
  return kOk;
}

Result WaveOut::Impl::Close() {
  if (OnFeedingThread()) return kError;
  if (queuedCount.load(std::memory_order_acquire) > 0) return kStillPlaying;
  while (delivering.load(std::memory_order_acquire) != nullptr) Nap();
  // Posted without Ask, because the join below is the wait. After a failed Start there may be no
  // thread, which joinable() covers.
  requests.fetch_or(kQuit, std::memory_order_release);
  asked.fetch_add(1, std::memory_order_acq_rel);
  Wake();
  if (feeder.joinable()) feeder.join();
  return kOk;
}

// ---------------------------------------------------------------------------
// Device list.

namespace {

constexpr int kMaxDevices = 64;

// The array sizes match DeviceInfo's name and alsaName, which GetDevice relies on when it copies
// by sizeof.
struct Entry {
  char name[32];
  char alsa[64];
  bool isVirtual;
};

// Guards gList and gCount. Lookup copies an entry out under it, so callers work on their copy
// without the lock.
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
  // Each round starts again from the original name, so suffixes replace one another instead of
  // piling up. A second "USB" becomes "USB #2"; a 40-character name keeps 28 characters and the 3
  // of " #2", which fills the 31.
  for (int n = 2; NameTaken(e.name, gCount) && n < 100; ++n) {
    char suffix[16];  // room for any int, as the compiler checks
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

// Empty items and names of 64 characters or more are skipped: "null,,x" adds null and x. The
// listed name may be cut to 31 characters, while the pcm name stays whole.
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
  // ALSA sets card to -1 after the last one, which ends the loop. A card that cannot be opened or
  // queried is passed over.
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

// The caller holds gListMu. The order of the calls decides the indices, so a rebuild may move a
// device to another index. QuietAlsa comes first because probing can make libasound print errors.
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
  // The handler is global to libasound, and the environment is read on the first call only.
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
  // The virtual device accepts whatever CheckFormat does.
  if (r != kOk || e.isVirtual) return r;
  // The desktop's output converts whatever it is given, and asking it means
  // talking to the sound server; take the format on trust.
  if (std::strcmp(e.alsa, "default") == 0) return kOk;
  return QueryAlsa(e.alsa, format, true);
}

// ---------------------------------------------------------------------------
// WaveOut.

WaveOut::WaveOut() = default;

// Must not run on the feeding thread, where both Reset and Close return kError. Close refuses with
// kStillPlaying if a notice has queued a block since the Reset, and the next round then hands that
// one back.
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

// impl_ is set only once the thread has started, so a failed Open leaves the object closed and it
// can be tried again.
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
    impl->Close();
    delete impl;
    return s;
  }
  impl_ = impl;
  return kOk;
}

// impl_ is a plain pointer: Open, Close and destruction must not overlap with other calls on the
// same object.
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

// On kStillPlaying the output stays open and keeps playing; Reset, or waiting for the notices,
// lets a later Close succeed.
Result WaveOut::Close() {
  if (!impl_) return kInvalidHandle;
  const Result r = impl_->Close();
  if (r != kOk) return r;
  delete impl_;
  impl_ = nullptr;
  return kOk;
}

bool WaveOut::IsOpen() const { return impl_ != nullptr; }
// The count goes away with the implementation, so read it before Close.
uint32_t WaveOut::Underruns() const { return impl_ ? impl_->Underruns() : 0; }

PriorityGrant WaveOut::Priority() const {
  return impl_ ? impl_->Priority() : PriorityGrant{};
}

}  // namespace kv::audio
