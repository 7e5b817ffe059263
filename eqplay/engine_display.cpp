// The display thread: every 100 ms the meters, the counter and the lamps, and
// in between the overload lamp whenever the real-time thread has set it
// differently.
#include <chrono>
#include <cstring>

#include "eqplay/engine.h"
#include "fittings/fittings.h"

namespace eqplay {

void Engine::DisplayLoop() {
  using clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(100);
  // How often the lamp and the meters' copies are looked at between ticks.
  constexpr auto kLook = std::chrono::milliseconds(10);
  auto next = clock::now() + kTick;
  std::unique_lock lk(timer_mu_);
  for (;;) {
    timer_cv_.wait_until(lk, std::min(next, clock::now() + kLook), [this] { return timer_stop_; });
    if (timer_stop_) return;
    lk.unlock();
    TakeMeterCopies();
    const int32_t lit = over_lit_.load(std::memory_order_relaxed);
    if (lit != lamp_drawn_) {
      lamp_drawn_ = lit;
      Lamp(over_lamp_dc_, lit, "RED");
    }
    const auto now = clock::now();
    if (now >= next) {
      MeterTick();
      next += kTick;
      if (next < now) next = now + kTick;  // a late tick is not made up for
    }
    lk.lock();
  }
}

// Keeps the newest copies of the queued blocks.
void Engine::TakeMeterCopies() {
  while (auto* rec = static_cast<const MeterRecord*>(meter_copies_.Front())) {
    HeardBlock& h = heard_[heard_next_];
    h.start = rec->start;
    h.bytes = rec->bytes;
    std::memcpy(h.data, rec + 1, rec->bytes);
    meter_copies_.Pop();
    heard_next_ = (heard_next_ + 1) % kHeardBlocks;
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
  // The block being heard: the latest one that starts at or before P.
  const HeardBlock* playing = nullptr;
  for (const HeardBlock& h : heard_)
    if (h.bytes > 0 && h.start <= frames && (!playing || h.start > playing->start)) playing = &h;
  Levels lv{0, 0};
  if (playing) {
    const uint32_t offset = PlayingOffset(block_align_, p, block_bytes_);
    lv = MeasurePeaks(playing->data, block_bytes_, offset, sample_rate_, channels_);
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

}  // namespace eqplay
