// The main window's side of a preview, for the engine's tests: detached
// window handles and offscreen surfaces for the controls, the meters and
// digits made as the main window makes them, the virtual device and its
// capture, and pictures drawn by fittings itself to compare with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "eqplay/eqplay25.h"
#include "eqplay/eqplay_engine.h"
#include "eqplay/tests/reference.h"
#include "eqplay/tests/wav_fixture.h"
#include "fittings/fittings.h"
#include "platform/audio/waveout.h"
#include "platform/surface/kv_surface.h"

namespace eqtest {

using namespace std::chrono_literals;
using eqplay::Phase;

inline void MakeFittings() {
  static const bool made = [] {
    MakeVu(1, 1, 15, 83, 28, "VER", "VUL", 0);
    MakeVu(1, 1, 15, 83, 28, "VER", "VUR", 1);
    const int32_t left[8] = {94, 81, 68, 55, 42, 29, 16, 3};
    for (int32_t d = 0; d < 8; ++d) MakeDisplay(left[d], 3, 9, 16, 1, d);
    return true;
  }();
  (void)made;
}

// Sizes in pixels of the main window's boxes (twips / 15).
constexpr int32_t kMeterW = 17, kMeterH = 85, kCounterW = 113, kCounterH = 33, kLampW = 12,
                  kLampH = 7;

struct Panel {
  KvWindow* play = kv_window_create_detached();
  KvWindow* stop = kv_window_create_detached();
  KvWindow* pause = kv_window_create_detached();
  KvSurface* right = kv_surface_create(kMeterW, kMeterH);
  KvSurface* left = kv_surface_create(kMeterW, kMeterH);
  KvSurface* over = kv_surface_create(kLampW, kLampH);
  KvSurface* playLamp = kv_surface_create(kLampW, kLampH);
  KvSurface* pauseLamp = kv_surface_create(kLampW, kLampH);
  KvSurface* counter = kv_surface_create(kCounterW, kCounterH);

  Panel() {
    MakeFittings();
    kv_window_set_enabled(play, 1);
    kv_window_set_enabled(stop, 0);
    kv_window_set_enabled(pause, 0);
  }
  ~Panel() {
    for (KvWindow* w : {play, stop, pause}) kv_window_destroy(w);
    for (KvSurface* s : {right, left, over, playLamp, pauseLamp, counter}) kv_surface_destroy(s);
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
};

// Whether `s` shows what `draw` paints into a fresh surface of its size.
inline bool Shows(KvSurface* s, const std::function<void(KvSurface*)>& draw) {
  const int32_t w = kv_surface_width(s), h = kv_surface_height(s);
  KvSurface* ref = kv_surface_create(w, h);
  draw(ref);
  bool same = true;
  for (int32_t y = 0; y < h && same; ++y)
    for (int32_t x = 0; x < w && same; ++x) same = kv_surface_pixel(s, x, y) == kv_surface_pixel(ref, x, y);
  kv_surface_destroy(ref);
  return same;
}

// A lamp's state, from its centre pixel against fittings' own lit lamp.
inline bool LampLit(KvSurface* s, const char* colour) {
  KvSurface* ref = kv_surface_create(kLampW, kLampH);
  Led(ref, 0, 0, 7, 2, 1, colour);
  const bool lit = kv_surface_pixel(s, 3, 3) == kv_surface_pixel(ref, 3, 3);
  kv_surface_destroy(ref);
  return lit;
}

inline bool CounterShows(KvSurface* s, uint32_t frames, uint32_t rate, int32_t mode) {
  return Shows(s, [&](KvSurface* r) {
    const auto c = eqplay::CounterDigits(frames, rate, mode);
    for (int i = 0; i < c.count; ++i)
      DrawDisplay(r, c.calls[i].first, c.calls[i].last, c.calls[i].value, "RED");
  });
}

// The controls as a stopped playback leaves them.
inline void ExpectStoppedControls(const Panel& p) {
  EXPECT_EQ(kv_window_is_enabled(p.play), 1);
  EXPECT_EQ(kv_window_is_enabled(p.stop), 0);
  EXPECT_EQ(kv_window_is_enabled(p.pause), 0);
  EXPECT_FALSE(LampLit(p.playLamp, "GREEN"));
  EXPECT_FALSE(LampLit(p.pauseLamp, "RED"));
}

inline int32_t VirtualDevice() {
  const int32_t n = FindWaveOutNumDevs();
  kv::audio::DeviceInfo info;
  EXPECT_EQ(kv::audio::GetDevice(n - 1, &info), kv::audio::kOk);
  EXPECT_TRUE(info.isVirtual);
  return n - 1;
}

inline int32_t DeviceNamed(const char* alsaName) {
  const int32_t n = FindWaveOutNumDevs();
  for (int32_t i = 0; i < n; ++i) {
    kv::audio::DeviceInfo info;
    if (kv::audio::GetDevice(i, &info) == kv::audio::kOk && std::strcmp(info.alsaName, alsaName) == 0)
      return i;
  }
  ADD_FAILURE() << alsaName << " is not listed";
  return -1;
}

// The capture file of the virtual device for the next Open.
inline std::string CaptureTo(const std::string& name) {
  const std::string path = OwnPath(name);
  setenv(kv::audio::kVirtualCaptureEnv, path.c_str(), 1);
  return path;
}

// Bytes of one block, as the main window works them out from its latency.
inline int32_t BlockBytesFor(double latencyMs, int channels, uint32_t rate) {
  double b = std::nearbyint(latencyMs / 500.0 * channels * rate);
  auto bytes = static_cast<int32_t>(b);
  return bytes - bytes % (channels == 1 ? 2 : 4);
}

inline int32_t Play(Panel& p, int32_t device, const std::string& path, int32_t blockBytes,
                    const Settings& s, int32_t readBuffer = 0) {
  const CoefficientArrays k(s);
  return Preview(p.play, p.stop, p.pause, p.right, p.left, p.over, p.playLamp, p.pauseLamp,
                 p.counter, device, path.c_str(), readBuffer, blockBytes, k.b0, k.b1, k.b2, k.a1, k.a2,
                 s.masterDb, s.masterDb, s.gains);
}

inline void Change(Panel& p, int32_t code, const Settings& s) {
  const CoefficientArrays k(s);
  ChangeFilter(p.right, p.left, code, k.b0, k.b1, k.b2, k.a1, k.a2, s.masterDb, s.masterDb, s.gains);
}

inline Phase PhaseNow() { return static_cast<Phase>(eqplay::Status().phase); }

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline bool WaitEnded(std::chrono::milliseconds limit = 10s) {
  return WaitFor([] { return PhaseNow() == Phase::kEnded; }, limit);
}

}  // namespace eqtest
