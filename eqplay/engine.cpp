// The preview engine: one playback record, the block pipeline and the exports.
//
// Threads. Exports run on the caller's (GUI) thread. The device layer's notice
// only counts a finished block and wakes the engine's block thread, which runs
// BlockDone and EndOfPlay. The display timer is a thread of its own that runs
// MeterTick every 100 ms and draws the overload lamp when the block thread
// posts a new state, so that a refill only reads, filters and queues: it
// neither allocates nor draws. None of the engine's threads ever waits on the
// GUI thread; drawing and enabling go through the surface layer, which is safe
// from any thread.
//
// Locks, always taken in this order and never held while joining a thread
// that may want them:
//   control_mu_  PausePreview against the close-down of EndOfPlay/StopPreview
//                and against the display tick's drawing of the lamps;
//   stream_mu_   the stream state and the block buffers (refill, meter reads);
//   device_mu_   every call into the output device;
//   live_mu_     the live filter set, between ChangeFilter and FilterBlock.
// The close-down belongs to whichever of EndOfPlay and StopPreview stops the
// display timer first (timer_running_ swapped to false); the other does no more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "eqplay/eqplay25.h"
#include "eqplay/eqplay_engine.h"
#include "eqplay/eqplay_internal.h"
#include "eqplay/wave_file.h"
#include "fittings/fittings.h"
#include "platform/audio/riff.h"
#include "platform/audio/waveout.h"

namespace eqplay {

namespace {

namespace audio = kv::audio;
namespace riff = kv::riff;

void Lamp(KvSurface* dc, int32_t state, const char* colour) {
  if (dc) Led(dc, 0, 0, 7, 2, state, colour);
}
void Meter(KvSurface* dc, int32_t number, int32_t level) {
  if (dc) DrawVu(dc, number, number, level);
}
void Enable(KvWindow* w, int32_t on) {
  if (w) kv_window_set_enabled(w, on);
}

std::atomic<void (*)(bool entering)> g_refill_observer{nullptr};

class Engine {
 public:
  Engine() = default;
  ~Engine() { Shutdown(); }

  int32_t Preview(KvWindow* play, KvWindow* stop, KvWindow* pause, KvSurface* rightMeter,
                  KvSurface* leftMeter, KvSurface* overLamp, KvSurface* playLamp,
                  KvSurface* pauseLamp, KvSurface* counter, int32_t device, const char* path,
                  int32_t readBuffer, int32_t blockBytes, const double* b0, const double* b1,
                  const double* b2, const double* a1, const double* a2, double masterGainDb,
                  const int16_t* gains);
  int32_t Pause();
  void Stop();
  void ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter, int32_t code,
                    const double* b0, const double* b1, const double* b2, const double* a1,
                    const double* a2, double masterGainDb, const int16_t* gains);
  void ChangeDisplayMode(int32_t mode, KvSurface* counter) {
    counter_mode_.store(mode);
    counter_dc_.store(counter);
  }
  int32_t FF();

  LiveSet Snapshot() {
    std::lock_guard lk(live_mu_);
    return live_;
  }
  EngineStatus Status() {
    EngineStatus s;
    s.phase = static_cast<int>(phase_.load());
    s.started = started_.load();
    s.paused = paused_.load();
    s.counterMode = counter_mode_.load();
    {
      std::lock_guard lk(stream_mu_);
      s.streamState = stream_state_;
      s.blockBytes = block_bytes_;
    }
    s.underruns = underruns_.load();  // the last playback's, when no device is open
    {
      std::lock_guard lk(view_mu_);
      s.position = view_.position;
      s.levelFirst = view_.levelFirst;
      s.levelSecond = view_.levelSecond;
      s.ticks = view_.ticks;
    }
    {
      std::lock_guard lk(device_mu_);
      uint64_t frames = 0;
      if (wave_.IsOpen() && wave_.Position(&frames) == audio::kOk)
        s.devicePosition = static_cast<uint32_t>(frames);
      if (wave_.IsOpen()) s.underruns = wave_.Underruns();
    }
    return s;
  }

 private:
  struct Slot {
    audio::Block header;
    int32_t number = 0;  // the bookkeeping record the header points to
    int16_t* data = nullptr;
  };

  Slot& BlockN(int n) { return blocks_[n - 1]; }

  int32_t OpenPreviewStream(int32_t device, const char* path, int32_t readBuffer,
                            std::unique_lock<std::mutex>& stream);
  int32_t Prime(int n, int32_t readError);
  int32_t ReadBlock(int n);
  bool Filter(int n, uint32_t bytes);
  void PostOverLamp(bool lit);
  uint32_t WholeFrames(uint32_t bytes) const { return bytes - bytes % frame_bytes_; }
  int32_t QueueBlock(int n, uint32_t bytes);
  bool BlockDone();
  void EndOfPlay();
  void MeterTick();
  void DrawCounter(uint32_t frames);
  void TimerLoop();
  void WorkerLoop();
  static void OnNotice(void* user, audio::Block* block);

  bool ClaimTimer();
  void StopWorker();
  void JoinWorker() {
    if (worker_.joinable()) worker_.join();
  }
  void ReleaseStream();
  void Shutdown();

  // Controls, set by Preview while no engine thread runs.
  KvWindow* play_button_ = nullptr;
  KvWindow* stop_button_ = nullptr;
  KvWindow* pause_button_ = nullptr;
  KvSurface* over_lamp_dc_ = nullptr;
  KvSurface* play_lamp_dc_ = nullptr;
  KvSurface* pause_lamp_dc_ = nullptr;
  // Changed while playing by ChangeFilter / ChangeDisplayMode.
  std::atomic<KvSurface*> right_meter_dc_{nullptr};
  std::atomic<KvSurface*> left_meter_dc_{nullptr};
  std::atomic<KvSurface*> counter_dc_{nullptr};
  std::atomic<int32_t> counter_mode_{0};
  std::atomic<int32_t> paused_{1};
  std::atomic<Phase> phase_{Phase::kIdle};
  std::atomic<bool> started_{false};

  std::mutex control_mu_;

  // Stream.
  std::mutex stream_mu_;
  riff::Reader reader_;
  uint32_t block_bytes_ = 0;
  uint32_t data_bytes_ = 0;
  uint32_t remaining_ = 0;
  uint16_t block_align_ = 0;
  uint16_t frame_bytes_ = 2;
  int16_t channels_ = 0;
  uint32_t sample_rate_ = 0;
  Slot blocks_[2];
  double* scratch_ = nullptr;
  int32_t stream_state_ = 0;
  // What the display showed last, for Status: written by the display tick
  // and the end of play, read together.
  struct View {
    uint32_t position = 0;
    int32_t levelFirst = 0, levelSecond = 0;
    uint32_t ticks = 0;
  };
  std::mutex view_mu_;
  View view_;
  std::atomic<uint32_t> underruns_{0};

  std::mutex device_mu_;
  audio::WaveOut wave_;

  std::mutex live_mu_;
  LiveSet live_;

  // Display timer.
  std::thread timer_;
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  bool timer_stop_ = false;
  int32_t lamp_post_ = -1;     // under timer_mu_: a lamp state to draw, or -1
  bool lamp_posted_lit_ = false;  // block thread only: the state posted last
  std::atomic<bool> timer_running_{false};

  // Block thread.
  std::thread worker_;
  std::mutex notice_mu_;
  std::condition_variable notice_cv_;
  uint32_t pending_ = 0;
  bool worker_quit_ = false;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// --- start --------------------------------------------------------------------

int32_t Engine::Preview(KvWindow* play, KvWindow* stop, KvWindow* pause, KvSurface* rightMeter,
                        KvSurface* leftMeter, KvSurface* overLamp, KvSurface* playLamp,
                        KvSurface* pauseLamp, KvSurface* counter, int32_t device,
                        const char* path, int32_t readBuffer, int32_t blockBytes,
                        const double* b0, const double* b1, const double* b2, const double* a1,
                        const double* a2, double masterGainDb, const int16_t* gains) {
  const Phase now = phase_.load();
  if (now == Phase::kPlaying || now == Phase::kPaused) {
    // Our caller never starts a second file while one plays; refusing leaves
    // the running playback and its controls untouched.
    return EQPLAY_DEVICE_BUSY;
  }
  JoinWorker();  // the block thread of an ended playback has finished its work
  started_.store(true);

  play_button_ = play;
  stop_button_ = stop;
  pause_button_ = pause;
  {
    std::lock_guard lk(live_mu_);
    CopySettings(live_, b0, b1, b2, a1, a2, gains);
    live_.masterGainDb = masterGainDb;
    MergeShelves(live_);
    ResetFilterHistory(live_);
    live_.bandsDone = 0;
    live_.overloaded = false;
  }
  right_meter_dc_.store(rightMeter);
  left_meter_dc_.store(leftMeter);
  over_lamp_dc_ = overLamp;
  play_lamp_dc_ = playLamp;
  pause_lamp_dc_ = pauseLamp;
  counter_dc_.store(counter);

  std::unique_lock stream(stream_mu_, std::defer_lock);
  block_bytes_ = static_cast<uint32_t>(blockBytes);
  const int32_t code = OpenPreviewStream(device, path, readBuffer, stream);
  if (code == 0) {
    // Still under the stream lock, so that the end of a very short file
    // cannot be drawn before the start is.
    Enable(play_button_, 0);
    Enable(stop_button_, 1);
    Enable(pause_button_, 1);
    Lamp(play_lamp_dc_, 1, "GREEN");
    Lamp(pause_lamp_dc_, 0, "RED");
    stream.unlock();
    return 0;
  }
  Enable(play_button_, 1);
  Enable(stop_button_, 0);
  Enable(pause_button_, 0);
  Lamp(play_lamp_dc_, 0, "GREEN");
  Lamp(pause_lamp_dc_, 0, "RED");
  return code;
}

int32_t Engine::OpenPreviewStream(int32_t device, const char* path, int32_t readBuffer,
                                  std::unique_lock<std::mutex>& stream) {
  // Everything a failed start leaves behind is taken back here.
  auto fail = [&](int32_t code) {
    if (!stream.owns_lock()) stream.lock();
    stream_state_ = 10;  // a notice that is acted on from now on refills nothing
    stream.unlock();     // the display and block threads may wait for it
    ClaimTimer();
    StopWorker();
    {
      std::lock_guard lk(device_mu_);
      if (wave_.IsOpen()) wave_.Reset();
    }
    ReleaseStream();
    reader_.Close();
    phase_.store(Phase::kIdle);
    return code;
  };

  {
    std::lock_guard lk(notice_mu_);
    pending_ = 0;
    worker_quit_ = false;
  }
  underruns_.store(0);
  {
    std::lock_guard lk(view_mu_);
    view_.ticks = 0;
  }

  // Positions are always reported in frames by our device layer.
  if (reader_.Open(path, 0) != riff::kOk) return fail(EQPLAY_CANNOT_OPEN_FILE);
  if (reader_.SetBuffer(static_cast<uint32_t>(readBuffer)) != riff::kOk)
    return fail(EQPLAY_CANNOT_SET_BUFFER);
  WaveFile file;
  struct Query {
    int32_t device;
    static int32_t Ask(void* ctx, const audio::WaveFormat& f) {
      return audio::QueryFormat(static_cast<Query*>(ctx)->device, f) == audio::kOk ? 0 : 1;
    }
  } query{device};
  if (const int32_t code = CheckWaveFile(reader_, &file, &Query::Ask, &query)) {
    data_bytes_ = file.dataBytes;
    return fail(code);
  }
  const audio::WaveFormat& format = file.format;
  data_bytes_ = file.dataBytes;
  remaining_ = file.dataBytes;
  audio::Result opened;
  {
    std::lock_guard lk(device_mu_);
    opened = wave_.Open(device, format, &Engine::OnNotice, this);
  }
  if (opened != audio::kOk) return fail(EQPLAY_DEVICE_BUSY);
  block_align_ = format.blockAlign;
  channels_ = static_cast<int16_t>(format.channels);
  sample_rate_ = format.sampleRate;
  frame_bytes_ = static_cast<uint16_t>(format.channels * 2);
  // Blocks hold whole frames (so that channels stay in step across blocks),
  // and at least one.
  block_bytes_ = std::max<uint32_t>(WholeFrames(block_bytes_), frame_bytes_);

  scratch_ = new (std::nothrow) double[block_bytes_ / 2]();
  if (!scratch_) return fail(EQPLAY_NO_MEMORY_BLOCK1);
  for (int n = 1; n <= 2; ++n) {
    Slot& b = BlockN(n);
    b.data = new (std::nothrow) int16_t[block_bytes_ / 2]();
    if (!b.data) return fail(n == 1 ? EQPLAY_NO_MEMORY_BLOCK1 : EQPLAY_NO_MEMORY_BLOCK2);
    b.number = n;
    b.header.user = &b.number;
  }

  // No finished-block notice is acted on before both blocks are queued.
  stream.lock();
  if (const int32_t code = Prime(1, EQPLAY_READ_BLOCK1)) return fail(code);
  try {
    {
      std::lock_guard lk(timer_mu_);
      timer_stop_ = false;
      lamp_post_ = -1;
    }
    timer_running_.store(true);
    timer_ = std::thread(&Engine::TimerLoop, this);
  } catch (const std::system_error&) {
    timer_running_.store(false);
    return fail(EQPLAY_TIMER);
  }
  try {
    worker_ = std::thread(&Engine::WorkerLoop, this);
  } catch (const std::system_error&) {
    return fail(EQPLAY_TIMER);
  }
  if (const int32_t code = Prime(2, EQPLAY_READ_BLOCK2)) return fail(code);
  paused_.store(0);
  phase_.store(Phase::kPlaying);
  return 0;
}

int32_t Engine::Prime(int n, int32_t readError) {
  const int32_t got = ReadBlock(n);
  if (got < 0) return readError;
  // A data chunk that claims bytes the file does not hold has no data.
  if (n == 1 && WholeFrames(static_cast<uint32_t>(got)) == 0) return EQPLAY_EMPTY_DATA;
  const uint32_t bytes = WholeFrames(static_cast<uint32_t>(got));
  // While priming, the lamp is drawn at once on the caller's thread.
  lamp_posted_lit_ = Filter(n, bytes);
  Lamp(over_lamp_dc_, lamp_posted_lit_ ? 1 : 0, "RED");
  if (bytes == 0) {
    stream_state_ = 12;
    return 0;
  }
  Slot& b = BlockN(n);
  b.header.data = reinterpret_cast<char*>(b.data);
  b.header.bytes = bytes;
  b.header.flags.store(0);
  std::lock_guard lk(device_mu_);
  if (wave_.Prepare(&b.header) != audio::kOk) return EQPLAY_PREPARE;
  if (wave_.Write(&b.header) != audio::kOk) {
    wave_.Unprepare(&b.header);
    return EQPLAY_PREPARE;
  }
  stream_state_ = bytes == block_bytes_ ? n : 11;
  return 0;
}

// --- the block pipeline ---------------------------------------------------------

int32_t Engine::ReadBlock(int n) {
  const uint32_t want = std::min(block_bytes_, remaining_);
  if (want == 0) return 0;
  const int32_t got = reader_.Read(BlockN(n).data, static_cast<int32_t>(want));
  if (got < 0) return -1;
  remaining_ -= static_cast<uint32_t>(got);
  return got;
}

// Filters block n with the live set as it is now; returns whether a sample
// overloaded (and clears the flag).
bool Engine::Filter(int n, uint32_t bytes) {
  std::lock_guard lk(live_mu_);
  FilterBlock(live_, BlockN(n).data, bytes, channels_, scratch_);
  const bool over = live_.overloaded;
  live_.overloaded = false;
  return over;
}

// The overload lamp shows the block filtered last; the display thread draws
// it when its state changes.
void Engine::PostOverLamp(bool lit) {
  if (lit == lamp_posted_lit_) return;
  lamp_posted_lit_ = lit;
  {
    std::lock_guard lk(timer_mu_);
    lamp_post_ = lit ? 1 : 0;
  }
  timer_cv_.notify_one();
}

int32_t Engine::QueueBlock(int n, uint32_t bytes) {
  if (bytes == 0) return 12;
  Slot& b = BlockN(n);
  b.header.data = reinterpret_cast<char*>(b.data);
  b.header.bytes = bytes;
  b.header.flags.store(0);
  std::lock_guard lk(device_mu_);
  // A block the device will not take ends the playback as the end of the
  // data would: the block already queued is the last one heard.
  if (wave_.Prepare(&b.header) != audio::kOk) return 12;
  if (wave_.Write(&b.header) != audio::kOk) {
    wave_.Unprepare(&b.header);
    return 12;
  }
  return bytes == block_bytes_ ? n : 11;
}

// Returns true when the playback has ended (the block thread's work is done).
bool Engine::BlockDone() {
  std::unique_lock lk(stream_mu_);
  switch (stream_state_) {
    case 1:
    case 2: {
      auto* const observer = g_refill_observer.load();
      if (observer) observer(true);
      const int n = stream_state_ == 1 ? 2 : 1;  // the block that came back
      {
        std::lock_guard dl(device_mu_);
        wave_.Unprepare(&BlockN(n).header);
      }
      // A failing read ends the playback as the end of the data would.
      const int32_t got = ReadBlock(n);
      const uint32_t bytes = got < 0 ? 0u : WholeFrames(static_cast<uint32_t>(got));
      PostOverLamp(Filter(n, bytes));
      stream_state_ = QueueBlock(n, bytes);
      if (observer) observer(false);
      return false;
    }
    case 11:
      reader_.Close();
      stream_state_ = 12;
      return false;
    case 12:
      lk.unlock();
      EndOfPlay();
      return true;
    default:  // 10: stopping; returned blocks are not refilled
      return false;
  }
}

void Engine::EndOfPlay() {
  uint64_t frames = 0;
  {
    std::lock_guard lk(device_mu_);
    wave_.Position(&frames);
    underruns_.store(wave_.Underruns());
  }
  {
    std::lock_guard lk(view_mu_);
    view_.position = static_cast<uint32_t>(frames);
  }
  DrawCounter(static_cast<uint32_t>(frames));
  if (!ClaimTimer()) return;  // StopPreview is closing the playback down
  std::lock_guard ctl(control_mu_);
  ReleaseStream();
  reader_.Close();
  Meter(right_meter_dc_.load(), 0, -1);
  Meter(left_meter_dc_.load(), 1, -1);
  Enable(play_button_, 1);
  Enable(stop_button_, 0);
  Enable(pause_button_, 0);
  Lamp(play_lamp_dc_, 0, "GREEN");
  Lamp(pause_lamp_dc_, 0, "RED");
  paused_.store(1);
  Lamp(over_lamp_dc_, 0, "RED");
  phase_.store(Phase::kEnded);  // the counter keeps the final position
}

void Engine::OnNotice(void* user, audio::Block*) {
  auto* e = static_cast<Engine*>(user);
  {
    std::lock_guard lk(e->notice_mu_);
    ++e->pending_;
  }
  e->notice_cv_.notify_one();
}

void Engine::WorkerLoop() {
  for (;;) {
    {
      std::unique_lock lk(notice_mu_);
      notice_cv_.wait(lk, [this] { return pending_ > 0 || worker_quit_; });
      if (worker_quit_) return;
      --pending_;
    }
    if (BlockDone()) return;
  }
}

void Engine::StopWorker() {
  {
    std::lock_guard lk(notice_mu_);
    worker_quit_ = true;
  }
  notice_cv_.notify_one();
  JoinWorker();
}

// --- display --------------------------------------------------------------------

void Engine::TimerLoop() {
  using clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(100);
  auto next = clock::now() + kTick;
  std::unique_lock lk(timer_mu_);
  for (;;) {
    timer_cv_.wait_until(lk, next, [this] { return timer_stop_ || lamp_post_ >= 0; });
    if (timer_stop_) return;
    if (lamp_post_ >= 0) {
      const int32_t lit = lamp_post_;
      lamp_post_ = -1;
      lk.unlock();
      Lamp(over_lamp_dc_, lit, "RED");
      lk.lock();
      continue;
    }
    lk.unlock();
    MeterTick();
    lk.lock();
    next += kTick;
    const auto now = clock::now();
    if (next < now) next = now + kTick;  // a late tick is not made up for
  }
}

void Engine::MeterTick() {
  uint64_t frames = 0;
  {
    std::lock_guard lk(device_mu_);
    wave_.Position(&frames);
    underruns_.store(wave_.Underruns());
  }
  const uint32_t p = static_cast<uint32_t>(frames);
  Levels lv;
  {
    std::lock_guard lk(stream_mu_);
    const uint32_t offset = PlayingOffset(block_align_, p, block_bytes_);
    const int n = stream_state_ == 1 ? 2 : 1;
    lv = MeasurePeaks(BlockN(n).data, block_bytes_, offset, sample_rate_, channels_);
  }
  {
    std::lock_guard lk(view_mu_);
    view_.position = p;
    view_.levelFirst = lv.first;
    view_.levelSecond = lv.second;
    ++view_.ticks;
  }
  Meter(right_meter_dc_.load(), 0, lv.second);
  Meter(left_meter_dc_.load(), 1, lv.first);
  DrawCounter(p);
  // Not between PausePreview's change of the flag and its own drawing.
  std::lock_guard ctl(control_mu_);
  Lamp(pause_lamp_dc_, paused_.load() != 0 ? 1 : 0, "RED");
  Lamp(play_lamp_dc_, 1, "GREEN");
}

void Engine::DrawCounter(uint32_t frames) {
  KvSurface* dc = counter_dc_.load();
  if (!dc) return;
  const CounterLayout c = CounterDigits(frames, sample_rate_, counter_mode_.load());
  for (int i = 0; i < c.count; ++i)
    DrawDisplay(dc, c.calls[i].first, c.calls[i].last, c.calls[i].value, "RED");
}

// --- transport --------------------------------------------------------------------

int32_t Engine::Pause() {
  std::lock_guard ctl(control_mu_);
  const Phase now = phase_.load();
  if ((now != Phase::kPlaying && now != Phase::kPaused) || !timer_running_.load()) return 0;
  std::lock_guard lk(device_mu_);
  if (paused_.load() != 0) {
    wave_.Restart();
    paused_.store(0);
    phase_.store(Phase::kPlaying);
    Lamp(pause_lamp_dc_, 0, "RED");
  } else {
    wave_.Pause();
    paused_.store(1);
    phase_.store(Phase::kPaused);
    Lamp(pause_lamp_dc_, 1, "RED");
  }
  return 0;
}

void Engine::Stop() {
  const Phase now = phase_.load();
  if (now == Phase::kEnded) {
    JoinWorker();
    return;  // controls, lamps and counter stay as the end of play left them
  }
  if (now == Phase::kPlaying || now == Phase::kPaused) {
    if (!ClaimTimer()) {
      JoinWorker();  // EndOfPlay is closing down; let it finish
      return;
    }
    std::lock_guard ctl(control_mu_);
    {
      std::lock_guard lk(stream_mu_);  // waits for a refill that is running
      stream_state_ = 10;
    }
    {
      std::lock_guard lk(device_mu_);
      wave_.Reset();
      underruns_.store(wave_.Underruns());
    }
    StopWorker();
    ReleaseStream();
    Meter(right_meter_dc_.load(), 0, -1);
    Meter(left_meter_dc_.load(), 1, -1);
  }
  reader_.Close();
  Enable(play_button_, 1);
  Enable(stop_button_, 0);
  Enable(pause_button_, 0);
  Lamp(play_lamp_dc_, 0, "GREEN");
  Lamp(pause_lamp_dc_, 0, "RED");
  paused_.store(1);
  Lamp(over_lamp_dc_, 0, "RED");
  if (KvSurface* dc = counter_dc_.load()) {
    if (counter_mode_.load() != 0) {
      DrawDisplay(dc, 0, 7, 0, "RED");
    } else {
      DrawDisplay(dc, 0, 1, 0, "RED");
      DrawDisplay(dc, 2, 2, -1, "RED");
      DrawDisplay(dc, 3, 4, 0, "RED");
      DrawDisplay(dc, 5, 5, -1, "RED");
      DrawDisplay(dc, 6, 7, 0, "RED");
    }
  }
  {
    std::lock_guard lk(live_mu_);
    ResetFilterHistory(live_);
  }
  phase_.store(Phase::kIdle);
}

void Engine::ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter, int32_t code,
                          const double* b0, const double* b1, const double* b2,
                          const double* a1, const double* a2, double masterGainDb,
                          const int16_t* gains) {
  {
    std::lock_guard lk(live_mu_);
    CopySettings(live_, b0, b1, b2, a1, a2, gains);
    ApplyBandCode(live_, code);
    MergeShelves(live_);
    live_.masterGainDb = masterGainDb;
  }
  right_meter_dc_.store(rightMeter);
  left_meter_dc_.store(leftMeter);
}

int32_t Engine::FF() {
  audio::Result r;
  {
    std::lock_guard lk(device_mu_);
    r = wave_.IsOpen() ? wave_.SetPlaybackRate(0x10000u) : audio::kInvalidHandle;
  }
  static_assert(audio::kInvalidHandle == 5 && audio::kNoDriver == 6 && audio::kNoMem == 7 &&
                audio::kNotSupported == 8);
  return FFResult(static_cast<int32_t>(r));
}

// --- close-down -----------------------------------------------------------------

bool Engine::ClaimTimer() {
  bool running = true;
  if (!timer_running_.compare_exchange_strong(running, false)) return false;
  {
    std::lock_guard lk(timer_mu_);
    timer_stop_ = true;
  }
  timer_cv_.notify_all();
  if (timer_.joinable()) timer_.join();
  return true;
}

// Takes both headers back, closes the device and releases the buffers. Runs
// only when no block is queued (after the end or a reset) and no engine
// thread but the caller's own can touch the blocks.
void Engine::ReleaseStream() {
  {
    std::lock_guard lk(device_mu_);
    if (wave_.IsOpen()) {
      for (Slot& b : blocks_)
        if (b.header.data) wave_.Unprepare(&b.header);  // result ignored: maybe never prepared
      wave_.Close();
    }
  }
  std::lock_guard lk(stream_mu_);
  for (Slot& b : blocks_) {
    delete[] b.data;
    b.data = nullptr;
    b.header.data = nullptr;
    b.header.bytes = 0;
  }
  delete[] scratch_;
  scratch_ = nullptr;
}

// At unload: stop what still runs, without drawing (the windows may be gone).
void Engine::Shutdown() {
  if (ClaimTimer()) {
    {
      std::lock_guard lk(stream_mu_);
      stream_state_ = 10;
    }
    {
      std::lock_guard lk(device_mu_);
      if (wave_.IsOpen()) wave_.Reset();
    }
    StopWorker();
    ReleaseStream();
  }
  JoinWorker();
  reader_.Close();
}

}  // namespace

LiveSet SnapshotLiveSet() { return TheEngine().Snapshot(); }
EngineStatus Status() { return TheEngine().Status(); }
void SetRefillObserver(void (*observer)(bool entering)) { g_refill_observer.store(observer); }

}  // namespace eqplay

// --- exports ----------------------------------------------------------------------

KV_EXTERN_C KV_EXPORT int32_t Preview(KvWindow* playButton, KvWindow* stopButton,
                                      KvWindow* pauseButton, KvSurface* rightMeter,
                                      KvSurface* leftMeter, KvSurface* overLamp,
                                      KvSurface* playLamp, KvSurface* pauseLamp,
                                      KvSurface* counter, int32_t device, const char* path,
                                      int32_t readBuffer, int32_t blockBytes, const double* b0,
                                      const double* b1, const double* b2, const double* a1,
                                      const double* a2, double masterGainDb,
                                      double /*unusedGainDb*/, const int16_t* bandGains) {
  return eqplay::TheEngine().Preview(playButton, stopButton, pauseButton, rightMeter, leftMeter,
                                     overLamp, playLamp, pauseLamp, counter, device, path,
                                     readBuffer, blockBytes, b0, b1, b2, a1, a2, masterGainDb,
                                     bandGains);
}

KV_EXTERN_C KV_EXPORT int32_t PausePreview(void) { return eqplay::TheEngine().Pause(); }

KV_EXTERN_C KV_EXPORT void StopPreview(void) { eqplay::TheEngine().Stop(); }

KV_EXTERN_C KV_EXPORT void ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter,
                                        int32_t bandCode, const double* b0, const double* b1,
                                        const double* b2, const double* a1, const double* a2,
                                        double masterGainDb, double /*unusedGainDb*/,
                                        const int16_t* bandGains) {
  eqplay::TheEngine().ChangeFilter(rightMeter, leftMeter, bandCode, b0, b1, b2, a1, a2,
                                   masterGainDb, bandGains);
}

KV_EXTERN_C KV_EXPORT void ChangeDisplayMode(int32_t mode, KvSurface* counter) {
  eqplay::TheEngine().ChangeDisplayMode(mode, counter);
}

KV_EXTERN_C KV_EXPORT int32_t FindWaveOutNumDevs(void) {
  const int32_t n = kv::audio::DeviceCount();
  return n > 0 ? n : 0;
}

KV_EXTERN_C KV_EXPORT int32_t FindWaveOutDevs(int32_t index, char* buffer) {
  kv::audio::DeviceInfo info;
  if (kv::audio::GetDevice(index, &info) != kv::audio::kOk) return 0;
  const size_t n = strnlen(info.name, 31);
  std::memcpy(buffer, info.name, n);
  return static_cast<int32_t>(n);
}

KV_EXTERN_C KV_EXPORT int32_t FF(int32_t /*unused*/) { return eqplay::TheEngine().FF(); }
