// graph drawing on several threads at once (each into its own surface): the
// sweep's shared cache is taken by one of them, the others sweep directly,
// and every picture equals the one drawn alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqplot/eqplot20.h"
#include "platform/surface/kv_surface.h"
#include "platform/surface/tests/qt_app.h"

namespace {

// Draws filter-response pictures on four threads at once and compares each, pixel by pixel, with
// the same picture drawn alone. Bands prepares the inputs: five gains and frequencies, turned by
// the CalcoloCoef calls into the coefficient arrays that Draw hands to graph. The reference
// pictures are finished before the first thread starts, so nothing overlaps them.
struct Bands {
  int32_t freq[5] = {120, 1000, 6000, 8000, 200};
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  int16_t gain[5] = {6, -9, 4, 3, -5};
  explicit Bands(int shift) {
    // Runs before the coefficients are computed, since they depend on it: shifts 0 to 3 give -9,
    // -8, -7 and -6, so a picture landing in the wrong thread's result would show.
    gain[1] = static_cast<int16_t>(-9 + shift);
    CalcoloCoefMd(1, 120, 44100, gain[0], 80, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
    CalcoloCoefMd(0, 1000, 44100, gain[1], 400, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
    CalcoloCoefMd(1, 6000, 44100, gain[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
    CalcoloCoefHs(8000, 44100, gain[3], &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
    CalcoloCoefLs(200, 44100, gain[4], &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);
  }
};

std::vector<uint32_t> Draw(const Bands& b, int16_t mode, int times) {
  KvSurface* s = kv_surface_create(311, 198);
  // The threads ask for 20 passes to make their drawings overlap; only the last picture is read
  // back.
  for (int i = 0; i < times; ++i)
    graph(s, 311, 198, 44100, b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, mode);
  std::vector<uint32_t> px;
  for (int y = 0; y < 198; ++y)
    for (int x = 0; x < 311; ++x) px.push_back(kv_surface_pixel(s, x, y));
  kv_surface_destroy(s);
  return px;
}

TEST(GraphThreads, ConcurrentDrawingsEqualDrawingsAlone) {
  TestApp();
  constexpr int kThreads = 4;
  // Sized beforehand, so a thread assigns only its own element and the vector never grows
  // meanwhile.
  std::vector<std::vector<uint32_t>> alone, together(kThreads);
  std::vector<Bands> bands;
  for (int t = 0; t < kThreads; ++t) bands.emplace_back(t);
  for (int t = 0; t < kThreads; ++t) alone.push_back(Draw(bands[static_cast<size_t>(t)], t % 2 ? 1 : 0, 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { together[static_cast<size_t>(t)] = Draw(bands[static_cast<size_t>(t)], t % 2 ? 1 : 0, 20); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[static_cast<size_t>(t)], alone[static_cast<size_t>(t)]) << t;
}

}  // namespace
