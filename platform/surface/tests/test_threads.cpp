// Drawing from a second thread while the GUI thread repaints (run under TSan).
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <thread>

#include "platform/surface/SurfaceWidget.h"
#include "platform/surface/kv_surface.h"
#include "platform/testing/QtTestApp.h"

namespace {

TEST(SurfaceThreads, DrawingWhileTheWidgetRepaints) {
  kvtest::TestApp();
  kv::SurfaceWidget w;
  w.resize(64, 32);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Taken on the GUI thread before the drawer starts, since the first call for a widget creates a
  // child QObject and installs an event filter.
  KvWindow* h = kv::WindowHandleFor(&w);
  std::atomic<bool> done{false};
  std::thread drawer([&] {
    KvSurface* s = w.surface();
    KvGdiObject* pen = kv_create_pen(KV_PEN_DOT, 1, 0x00FF00);
    KvGdiObject* brush = kv_create_brush(0xFF0000);
    for (int i = 0; i < 300; ++i) {
      KvGdiObject* old_pen = kv_select_object(s, pen);
      KvGdiObject* old_brush = kv_select_object(s, brush);
      const int32_t tri[] = {i % 64, 0, 63, 31, 0, 31};
      kv_polygon(s, tri, 3);
      kv_move_to(s, 0, i % 32);
      kv_line_to(s, 64, i % 32);
      // Both old objects go back in on every pass, so neither pen nor brush is still selected when
      // they are deleted after the loop.
      kv_select_object(s, old_pen);
      kv_select_object(s, old_brush);
      // The colour is the pass number, so the last pass leaves 299 in the corner.
      kv_fill_rect(s, 0, 0, 4, 4, static_cast<uint32_t>(i));
      kv_surface_flush(s);
      // Ends enabled, as 299 % 2 is 1.
      kv_window_set_enabled(h, i % 2);
    }
    kv_delete_object(pen);
    kv_delete_object(brush);
    done = true;
  });
  while (!done) {
    w.repaint();
    (void)w.grab();
    QCoreApplication::processEvents();
  }
  drawer.join();
  // Applies a change queued after the loop's last processEvents().
  QCoreApplication::processEvents();
  EXPECT_EQ(kv_window_is_enabled(h), 1);
  EXPECT_TRUE(w.isEnabled());
  EXPECT_EQ(w.grab().toImage().pixel(1, 1) & 0xFFFFFF, 299u);
}

}  // namespace
