// Start-up and close-down of a playback: Preview, the opening of file and
// device, the memory, the priming of both blocks, and the one path that
// takes a playback down (a failed start, StopPreview, the end of the data,
// the library's unload).
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "eqplay/engine.h"
#include "eqplay/wave_file.h"
#include "fittings/fittings.h"

namespace eqplay {

void Lamp(KvSurface* dc, int32_t state, const char* colour) {
  if (dc) Led(dc, 0, 0, 7, 2, state, colour);
}
void Meter(KvSurface* dc, int32_t number, int32_t level) {
  if (dc) DrawVu(dc, number, number, level);
}
void Enable(KvWindow* w, int32_t on) {
  if (w) kv_window_set_enabled(w, on);
}

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

int32_t Engine::Preview(const PreviewControls& controls, int32_t device, const char* path,
                        int32_t readBuffer, int32_t blockBytes, const FilterSettings& filter) {
  const Phase now = phase_.load();
  if (now == Phase::kPlaying || now == Phase::kPaused) {
    // Our caller never starts a second file while one plays; refusing leaves
    // the running playback and its controls untouched.
    return EQPLAY_DEVICE_BUSY;
  }
  JoinReader();  // the reader of an ended playback has finished its work
  started_.store(true);

  play_button_ = controls.play;
  stop_button_ = controls.stop;
  pause_button_ = controls.pause;
  {
    std::lock_guard lk(live_mu_);
    CopySettings(live_, filter.set, filter.gains);
    live_.masterGainDb = filter.masterGainDb;
    CopySettings(raw_, filter.set, filter.gains);
    raw_.masterGainDb = filter.masterGainDb;
    MergeShelves(live_);
    ResetFilterHistory(live_);
    live_.bandsDone = 0;
    live_.overloaded = false;
    handed_ = live_;
    changes_.Reset();
    std::fill(std::begin(clears_), std::end(clears_), 0u);
    std::fill(std::begin(clears_applied_), std::end(clears_applied_), 0u);
  }
  right_meter_dc_.store(controls.rightMeter);
  left_meter_dc_.store(controls.leftMeter);
  over_lamp_dc_ = controls.overLamp;
  play_lamp_dc_ = controls.playLamp;
  pause_lamp_dc_ = controls.pauseLamp;
  counter_dc_.store(controls.counter);

  block_bytes_ = static_cast<uint32_t>(blockBytes);
  const int32_t code = OpenPreviewStream(device, path, readBuffer);
  // The device has not played a frame yet, so the end of a very short file
  // cannot be drawn before the start is.
  Enable(play_button_, code == 0 ? 0 : 1);
  Enable(stop_button_, code == 0 ? 1 : 0);
  Enable(pause_button_, code == 0 ? 1 : 0);
  Lamp(play_lamp_dc_, code == 0 ? 1 : 0, "GREEN");
  Lamp(pause_lamp_dc_, 0, "RED");
  if (code != 0) return code;
  {
    std::lock_guard lk(device_mu_);
    wave_.Restart();
  }
  return 0;
}

int32_t Engine::OpenPreviewStream(int32_t device, const char* path, int32_t readBuffer) {
  // Everything a failed start leaves behind is taken back here.
  auto fail = [&](int32_t code) {
    ClaimTimer();
    TakeDown(false);
    phase_.store(Phase::kIdle);
    return code;
  };

  stream_.store(StreamState::kIdle);
  ended_.store(false);
  reader_quit_.store(false);
  starved_.store(0);
  underruns_.store(0);
  queued_frames_ = 0;
  reading_done_ = false;
  {
    std::lock_guard lk(view_mu_);
    view_.ticks = 0;
  }

  if (reader_wake_fd_ < 0) {
    reader_wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (reader_wake_fd_ < 0) return fail(EQPLAY_TIMER);
  }
  reader_asleep_.store(false);
  reader_priority_.store(kv::audio::PriorityKind::kUnknown);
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
  if (const int32_t code = CheckWaveFile(reader_, &file, &Query::Ask, &query)) return fail(code);
  const audio::WaveFormat& format = file.format;
  remaining_ = file.dataBytes;
  bool opened;
  {
    std::lock_guard lk(device_mu_);
    opened = wave_.Open(device, format, &Engine::OnNotice, this) == audio::kOk;
    // Held until both blocks are primed: no notice comes before that.
    if (opened) wave_.Pause();
  }
  if (!opened) return fail(EQPLAY_DEVICE_BUSY);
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
  if (!ObtainBuffers()) return fail(EQPLAY_NO_MEMORY_BLOCK2);

  if (const int32_t code = Prime(1, EQPLAY_READ_BLOCK1)) return fail(code);
  try {
    {
      std::lock_guard lk(timer_mu_);
      timer_stop_ = false;
    }
    lamp_drawn_ = over_lit_.load();  // the display thread's from here on
    timer_running_.store(true);
    timer_ = std::thread(&Engine::DisplayLoop, this);
  } catch (const std::system_error&) {
    timer_running_.store(false);
    return fail(EQPLAY_TIMER);
  }
  if (const int32_t code = Prime(2, EQPLAY_READ_BLOCK2)) return fail(code);

  // The read-ahead starts full, then the reader keeps it so.
  ReadAhead();
  try {
    reader_thread_ = std::thread(&Engine::ReaderLoop, this);
  } catch (const std::system_error&) {
    return fail(EQPLAY_TIMER);
  }
  {
    std::lock_guard lk(live_mu_);
    rt_owns_live_ = true;  // from the first refill on
  }
  paused_.store(0);
  phase_.store(Phase::kPlaying);
  return 0;
}

// The read-ahead ring (at least four blocks and a second: the reader is an
// ordinary thread, and on a loaded machine it may wait that long for a
// processor), the
// meters' copies (enough for 40 ms of blocks between two looks of the
// display, and four more) and the display's own copies.
bool Engine::ObtainBuffers() {
  const uint64_t bytesPerSecond = static_cast<uint64_t>(sample_rate_) * frame_bytes_;
  auto blocksFor = [&](uint64_t ms) {
    return static_cast<uint32_t>((bytesPerSecond * ms / 1000 + block_bytes_ - 1) / block_bytes_);
  };
  const uint32_t ahead = std::clamp<uint32_t>(blocksFor(kReadAheadMs), 4u, 8192u);
  const uint32_t copies = std::clamp<uint32_t>(blocksFor(40) + 4u, 8u, 8192u);
  if (!samples_.Init(ahead, static_cast<uint32_t>(sizeof(ReadRecord)) + block_bytes_)) return false;
  if (!meter_copies_.Init(copies, static_cast<uint32_t>(sizeof(MeterRecord)) + block_bytes_))
    return false;
  for (HeardBlock& h : heard_) {
    h.data = new (std::nothrow) int16_t[block_bytes_ / 2]();
    h.bytes = 0;
    h.start = 0;
    if (!h.data) return false;
  }
  heard_next_ = 0;
  // The spectrum tap holds what the device has queued (up to two blocks
  // ahead of the playing point), the longest analysis window behind it and
  // a block to spare. Kept from one playback to the next: the window reads
  // it from its own thread at any time.
  const uint32_t blockFrames = block_bytes_ / frame_bytes_;
  return tap_.Prepare(3 * blockFrames + EQPLAY_TAP_FRAMES_MAX, channels_);
}

// Reads, filters and queues block n on the caller's thread, before the device
// plays anything.
int32_t Engine::Prime(int n, int32_t readError) {
  const int32_t got = ReadBlock(BlockN(n).data);
  if (got < 0) return readError;
  // A data chunk that claims bytes the file does not hold has no data.
  if (n == 1 && WholeFrames(static_cast<uint32_t>(got)) == 0) return EQPLAY_EMPTY_DATA;
  const uint32_t bytes = WholeFrames(static_cast<uint32_t>(got));
  if (bytes < block_bytes_) reading_done_ = true;  // the reader has nothing more to read
  TapBlock(n, bytes, SpectrumTap::kBefore);
  // While priming, the lamp is drawn at once on the caller's thread.
  const int32_t lit = Filter(n, bytes) ? 1 : 0;
  over_lit_.store(lit);
  Lamp(over_lamp_dc_, lit, "RED");
  if (bytes == 0) {
    stream_.store(StreamState::kDrained);
    return 0;
  }
  Slot& b = BlockN(n);
  b.header.data = reinterpret_cast<char*>(b.data);
  b.header.bytes = bytes;
  b.header.flags.store(0);
  if (wave_.Prepare(&b.header) != audio::kOk) return EQPLAY_PREPARE;
  if (wave_.Write(&b.header) != audio::kOk) {
    wave_.Unprepare(&b.header);
    return EQPLAY_PREPARE;
  }
  CopyForMeters(n, bytes);
  stream_.store(bytes == block_bytes_ ? static_cast<StreamState>(n) : StreamState::kLastQueued);
  return 0;
}

// --- close-down ---------------------------------------------------------------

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

// Takes the stream down: the device stops at once and hands every block back
// (the notices find the stream stopping and refill nothing), the reader stops
// (unless it is the caller), the device closes, the memory and the file are
// released, and the live set goes back to the GUI. No drawing.
void Engine::TakeDown(bool onReader) {
  stream_.store(StreamState::kStopping);
  {
    std::lock_guard lk(device_mu_);
    if (wave_.IsOpen()) {
      wave_.Reset();
      underruns_.store(wave_.Underruns());
    }
  }
  if (!onReader) StopReader();
  ReleaseStream();
  reader_.Close();
  HandBackLiveSet();
}

// Runs only when no block is queued and no engine thread but the caller's
// own can touch the blocks.
void Engine::ReleaseStream() {
  {
    std::lock_guard lk(device_mu_);
    if (wave_.IsOpen()) {
      for (Slot& b : blocks_)
        if (b.header.data) wave_.Unprepare(&b.header);  // result ignored: maybe never prepared
      wave_.Close();
    }
  }
  for (Slot& b : blocks_) {
    delete[] b.data;
    b.data = nullptr;
    b.header.data = nullptr;
    b.header.bytes = 0;
  }
  delete[] scratch_;
  scratch_ = nullptr;
  samples_.Free();
  meter_copies_.Free();
  for (HeardBlock& h : heard_) {
    delete[] h.data;
    h.data = nullptr;
  }
}

// A change that the real-time thread did not take any more is applied here.
void Engine::HandBackLiveSet() {
  std::lock_guard lk(live_mu_);
  if (!rt_owns_live_) return;
  TakeChange();
  rt_owns_live_ = false;
}

// Buttons and lamps as a stopped playback leaves them.
void Engine::DrawStopped() {
  Enable(play_button_, 1);
  Enable(stop_button_, 0);
  Enable(pause_button_, 0);
  Lamp(play_lamp_dc_, 0, "GREEN");
  Lamp(pause_lamp_dc_, 0, "RED");
  paused_.store(1);
  Lamp(over_lamp_dc_, 0, "RED");
}

// On the reader thread, once the last block has come back.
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
  if (!ClaimTimer()) return;  // StopPreview is closing the playback down
  // Drawn once the display timer has stopped: a tick still drawing would
  // otherwise put an earlier position over the final one.
  DrawCounter(static_cast<uint32_t>(frames));
  std::lock_guard ctl(control_mu_);
  TakeDown(true);
  Meter(right_meter_dc_.load(), 0, -1);
  Meter(left_meter_dc_.load(), 1, -1);
  DrawStopped();
  phase_.store(Phase::kEnded);  // the counter keeps the final position
}

// At unload: stop what still runs, without drawing (the windows may be gone).
void Engine::Shutdown() {
  if (ClaimTimer()) TakeDown(false);
  JoinReader();
  reader_.Close();
}

Engine::~Engine() {
  Shutdown();
  if (reader_wake_fd_ >= 0) ::close(reader_wake_fd_);
}

}  // namespace eqplay
