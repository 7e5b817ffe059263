// The preview engine's one playback record and its threads (internal).
//
// Threads:
//   GUI thread     the exports; starts a playback by priming both blocks while
//                  the device is held paused, then lets it run.
//   real-time      the device's feeding thread (ALSA writer, virtual clock).
//                  The finished-block notice runs on it and produces the next
//                  block there and then: samples already read ahead (from
//                  `samples_`), the newest filter change (from `changes_`),
//                  the filter, the queueing. It takes no lock, reads no file,
//                  allocates and frees nothing and waits on nothing; what it
//                  tells others goes through atomics and `meterCopies_`.
//   reader         reads the file ahead into `samples_` (at least a second),
//                  closes it at the end of the data, and runs EndOfPlay when
//                  the real-time thread says the last block came back. It
//                  sleeps on `reader_wake_fd_`, which the real-time thread
//                  signals (one non-blocking write) when it takes a block or
//                  the last block came back, and runs at a raised nice level
//                  below the real-time thread's priority.
//   display        the 100 ms meter and counter tick, and the overload lamp
//                  as the real-time thread last set it.
//
// Locks, none of them ever taken by the real-time thread, always in this
// order and never held while joining a thread that may want them:
//   control_mu_  PausePreview against the close-down and the tick's lamps;
//   live_mu_     who owns the live filter set (the GUI while nothing plays,
//                the real-time thread while a file plays);
//   device_mu_   the device object against its opening and closing;
//   view_mu_     what the display showed last, for Status.
// The close-down belongs to whichever of EndOfPlay and StopPreview stops the
// display timer first (timer_running_ swapped to false); the other does no
// more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "eqplay/eqplay25.h"
#include "eqplay/eqplay_engine.h"
#include "eqplay/eqplay_internal.h"
#include "eqplay/lockfree.h"
#include "eqplay/spectrum_tap.h"
#include "platform/audio/riff.h"
#include "platform/audio/waveout.h"

namespace eqplay {

namespace audio = kv::audio;
namespace riff = kv::riff;

// StreamState: which block comes back next, or how the stream ends.
enum class StreamState : int32_t {
  kIdle = 0,          // no playback, or its blocks are being primed
  kBlock1Queued = 1,  // block 1 was queued last and was full; block 2 comes back next
  kBlock2Queued = 2,  // block 2 was queued last and was full; block 1 comes back next
  kStopping = 10,     // StopPreview takes the device down; returned blocks are ignored
  kLastQueued = 11,   // the last block holding data is queued; the one before it comes back next
  kDrained = 12,      // no data is left; the block that comes back next is the last one
};

// A filter change on its way to the real-time thread: the caller's settings
// (not yet merged) and, per band, how often its history has been cleared so
// far, so that changes that come faster than blocks lose no clearing.
struct FilterChange {
  LiveSet settings;
  uint32_t clears[kBands] = {};
};

// Helpers that draw only when the caller gave a surface or window.
void Lamp(KvSurface* dc, int32_t state, const char* colour);
void Meter(KvSurface* dc, int32_t number, int32_t level);
void Enable(KvWindow* w, int32_t on);

extern std::atomic<void (*)(bool entering)> g_refill_observer;
extern std::atomic<RefillTimer> g_refill_timer;

// The buttons a playback enables and the surfaces it draws into, as Preview
// is handed them.
struct PreviewControls {
  KvWindow* play = nullptr;
  KvWindow* stop = nullptr;
  KvWindow* pause = nullptr;
  KvSurface* rightMeter = nullptr;
  KvSurface* leftMeter = nullptr;
  KvSurface* overLamp = nullptr;
  KvSurface* playLamp = nullptr;
  KvSurface* pauseLamp = nullptr;
  KvSurface* counter = nullptr;
};

// The filter a playback starts with or changes to: the coefficient set, the
// master gain in dB and each band's gain in dB (0: the band takes no part).
struct FilterSettings {
  eqcalc::CoefficientSet set;
  double masterGainDb = 0.0;
  int16_t gains[kBands] = {};
};

// The arguments of an exported Preview or ChangeFilter as one value.
inline FilterSettings FilterSettingsOf(const double* b0, const double* b1, const double* b2,
                                       const double* a1, const double* a2, double masterGainDb,
                                       const int16_t* gains) {
  FilterSettings f;
  f.set = CoefficientSetOf(b0, b1, b2, a1, a2);
  f.masterGainDb = masterGainDb;
  for (int i = 0; i < kBands; ++i) f.gains[i] = gains[i];
  return f;
}

class Engine {
 public:
  Engine() = default;
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int32_t Preview(const PreviewControls& controls, int32_t device, const char* path,
                  int32_t readBuffer, int32_t blockBytes, const FilterSettings& filter);
  int32_t Pause();
  void Stop();
  void ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter, int32_t code,
                    const FilterSettings& filter);
  void ChangeLevelMatch(double gainDb);
  void ChangeDisplayMode(int32_t mode, KvSurface* counter) {
    counter_mode_.store(mode);
    counter_dc_.store(counter);
  }
  int32_t FF();
  void SetSpectrumTap(int32_t source) { tap_.SetSource(source); }
  int32_t ReadSpectrumTap(int16_t* samples, int32_t frames, EqplayHeard* heard);
  LiveSet Snapshot();
  EngineStatus Status();

 private:
  struct Slot {
    audio::Block header;
    int32_t number = 0;  // the bookkeeping record the header points to
    int16_t* data = nullptr;
  };
  // A record of samples_: what one read of the file gave.
  struct ReadRecord {
    int32_t got;  // bytes read, or -1 for a failed read
    int32_t pad;
    // followed by block_bytes_ bytes of samples
  };
  // A record of meterCopies_: a filtered block and where it starts.
  struct MeterRecord {
    uint64_t start;  // frame of the device's axis where the block starts
    uint32_t bytes;
    uint32_t pad;
    // followed by block_bytes_ bytes of samples
  };
  // The display thread's own copies of the latest filtered blocks.
  struct HeardBlock {
    uint64_t start = 0;
    uint32_t bytes = 0;
    int16_t* data = nullptr;
  };
  static constexpr int kHeardBlocks = 4;
  static constexpr uint64_t kReadAheadMs = 1000;  // the least read ahead, in ms of sound

  Slot& BlockN(int n) { return blocks_[n - 1]; }
  uint32_t WholeFrames(uint32_t bytes) const { return bytes - bytes % frame_bytes_; }

  // Start-up (engine_start.cpp).
  int32_t OpenPreviewStream(int32_t device, const char* path, int32_t readBuffer);
  bool ObtainBuffers();
  int32_t Prime(int n, int32_t readError);
  bool ClaimTimer();
  void TakeDown(bool onReader);
  void ReleaseStream();
  void HandBackLiveSet();
  void DrawStopped();
  void EndOfPlay();
  void Shutdown();

  // The block pipeline (engine_pipeline.cpp).
  static void OnNotice(void* user, audio::Block* block);
  void BlockDone();
  void Refill(StreamState was);
  void TakeChange();
  bool Filter(int n, uint32_t bytes);
  StreamState QueueBlock(int n, uint32_t bytes);
  void CopyForMeters(int n, uint32_t bytes);
  void TapBlock(int n, uint32_t bytes, SpectrumTap::Source at);
  int32_t ReadBlock(void* into);
  void ReadAhead();
  void ReaderLoop();
  void StopReader();
  void WakeReader();
  void JoinReader() {
    if (reader_thread_.joinable()) reader_thread_.join();
  }

  // The display (engine_display.cpp).
  void DisplayLoop();
  void TakeMeterCopies();
  void MeterTick();
  void DrawCounter(uint32_t frames);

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

  // Stream: set up by Preview; then the blocks and the stream's counters are
  // the real-time thread's, the file the reader's.
  riff::Reader reader_;
  uint32_t block_bytes_ = 0;
  uint32_t remaining_ = 0;   // bytes of the data chunk not yet read
  uint16_t block_align_ = 0;
  uint16_t frame_bytes_ = 2;
  int16_t channels_ = 0;
  uint32_t sample_rate_ = 0;
  Slot blocks_[2];
  double* scratch_ = nullptr;
  uint64_t queued_frames_ = 0;  // frames queued so far, on the device's axis
  std::atomic<StreamState> stream_{StreamState::kIdle};
  std::atomic<bool> ended_{false};  // the last block came back: EndOfPlay is due
  std::atomic<int32_t> over_lit_{0};  // the overload lamp as the block filtered last sets it
  std::atomic<uint32_t> starved_{0};
  std::atomic<uint32_t> underruns_{0};

  RecordRing samples_;      // reader -> real-time thread
  bool reading_done_ = false;  // the reader's: the file has given all it will
  std::thread reader_thread_;
  std::atomic<bool> reader_quit_{false};
  int reader_wake_fd_ = -1;  // an eventfd, made at the first playback and kept
  // Set by the reader just before it sleeps, cleared by whoever wakes it, so
  // that the real-time thread writes to the eventfd only when it must.
  std::atomic<bool> reader_asleep_{false};
  std::atomic<kv::audio::PriorityKind> reader_priority_{kv::audio::PriorityKind::kUnknown};

  std::mutex device_mu_;
  audio::WaveOut wave_;

  // The live filter set and the changes on their way to it.
  std::mutex live_mu_;
  LiveSet live_;
  LiveSet handed_;           // under live_mu_: the settings handed over last
  LiveSet raw_;              // under live_mu_: the same as the caller gave them (shelves not merged)
  bool rt_owns_live_ = false;  // under live_mu_
  Mailbox<FilterChange> changes_;
  uint32_t clears_[kBands] = {};          // under live_mu_: the GUI's count
  uint32_t clears_applied_[kBands] = {};  // the live set's owner's count

  // Display timer.
  std::thread timer_;
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  bool timer_stop_ = false;
  std::atomic<bool> timer_running_{false};
  RecordRing meter_copies_;  // real-time thread -> display
  SpectrumTap tap_;          // real-time thread -> the window's analysis (ReadSpectrumTap)
  HeardBlock heard_[kHeardBlocks];  // the display's
  int heard_next_ = 0;
  int32_t lamp_drawn_ = 0;   // the display's: the overload lamp as drawn last

  // What the display showed last, for Status: written by the display tick
  // and the end of play, read together.
  struct View {
    uint32_t position = 0;
    int32_t levelFirst = 0, levelSecond = 0;
    uint32_t ticks = 0;
  };
  std::mutex view_mu_;
  View view_;
};

Engine& TheEngine();

}  // namespace eqplay
