#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "platform/surface/SurfaceWidget.h"
#include "platform/surface/kv_surface.h"
#include "platform/surface/surface_internal.h"
#include "platform/testing/QtTestApp.h"

namespace {

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kBlack = 0x000000;

struct Pixel {
  int x, y;
};

std::vector<Pixel> Walk(int x0, int y0, int x1, int y1, bool dotted) {
  std::vector<Pixel> out;
  kv::surface::WalkLine(x0, y0, x1, y1, dotted, [&](int32_t x, int32_t y) { out.push_back({x, y}); });
  return out;
}

TEST(WalkLine, CoversEveryStepButTheEndPoint) {
  struct Case {
    int x0, y0, x1, y1;
    size_t count;
  };
  for (const Case& c : {Case{0, 0, 5, 0, 5}, Case{0, 0, 0, -4, 4}, Case{2, 2, 7, 5, 5}, Case{0, 0, 3, 9, 9},
                        Case{4, 4, 4, 4, 0}, Case{5, 1, -5, -2, 10}}) {
    const auto px = Walk(c.x0, c.y0, c.x1, c.y1, false);
    ASSERT_EQ(px.size(), c.count) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    if (px.empty()) continue;
    EXPECT_EQ(px.front().x, c.x0);
    EXPECT_EQ(px.front().y, c.y0);
    // Eight-connected, and one step short of the end.
    for (size_t i = 1; i < px.size(); ++i) {
      EXPECT_LE(std::abs(px[i].x - px[i - 1].x), 1);
      EXPECT_LE(std::abs(px[i].y - px[i - 1].y), 1);
    }
    EXPECT_LE(std::abs(px.back().x - c.x1), 1);
    EXPECT_LE(std::abs(px.back().y - c.y1), 1);
    EXPECT_FALSE(px.back().x == c.x1 && px.back().y == c.y1);
  }
}

TEST(WalkLine, DottedPaintsEveryOtherPixel) {
  const auto px = Walk(0, 3, 9, 3, true);
  ASSERT_EQ(px.size(), 5u);
  for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(px[i].x, static_cast<int>(2 * i));
}

class Surface : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::TestApp(); }
};

TEST_F(Surface, SelectGivesBackWhatItReplacedAndStockObjectsSurviveDelete) {
  KvSurface* s = kv_surface_create(10, 10);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kRed);
  KvGdiObject* brush = kv_create_brush(kBlue);
  KvGdiObject* old_pen = kv_select_object(s, pen);
  KvGdiObject* old_brush = kv_select_object(s, brush);
  ASSERT_NE(old_pen, nullptr);
  ASSERT_NE(old_brush, nullptr);
  EXPECT_NE(old_pen, old_brush);
  EXPECT_EQ(kv_select_object(s, old_pen), pen);
  EXPECT_EQ(kv_select_object(s, old_brush), brush);
  kv_delete_object(pen);
  kv_delete_object(brush);
  // The surface's own objects are not freed by a delete (ASan would see it).
  kv_delete_object(old_pen);
  EXPECT_EQ(kv_select_object(s, old_pen), old_pen);
  kv_surface_destroy(s);
}

TEST_F(Surface, PolygonFillsWithBrushAndOutlinesWithPen) {
  KvSurface* s = kv_surface_create(12, 12);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kRed);
  KvGdiObject* brush = kv_create_brush(kBlue);
  KvGdiObject* old_pen = kv_select_object(s, pen);
  KvGdiObject* old_brush = kv_select_object(s, brush);
  const int32_t square[] = {2, 2, 8, 2, 8, 8, 2, 8};
  kv_polygon(s, square, 4);
  for (int i = 2; i <= 8; ++i) {
    EXPECT_EQ(kv_surface_pixel(s, i, 2), kRed) << i;
    EXPECT_EQ(kv_surface_pixel(s, i, 8), kRed) << i;
    EXPECT_EQ(kv_surface_pixel(s, 2, i), kRed) << i;
    EXPECT_EQ(kv_surface_pixel(s, 8, i), kRed) << i;
  }
  for (int y = 3; y <= 7; ++y)
    for (int x = 3; x <= 7; ++x) EXPECT_EQ(kv_surface_pixel(s, x, y), kBlue) << x << "," << y;
  EXPECT_EQ(kv_surface_pixel(s, 1, 5), kBlack);
  EXPECT_EQ(kv_surface_pixel(s, 9, 5), kBlack);
  EXPECT_EQ(kv_surface_pixel(s, 5, 9), kBlack);
  EXPECT_EQ(kv_surface_pixel(s, -1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(kv_surface_pixel(s, 12, 0), 0xFFFFFFFFu);
  kv_select_object(s, old_pen);
  kv_select_object(s, old_brush);
  kv_delete_object(pen);
  kv_delete_object(brush);
  kv_surface_destroy(s);
}

// What a polygon, a line or a rectangle must look like, painted here with
// QPainter alone: the fill through the pixel centres (odd-even), then the
// pen's dabs along each edge's walk as rectangles. The surface paints most of
// this without QPainter; every device pixel must come out the same.
class QtReference {
 public:
  QtReference(int width, int height, double ratio)
      : image_(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)),
               QImage::Format_RGB32) {
    image_.fill(QColor(0, 0, 0));
    image_.setDevicePixelRatio(ratio);
  }
  void Fill(const std::vector<int32_t>& xy, uint32_t colour) {
    QPolygonF poly;
    for (size_t i = 0; i + 1 < xy.size(); i += 2) poly << QPointF(xy[i] + 0.5, xy[i + 1] + 0.5);
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(colour));
    p.drawPolygon(poly, Qt::OddEvenFill);
  }
  void Outline(const std::vector<int32_t>& xy, bool dotted, int width, uint32_t colour, bool closed) {
    const int n = static_cast<int>(xy.size() / 2);
    for (int i = 0; i < (closed ? n : n - 1); ++i) {
      const int j = (i + 1) % n;
      kv::surface::WalkLine(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1], dotted,
                            [&](int32_t x, int32_t y) { Dab(x, y, width, colour); });
    }
  }
  void Dab(int x, int y, int width, uint32_t colour) {
    const int half = (width - 1) / 2;
    const QRect logical(0, 0, static_cast<int>(image_.width() / image_.devicePixelRatio()) + 1,
                        static_cast<int>(image_.height() / image_.devicePixelRatio()) + 1);
    if (!logical.intersects(QRect(x - half, y - half, width, width))) return;
    QPainter p(&image_);
    p.fillRect(QRect(x - half, y - half, width, width), QColor::fromRgb(colour));
  }
  // Device pixels where the surface's picture differs.
  int Differences(KvSurface* s) const {
    const QImage& got = s->image;
    if (got.size() != image_.size()) return -1;
    int differ = 0;
    for (int y = 0; y < got.height(); ++y)
      for (int x = 0; x < got.width(); ++x)
        differ += (got.pixel(x, y) & 0xFFFFFF) != (image_.pixel(x, y) & 0xFFFFFF);
    return differ;
  }
  QImage& Image() { return image_; }

 private:
  QImage image_;
};

// Random polygons, small and far off the picture, crossing themselves, with
// level and upright stretches like a response curve's, and the curve's own
// shape: a walk over the columns closed down to the bottom row. Pens solid
// of each width and dotted; whole and fractional device pixel ratios.
TEST_F(Surface, PolygonsEqualQPaintersFillAndThePensWalk) {
  std::mt19937 rng(20261220);
  constexpr int kW = 41, kH = 29;
  struct Pen {
    int32_t style, width;
  };
  const Pen pens[] = {{KV_PEN_SOLID, 1}, {KV_PEN_SOLID, 2}, {KV_PEN_SOLID, 3}, {KV_PEN_DOT, 1}};
  int polygons = 0;
  for (double ratio : {1.0, 2.0, 1.5}) {
    for (const Pen& pen_kind : pens) {
      for (int trial = 0; trial < 60; ++trial) {
        std::vector<int32_t> xy;
        const int shape = trial % 4;
        if (shape == 3) {
          // A curve over the columns, closed along the bottom row.
          std::uniform_int_distribution<int> row(-8, kH + 8);
          for (int x = 0; x < kW; ++x) {
            xy.push_back(x);
            xy.push_back(x > 0 && rng() % 3 == 0 ? xy[xy.size() - 2] : row(rng));
          }
          xy.insert(xy.end(), {kW - 1, kH - 1, 0, kH - 1});
        } else {
          const int spread = shape == 2 ? 3000 : 12;
          std::uniform_int_distribution<int> x(-spread, kW + spread), y(-spread, kH + spread);
          std::uniform_int_distribution<int> count(3, 14);
          const int n = count(rng);
          for (int k = 0; k < n; ++k) {
            if (k > 0 && rng() % 4 == 0) {  // a level or an upright edge
              const bool level = rng() % 2 == 0;
              xy.push_back(level ? x(rng) : xy[xy.size() - 2]);
              xy.push_back(level ? xy[xy.size() - 2] : y(rng));
            } else {
              xy.push_back(x(rng));
              xy.push_back(y(rng));
            }
          }
        }
        SCOPED_TRACE(testing::Message() << "ratio " << ratio << " pen " << pen_kind.style << "/" << pen_kind.width
                                        << " trial " << trial);
        KvSurface* s = kv_surface_create_scaled(kW, kH, ratio);
        KvGdiObject* pen = kv_create_pen(pen_kind.style, pen_kind.width, kRed);
        KvGdiObject* brush = kv_create_brush(kBlue);
        KvGdiObject* old_pen = kv_select_object(s, pen);
        KvGdiObject* old_brush = kv_select_object(s, brush);
        kv_polygon(s, xy.data(), static_cast<int32_t>(xy.size() / 2));
        QtReference want(kW, kH, ratio);
        want.Fill(xy, kBlue);
        want.Outline(xy, pen_kind.style == KV_PEN_DOT, pen_kind.width, kRed, true);
        ASSERT_EQ(want.Differences(s), 0);
        kv_select_object(s, old_pen);
        kv_select_object(s, old_brush);
        kv_delete_object(pen);
        kv_delete_object(brush);
        kv_surface_destroy(s);
        ++polygons;
      }
    }
  }
  EXPECT_EQ(polygons, 3 * 4 * 60);
}

// Whether the centre of pixel (x, y) lies on the polygon's outline (exactly,
// in integers): there the direct fill may go either way, as the pen's walk
// paints it afterwards.
bool OnOutline(const std::vector<int32_t>& xy, int64_t x, int64_t y) {
  const size_t n = xy.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const int64_t ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * j], by = xy[2 * j + 1];
    const bool within = std::min(ax, bx) <= x && x <= std::max(ax, bx) && std::min(ay, by) <= y && y <= std::max(ay, by);
    if (within && (bx - ax) * (y - ay) == (by - ay) * (x - ax)) return true;
  }
  return false;
}

// Whether the point (x, y) lies inside the polygon by the odd-even rule, in
// exact integers: the edges crossing the row (half-open in y) right of x.
bool InsideOddEven(const std::vector<int32_t>& xy, int64_t x, int64_t y) {
  const size_t n = xy.size() / 2;
  bool inside = false;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    int64_t ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * j], by = xy[2 * j + 1];
    if (ay == by) continue;
    if (ay > by) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    if (y < ay || y >= by) continue;
    // The crossing lies right of x: ax + (y - ay)(bx - ax)/(by - ay) > x.
    if ((ax - x) * (by - ay) + (y - ay) * (bx - ax) > 0) inside = !inside;
  }
  return inside;
}

// The direct fill with vertices far off the picture, up to the edge of its
// range (2^24): thin slivers and wide wedges across the picture, each equal
// to the odd-even rule worked out exactly at every centre off the outline
// (QPainter's own fill agrees near the picture, see above, but not with
// vertices millions of pixels off). Past the range (2^25) it declines and
// draws nothing, so kv_polygon fills with QPainter.
TEST_F(Surface, TheDirectFillIsExactUpToItsRangeAndDeclinesPastIt) {
  constexpr int kW = 41, kH = 29;
  constexpr int32_t kRange = 1 << 24;
  std::mt19937 rng(2025);
  int filled = 0;
  for (const int32_t far : {kRange / 8 + 3, kRange - 1, kRange, -kRange, kRange + 1, 1 << 25, -(1 << 25)}) {
    const bool inRange = far >= -kRange && far <= kRange;
    for (int trial = 0; trial < 40; ++trial) {
      std::uniform_int_distribution<int> near(-4, kW + 4), side(0, 3);
      std::vector<int32_t> xy;
      // One or two vertices far off on some side, the rest about the picture.
      for (int k = 0; k < 1 + trial % 2; ++k) {
        const int where = side(rng);
        const int32_t along = near(rng);
        xy.push_back(where == 0 ? far : where == 1 ? -std::abs(far) : along);
        xy.push_back(where == 2 ? far : where == 3 ? -std::abs(far) : along * kH / kW);
      }
      for (int k = 0; k < 2 + trial % 3; ++k) {
        xy.push_back(near(rng));
        xy.push_back(near(rng) * kH / kW);
      }
      SCOPED_TRACE(testing::Message() << "far " << far << " trial " << trial);
      KvSurface* s = kv_surface_create(kW, kH);
      s->image.fill(0);
      const bool took = kv::surface::FillPolygonDirect(*s, xy.data(), static_cast<int32_t>(xy.size() / 2), kBlue);
      ASSERT_EQ(took, inRange);
      filled += took ? 1 : 0;
      int differ = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (!OnOutline(xy, x, y))
            differ += (s->image.pixel(x, y) & 0xFFFFFF) != (took && InsideOddEven(xy, x, y) ? kBlue : 0u);
      EXPECT_EQ(differ, 0);
      kv_surface_destroy(s);
    }
  }
  EXPECT_EQ(filled, 4 * 40);
}

// Lines and rectangles with each pen on whole ratios: the pixels the pen's
// dabs cover, as QPainter fills them. (At a fractional ratio a level line is
// one rectangle whose edges QPainter rounds once, not dab by dab.)
TEST_F(Surface, LinesAndRectanglesEqualQPaintersRectangles) {
  std::mt19937 rng(7);
  constexpr int kW = 23, kH = 17;
  std::uniform_int_distribution<int> x(-6, kW + 6), y(-6, kH + 6);
  for (double ratio : {1.0, 2.0, 3.0}) {
    for (int width : {1, 2, 4}) {
      for (bool dotted : {false, true}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio << " width " << width << " dotted " << dotted);
        KvSurface* s = kv_surface_create_scaled(kW, kH, ratio);
        KvGdiObject* pen = kv_create_pen(dotted ? KV_PEN_DOT : KV_PEN_SOLID, width, kRed);
        KvGdiObject* old_pen = kv_select_object(s, pen);
        QtReference want(kW, kH, ratio);
        std::vector<int32_t> path = {x(rng), y(rng)};
        kv_move_to(s, path[0], path[1]);
        for (int k = 0; k < 12; ++k) {
          // Level, upright and slanting lines, one after the other.
          const int32_t nx = k % 3 == 1 ? path[path.size() - 2] : x(rng);
          const int32_t ny = k % 3 == 0 ? path[path.size() - 1] : y(rng);
          kv_line_to(s, nx, ny);
          path.insert(path.end(), {nx, ny});
        }
        want.Outline(path, dotted, width, kRed, false);
        // A rectangle with the white stock brush inside.
        kv_select_object(s, old_pen);
        kv_rectangle(s, 3, 2, 15, 11);
        {
          QPainter p(&want.Image());
          p.fillRect(QRect(3, 2, 12, 9), QColor(255, 255, 255));
        }
        want.Outline({3, 2, 14, 2, 14, 10, 3, 10}, false, 1, kBlack, true);
        EXPECT_EQ(want.Differences(s), 0);
        kv_delete_object(pen);
        kv_surface_destroy(s);
      }
    }
  }
}

// Lines from far off the picture, on a dense surface: only their pixels on
// the picture are painted (UBSan sees any overflow of the device scaling).
TEST_F(Surface, LinesFromFarOffThePictureOnADenseSurface) {
  KvSurface* s = kv_surface_create_scaled(8, 6, 2.0);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kRed);
  KvGdiObject* old = kv_select_object(s, pen);
  kv_move_to(s, -2000000000, 2);
  kv_line_to(s, 5, 2);  // columns 0..4 of row 2
  kv_move_to(s, 6, -2000000000);
  kv_line_to(s, 6, 3);  // rows 0..2 of column 6
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool on = (y == 2 && x <= 4) || (x == 6 && y <= 2);
      EXPECT_EQ(kv_surface_pixel(s, x, y), on ? kRed : kBlack) << x << "," << y;
    }
  kv_select_object(s, old);
  kv_delete_object(pen);
  kv_surface_destroy(s);
}

TEST_F(Surface, AnObjectDeletedWhileSelectedIsNeverReadAgain) {
  // The usual restore pattern, with the caller's own pen deleted before the
  // pen that replaced it is taken out again: the pointer handed back must be
  // safe to select (ASan sees any read of the freed pen) and restore its colour.
  KvSurface* s = kv_surface_create(8, 4);
  KvGdiObject* red = kv_create_pen(KV_PEN_SOLID, 1, kRed);
  KvGdiObject* first = kv_select_object(s, red);
  KvGdiObject* blue = kv_create_pen(KV_PEN_SOLID, 1, kBlue);  // made first: it cannot reuse red's memory
  kv_delete_object(red);
  KvGdiObject* handedBack = kv_select_object(s, blue);
  ASSERT_NE(handedBack, nullptr);
  EXPECT_NE(handedBack, red);
  EXPECT_EQ(kv_select_object(s, handedBack), blue);
  kv_move_to(s, 0, 1);
  kv_line_to(s, 8, 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(kv_surface_pixel(s, x, 1), kRed) << x;
  // Selecting the deleted pen itself changes nothing.
  EXPECT_EQ(kv_select_object(s, red), nullptr);
  kv_delete_object(handedBack);  // a stand-in of the surface's: not freed
  kv_select_object(s, first);
  kv_delete_object(blue);
  kv_delete_object(blue);  // a second delete is harmless
  kv_surface_destroy(s);
}

TEST_F(Surface, LinesExcludeTheirEndAndDottedPensSkip) {
  KvSurface* s = kv_surface_create(20, 6);
  KvGdiObject* dot = kv_create_pen(KV_PEN_DOT, 1, 0x007F00);
  KvGdiObject* old = kv_select_object(s, dot);
  kv_move_to(s, 0, 1);
  kv_line_to(s, 20, 1);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(kv_surface_pixel(s, x, 1), x % 2 == 0 ? 0x007F00u : kBlack) << x;
  KvGdiObject* solid = kv_create_pen(KV_PEN_SOLID, 1, kRed);
  kv_select_object(s, solid);
  kv_move_to(s, 3, 4);
  kv_line_to(s, 9, 4);  // also leaves the current position at the end
  kv_line_to(s, 9, 0);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(kv_surface_pixel(s, x, 4), x >= 3 && x <= 9 ? kRed : kBlack) << x;
  EXPECT_EQ(kv_surface_pixel(s, 9, 1), kRed);
  EXPECT_EQ(kv_surface_pixel(s, 9, 0), kBlack);
  kv_select_object(s, old);
  kv_delete_object(dot);
  kv_delete_object(solid);
  kv_surface_destroy(s);
}

TEST_F(Surface, RectanglesCoverLeftToRightMinusOne) {
  KvSurface* s = kv_surface_create(10, 10);
  kv_fill_rect(s, 1, 1, 4, 3, kRed);
  EXPECT_EQ(kv_surface_pixel(s, 1, 1), kRed);
  EXPECT_EQ(kv_surface_pixel(s, 3, 2), kRed);
  EXPECT_EQ(kv_surface_pixel(s, 4, 2), kBlack);
  EXPECT_EQ(kv_surface_pixel(s, 3, 3), kBlack);
  // Default objects: black pen, white brush.
  kv_rectangle(s, 5, 5, 9, 9);
  EXPECT_EQ(kv_surface_pixel(s, 5, 5), kBlack);
  EXPECT_EQ(kv_surface_pixel(s, 8, 8), kBlack);
  EXPECT_EQ(kv_surface_pixel(s, 6, 6), 0xFFFFFFu);
  EXPECT_EQ(kv_surface_pixel(s, 7, 7), 0xFFFFFFu);
  EXPECT_EQ(kv_surface_pixel(s, 9, 9), kBlack);
  kv_surface_destroy(s);
}

TEST_F(Surface, ScaledSurfaceKeepsLogicalCoordinatesAndWholePixels) {
  KvSurface* s = kv_surface_create_scaled(10, 10, 2.0);
  EXPECT_EQ(kv_surface_width(s), 10);
  EXPECT_DOUBLE_EQ(kv_surface_device_pixel_ratio(s), 2.0);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kRed);
  KvGdiObject* old = kv_select_object(s, pen);
  kv_move_to(s, 0, 3);
  kv_line_to(s, 10, 3);
  kv_select_object(s, old);
  kv_delete_object(pen);
  const std::string path = kvtest::TestOutputPath("surface_scaled_line.png").toStdString();
  ASSERT_EQ(kv_surface_save_png(s, path.c_str()), 0);
  QImage img(QString::fromStdString(path));
  ASSERT_EQ(img.width(), 20);
  // Logical row 3 is device rows 6 and 7, both fully red: a crisp line.
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(img.pixel(x, 5) & 0xFFFFFF, kBlack);
    EXPECT_EQ(img.pixel(x, 6) & 0xFFFFFF, kRed);
    EXPECT_EQ(img.pixel(x, 7) & 0xFFFFFF, kRed);
    EXPECT_EQ(img.pixel(x, 8) & 0xFFFFFF, kBlack);
  }
  EXPECT_NE(kv_surface_save_png(s, "/nonexistent-folder/x.png"), 0);
  kv_surface_destroy(s);
}

TEST_F(Surface, ResizeKeepsThePictureAtTheTopLeft) {
  for (double ratio : {1.0, 2.0}) {
    KvSurface* s = kv::surface::Create(4, 4, ratio, kBlack);
    kv_fill_rect(s, 0, 0, 4, 4, kRed);
    {
      std::lock_guard lock(s->mutex);
      kv::surface::ResizeLocked(s, 6, 5, ratio, kBlue);
    }
    EXPECT_EQ(kv_surface_width(s), 6);
    EXPECT_EQ(kv_surface_height(s), 5);
    EXPECT_EQ(kv_surface_pixel(s, 0, 0), kRed) << ratio;
    EXPECT_EQ(kv_surface_pixel(s, 3, 3), kRed) << ratio;
    EXPECT_EQ(kv_surface_pixel(s, 4, 3), kBlue) << ratio;
    EXPECT_EQ(kv_surface_pixel(s, 2, 4), kBlue) << ratio;
    kv_surface_destroy(s);
  }
}

TEST_F(Surface, WidgetAsksForPaintOnShowAndResizeAndShowsFlushedDrawing) {
  kv::SurfaceWidget w;
  w.resize(40, 30);
  QSignalSpy spy(&w, &kv::SurfaceWidget::paintRequested);
  QObject::connect(&w, &kv::SurfaceWidget::paintRequested,
                   [&] { kv_fill_rect(w.surface(), 0, 0, 40, 30, kBlue); });
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(20);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(kv_surface_width(w.surface()), 40);
  EXPECT_EQ(w.grab().toImage().pixel(10, 10) & 0xFFFFFF, kBlue);

  // Drawing from another thread shows after a flush, without a paint notice.
  std::thread t([&] {
    kv_fill_rect(w.surface(), 0, 0, 20, 30, kRed);
    kv_surface_flush(w.surface());
  });
  t.join();
  QTest::qWait(20);
  EXPECT_EQ(spy.count(), 1);
  const QImage shown = w.grab().toImage();
  EXPECT_EQ(shown.pixel(5, 5) & 0xFFFFFF, kRed);
  EXPECT_EQ(shown.pixel(30, 5) & 0xFFFFFF, kBlue);

  w.resize(60, 30);
  QTest::qWait(20);
  w.grab();
  EXPECT_EQ(kv_surface_width(w.surface()), 60);
  EXPECT_GE(spy.count(), 2);
  w.requestPaint();
  const int before = spy.count();
  w.grab();
  EXPECT_EQ(spy.count(), before + 1);
}

TEST_F(Surface, WindowHandleSetsEnabledStateFromAnyThread) {
  QWidget button;
  KvWindow* h = kv::WindowHandleFor(&button);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kv::WindowHandleFor(&button), h);
  EXPECT_EQ(kv_window_is_enabled(h), 1);
  std::thread t([&] { kv_window_set_enabled(h, 0); });
  t.join();
  EXPECT_EQ(kv_window_is_enabled(h), 0);  // at once
  EXPECT_TRUE(button.isEnabled());        // the widget follows on the GUI thread
  QCoreApplication::processEvents();
  EXPECT_FALSE(button.isEnabled());
  button.setEnabled(true);  // a change made directly on the GUI thread
  EXPECT_EQ(kv_window_is_enabled(h), 1);
  // Two quick changes: the widget ends in the last state.
  kv_window_set_enabled(h, 0);
  kv_window_set_enabled(h, 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(button.isEnabled());
  kv_window_destroy(h);  // owned by the widget: no effect
  EXPECT_EQ(kv_window_is_enabled(h), 1);

  KvWindow* detached = kv_window_create_detached();
  EXPECT_EQ(kv_window_is_enabled(detached), 1);
  kv_window_set_enabled(detached, 0);
  EXPECT_EQ(kv_window_is_enabled(detached), 0);
  kv_window_destroy(detached);
}

}  // namespace
