// Without a GUI application there is no screen to ask: true colour is reported,
// and graph still draws into an off-screen surface.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "eqplot/eqplot20.h"
#include "platform/surface/kv_surface.h"

namespace {

TEST(EqplotWithoutGui, ColourDepthAndDrawing) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(GetColNum(), 32);
  KvSurface* s = kv_surface_create(100, 50);
  const int32_t f[5] = {1000, 1000, 1000, 1000, 1000};
  const double one[5] = {1, 1, 1, 1, 1}, zero[5] = {};
  const int16_t gains[5] = {};
  EXPECT_EQ(graph(s, 100, 50, 44100, f, one, zero, zero, zero, zero, gains, 1), 0);
  EXPECT_EQ(kv_surface_pixel(s, 1, 0), 0u);            // black above 0 dB
  EXPECT_EQ(kv_surface_pixel(s, 1, 40), 0xFFFFFFu);    // the surface's own white brush below
  kv_surface_destroy(s);
}

}  // namespace
