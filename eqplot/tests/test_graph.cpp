#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "eqplot/eqplot20.h"
#include "eqplot/eqplot_internal.h"
#include "platform/surface/SurfaceWidget.h"
#include "platform/surface/kv_surface.h"
#include "platform/surface/tests/qt_app.h"

namespace {

constexpr uint32_t kCurve = 0xFF0000;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kGrey = 0x7F7F7F;
constexpr uint32_t kGreen = 0x007F00;
constexpr int kW = 311;
constexpr int kH = 198;

// Five bands, all idle, that a test fills in.
struct BandSet {
  int32_t freq[5] = {1000, 1000, 1000, 1000, 1000};
  double b0[5] = {1, 1, 1, 1, 1}, b1[5] = {}, b2[5] = {}, a1[5] = {}, a2[5] = {};
  int16_t gain[5] = {};

  // An independent peaking section (the common audio-cookbook design): its
  // gain at the centre frequency is exactly gain_db.
  void Peak(int band, double f, double gain_db, double q, double rate) {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    b0[band] = (1.0 + alpha * a) / a0;
    b1[band] = -2.0 * std::cos(w0) / a0;
    b2[band] = (1.0 - alpha * a) / a0;
    a1[band] = -2.0 * std::cos(w0) / a0;
    a2[band] = (1.0 - alpha / a) / a0;
    freq[band] = static_cast<int32_t>(f);
    gain[band] = static_cast<int16_t>(gain_db);
  }
  kv::eqplot::Bands View() const { return {freq, b0, b1, b2, a1, a2, gain}; }
};

class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    s_ = kv_surface_create(kW, kH);
    pen_ = kv_create_pen(KV_PEN_SOLID, 1, kCurve);
    brush_ = kv_create_brush(kCurve);
    old_pen_ = kv_select_object(s_, pen_);
    old_brush_ = kv_select_object(s_, brush_);
  }
  void TearDown() override {
    // graph leaves the surface's own objects selected: ours come back.
    EXPECT_EQ(kv_select_object(s_, old_pen_), pen_);
    EXPECT_EQ(kv_select_object(s_, old_brush_), brush_);
    kv_delete_object(pen_);
    kv_delete_object(brush_);
    kv_surface_destroy(s_);
  }
  void Draw(const BandSet& b, int width, int height, int32_t rate, bool log_scale) {
    graph(s_, static_cast<int16_t>(width), static_cast<int16_t>(height), rate, b.freq, b.b0, b.b1, b.b2, b.a1,
          b.a2, b.gain, log_scale ? 1 : 0);
  }
  void Save(const std::string& name) {
    ASSERT_EQ(kv_surface_save_png(s_, TestOutputPath(name).c_str()), 0);
  }
  static bool GridRow(int y, int height) {
    return y == height / 2 || y == 21 * height / 48 || y == 27 * height / 48 || y == 12 * height / 48 ||
           y == 36 * height / 48;
  }
  static bool GridColumn(int x, int width) {
    for (int k = 1; k <= 10; ++k)
      if (x == k * width / 11) return true;
    return false;
  }
  // Every column not on the grid: black above the curve, curve colour below
  // it (grid rows aside). The curve's own pixels in a column reach from its
  // row towards its neighbours' rows where it is steep.
  static void ExpectColumns(KvSurface* s, const std::vector<double>& values, int width, int height,
                            bool skip_grid) {
    auto row = [&](int x) { return kv::eqplot::RowOf(values[static_cast<size_t>(x)], height); };
    for (int x = 0; x < width; ++x) {
      if (skip_grid && GridColumn(x, width)) continue;
      const int lo = std::min({row(std::max(x - 1, 0)), row(x), row(std::min(x + 1, width - 1))});
      const int hi = std::max({row(std::max(x - 1, 0)), row(x), row(std::min(x + 1, width - 1))});
      for (int y = 0; y < height; ++y) {
        if ((skip_grid && GridRow(y, height)) || (y >= lo && y <= hi)) continue;
        ASSERT_EQ(kv_surface_pixel(s, x, y), y < lo ? kBlack : kCurve) << "column " << x << " row " << y;
      }
    }
  }
  void ExpectCurveColumns(const std::vector<double>& values, int width, int height) {
    ExpectColumns(s_, values, width, height, true);
  }
  std::vector<double> Values(const BandSet& b, int width, int32_t rate, bool log_scale) {
    std::vector<double> v(static_cast<size_t>(width) + 1);
    v.resize(static_cast<size_t>(kv::eqplot::Sweep(b.View(), width, rate, log_scale, v.data())));
    return v;
  }

  KvSurface* s_ = nullptr;
  KvGdiObject* pen_ = nullptr;
  KvGdiObject* brush_ = nullptr;
  KvGdiObject* old_pen_ = nullptr;
  KvGdiObject* old_brush_ = nullptr;
};

TEST_F(Graph, AllGainsZeroShowsCurveColourBelowZeroDbAndBlackAbove) {
  BandSet b;
  b.Peak(0, 1000, -12, 1.0, 44100);
  b.gain[0] = 0;  // designed but switched off: not drawn
  kv_fill_rect(s_, 0, 0, kW, kH, 0x123456);
  Draw(b, kW, kH, 44100, true);
  Save("graph_flat.png");
  for (int x : {0, 5, 150, 310}) {
    EXPECT_EQ(kv_surface_pixel(s_, x, 0), kBlack) << x;
    EXPECT_EQ(kv_surface_pixel(s_, x, 98), kBlack) << x;
    EXPECT_EQ(kv_surface_pixel(s_, x, 99), kGrey) << x;  // the 0 dB line on top
    EXPECT_EQ(kv_surface_pixel(s_, x, 100), kCurve) << x;
    EXPECT_EQ(kv_surface_pixel(s_, x, kH - 1), kCurve) << x;
  }
  EXPECT_EQ(kv_surface_pixel(s_, 311, 0), 0xFFFFFFFFu);
}

TEST_F(Graph, CutAt1000HzHasItsLowestPointInColumn185) {
  BandSet b;
  b.Peak(1, 1000, -12, 1.4, 44100);
  const std::vector<double> v = Values(b, kW, 44100, true);
  ASSERT_EQ(v.size(), static_cast<size_t>(kW) + 1);
  const auto lowest = std::min_element(v.begin(), v.begin() + kW) - v.begin();
  EXPECT_EQ(lowest, 185);
  // The centre column holds the response at exactly 1000 Hz: the band's gain.
  EXPECT_NEAR(v[185], -12.0, 1e-9);
  EXPECT_EQ(kv::eqplot::RowOf(v[185], kH), 148);  // 99 + 12 * 98/24, rounded

  Draw(b, kW, kH, 44100, true);
  Save("graph_cut_1000hz_log.png");
  ExpectCurveColumns(v, kW, kH);
  // A cut draws the black part second, so the curve's own pixel is black and
  // the colour starts one row below it; no column reaches lower.
  auto top_of_colour = [&](int x) {
    int y = 0;
    while (y < kH && kv_surface_pixel(s_, x, y) != kCurve) ++y;
    return y;
  };
  EXPECT_EQ(top_of_colour(185), 149);
  for (int x = 0; x < kW; ++x) {
    if (!GridColumn(x, kW)) {
      EXPECT_LE(top_of_colour(x), 149) << x;
    }
  }
}

TEST_F(Graph, LinearCentreColumnIsTheIntegerPartOfTheFrequencyFraction) {
  BandSet b;
  b.Peak(2, 1000, 9, 2.0, 44100);
  const std::vector<double> v = Values(b, kW, 44100, false);
  // 1000 / 22050 * 311 = 14.10: column 14 holds the exact centre response.
  EXPECT_NEAR(v[14], 9.0, 1e-9);
  EXPECT_EQ(kv::eqplot::CentreColumn(1000, kW, 44100, false, static_cast<int>(v.size())), 14);
  EXPECT_EQ(kv::eqplot::CentreColumn(30000, kW, 44100, false, static_cast<int>(v.size())), -1);
  EXPECT_EQ(kv::eqplot::CentreColumn(1, kW, 44100, true, static_cast<int>(v.size())), -1);
  Draw(b, kW, kH, 44100, false);
  Save("graph_boost_1000hz_linear.png");
  ExpectCurveColumns(v, kW, kH);
}

TEST_F(Graph, BoostAndCutGiveTwoJoinedRunsBothFilledBelow) {
  BandSet b;
  b.Peak(0, 150, 10, 1.0, 44100);
  b.Peak(1, 4000, -10, 1.0, 44100);
  const std::vector<double> v = Values(b, kW, 44100, true);
  int changes = 0;
  for (int x = 1; x < kW; ++x) changes += kv::eqplot::RunSign(v[x]) != kv::eqplot::RunSign(v[x - 1]);
  ASSERT_EQ(changes, 1);  // exactly two runs
  Draw(b, kW, kH, 44100, true);
  Save("graph_boost_and_cut.png");
  ExpectCurveColumns(v, kW, kH);
  // The boost's own curve pixels are in the curve colour (its black part is
  // drawn first); the cut's are black.
  EXPECT_EQ(kv_surface_pixel(s_, 120, kv::eqplot::RowOf(v[120], kH)), kCurve);
  EXPECT_EQ(kv_surface_pixel(s_, 250, kv::eqplot::RowOf(v[250], kH)), kBlack);
}

TEST_F(Graph, ExactZeroColumnsEndRunsButNotTheWalk) {
  // + + 0 - - 0 0 + : each exact 0 is a run of its own; every column drawn.
  const std::vector<double> v = {6, 6, 0, -6, -6, 0, 0, 6, 6, 6, 6, 6};
  const int w = static_cast<int>(v.size());
  const int h = 50;
  kv_fill_rect(s_, 0, 0, kW, kH, 0x123456);
  std::vector<int32_t> pts(2 * (v.size() + 3));
  kv::eqplot::PaintCurve(s_, w, h, v.data(), true, pts.data());
  ExpectColumns(s_, v, w, h, false);
  EXPECT_EQ(kv_surface_pixel(s_, w, 10), 0x123456u);  // nothing past the last column
}

TEST_F(Graph, PoleOnTheUnitCircleDrawsWithoutHarm) {
  // A double pole at z = 1: infinite gain at 0 Hz (column 0 of the linear
  // sweep), and 0/0, not a number, for the band with no numerator.
  BandSet b;
  b.a1[3] = -2.0;
  b.a2[3] = 1.0;
  b.gain[3] = 6;
  b.b0[4] = 0.0;
  b.a1[4] = -2.0;
  b.a2[4] = 1.0;
  b.gain[4] = 6;
  const std::vector<double> v = Values(b, kW, 44100, false);
  EXPECT_TRUE(std::isnan(v[0]));
  EXPECT_EQ(kv::eqplot::RowOf(v[0], kH), kH / 2);
  EXPECT_EQ(kv::eqplot::RunSign(v[0]), 0);
  EXPECT_EQ(kv::eqplot::RowOf(HUGE_VAL, kH), -1000000);
  Draw(b, kW, kH, 44100, false);
  Save("graph_pole.png");
  // Away from 0 Hz the picture is the ordinary one: the band with no
  // numerator adds nothing, the pole band falls to about -5.5 dB at 10 kHz.
  ExpectCurveColumns(v, kW, kH);
  EXPECT_NEAR(v[150], -10.0 * std::log10(std::pow(2.0 - 2.0 * std::cos(std::numbers::pi * 150 / kW), 2.0)), 1e-9);
}

TEST_F(Graph, GridLinesOnBothScales) {
  BandSet b;
  for (bool log_scale : {true, false}) {
    Draw(b, kW, kH, 44100, log_scale);
    Save(log_scale ? "graph_grid_log.png" : "graph_grid_linear.png");
    for (int k = 1; k <= 10; ++k) {
      const int x = k * kW / 11;
      // Solid grey down the whole height.
      for (int y : {0, 50, 150, kH - 1}) EXPECT_EQ(kv_surface_pixel(s_, x, y), kGrey) << k << "," << y;
      // The line's frequency, the k-th octave above N/2048 (log) or k*N/11
      // (linear), falls inside the pixel column of the line.
      const double at = log_scale ? std::log2(std::pow(2.0, k)) * kW / 11.0 : (k * 22050.0 / 11.0) / 22050.0 * kW;
      EXPECT_GE(at, x) << k;
      EXPECT_LT(at, x + 1) << k;
    }
    for (int y : {21 * kH / 48, 27 * kH / 48}) {
      EXPECT_EQ(kv_surface_pixel(s_, 1, y), y > kH / 2 ? kCurve : kBlack);
      EXPECT_EQ(kv_surface_pixel(s_, 2, y), kGreen);
    }
    for (int y : {12 * kH / 48, 36 * kH / 48}) {
      EXPECT_EQ(kv_surface_pixel(s_, 3, y), y > kH / 2 ? kCurve : kBlack);
      EXPECT_EQ(kv_surface_pixel(s_, 4, y), kGrey);
    }
  }
  // The grid frequencies at 44100 Hz: about 21.5, 43, 86, 172, 345, 689 Hz,
  // 1.4, 2.8, 5.5 and 11 kHz.
  const double expected[] = {21.5, 43, 86, 172, 345, 689, 1378, 2756, 5512, 11025};
  for (int k = 1; k <= 10; ++k) EXPECT_NEAR(22050.0 / 2048.0 * power(2, k) / expected[k - 1], 1.0, 0.01);
}

TEST_F(Graph, WideAndScaledPicturesAreDrawnToTheirEdges) {
  BandSet b;
  b.Peak(0, 2000, 12, 1.0, 48000);
  b.Peak(1, 300, -6, 1.0, 48000);
  for (int width : {315, 640, 1200}) {
    KvSurface* wide = kv_surface_create_scaled(width, 120, 2.0);
    KvGdiObject* old_pen = kv_select_object(wide, pen_);
    KvGdiObject* old_brush = kv_select_object(wide, brush_);
    graph(wide, static_cast<int16_t>(width), 120, 48000, b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, 1);
    EXPECT_EQ(kv_surface_pixel(wide, width - 1, 118), kCurve) << width;
    EXPECT_EQ(kv_surface_pixel(wide, width - 1, 1), kBlack) << width;
    if (width == 640) {
      ASSERT_EQ(kv_surface_save_png(wide, TestOutputPath("graph_640_ratio2.png").c_str()), 0);
    }
    kv_select_object(wide, old_pen);
    kv_select_object(wide, old_brush);
    kv_surface_destroy(wide);
  }
}

TEST(GraphInWidget, PaintNoticeDrawsTheCurveAndBandChangesRepaint) {
  TestApp();
  kv::SurfaceWidget box;
  box.resize(kW, kH);
  KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kCurve);
  KvGdiObject* brush = kv_create_brush(kCurve);
  KvGdiObject* old_pen = kv_select_object(box.surface(), pen);
  KvGdiObject* old_brush = kv_select_object(box.surface(), brush);
  BandSet b;
  b.Peak(0, 1000, -12, 1.4, 44100);
  auto redraw = [&] {
    graph(box.surface(), kW, kH, 44100, b.freq, b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, 1);
  };
  QObject::connect(&box, &kv::SurfaceWidget::paintRequested, &box, redraw);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  QImage shown = box.grab().toImage();
  EXPECT_EQ(shown.pixel(185, 140) & 0xFFFFFF, kBlack);  // the dip
  EXPECT_EQ(shown.pixel(185, 150) & 0xFFFFFF, kCurve);
  // A band change redraws outside the paint notice; graph's flush repaints.
  b.gain[0] = 0;
  redraw();
  QTest::qWait(10);
  shown = box.grab().toImage();
  EXPECT_EQ(shown.pixel(185, 140) & 0xFFFFFF, kCurve);
  // The box's own objects stay selected: ours come back.
  EXPECT_EQ(kv_select_object(box.surface(), pen), pen);
  EXPECT_EQ(kv_select_object(box.surface(), brush), brush);
  kv_select_object(box.surface(), old_pen);
  kv_select_object(box.surface(), old_brush);
  kv_delete_object(pen);
  kv_delete_object(brush);
}

TEST(EqplotHelpers, PowerAndColourDepth) {
  EXPECT_EQ(power(2, -11), 0.00048828125);
  EXPECT_EQ(power(2, 10), 1024.0);
  TestApp();
  const int32_t depth = GetColNum();
  EXPECT_TRUE(depth == 24 || depth == 32) << depth;
}

}  // namespace
