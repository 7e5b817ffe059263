// Meters, counter and lamps drawn from a second thread into a shown widget
// while the GUI thread repaints it and makes meters (run under TSan).
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <thread>

#include "fittings/fittings.h"
#include "platform/surface/SurfaceWidget.h"
#include "platform/testing/QtTestApp.h"

namespace {

TEST(FittingsThreads, DrawingFromTheBlockThreadWhileTheWindowRepaints) {
  kvtest::TestApp();
  kv::SurfaceWidget meter, counter, lamp;
  meter.resize(17, 85);
  counter.resize(113, 33);
  lamp.resize(12, 7);
  for (QWidget* w : {static_cast<QWidget*>(&meter), static_cast<QWidget*>(&counter), static_cast<QWidget*>(&lamp)})
    w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&counter));
  MakeVu(1, 1, 15, 83, 28, "VER", "VUL", 0);
  for (int d = 0; d < 8; ++d) MakeDisplay(94 - 13 * d, 3, 9, 16, 1, d);
  std::atomic<bool> done{false};
  std::thread engine([&] {
    for (int i = 0; i < 200; ++i) {
      DrawVu(meter.surface(), 0, 0, i % 100);
      DrawDisplay(counter.surface(), 0, 7, i, "RED");
      Led(lamp.surface(), 0, 0, 7, 2, i % 2, "GREEN");
    }
    done = true;
  });
  int k = 0;
  while (!done) {
    MakeVu(1, 1, 15, 83, 28, "VER", "VUR", 1);  // the registry is shared
    counter.repaint();
    meter.repaint();
    QCoreApplication::processEvents();
    ++k;
  }
  engine.join();
  QCoreApplication::processEvents();
  const QImage shown = counter.grab().toImage();
  // The last value drawn, 199, in the rightmost digit's top segment (lit for 9).
  EXPECT_GT(QColor(shown.pixel(94 + 4, 3 + 1)).red(), 180);
  EXPECT_GE(k, 1);
}

}  // namespace
