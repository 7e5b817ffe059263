#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "eqcalc/eqcalc25.h"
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


// The picture's reference, written here apart from the code under test: the
// response of each active band from its coefficients with complex arithmetic,
// the sweep's frequencies and centre columns, and the rows of the dB scale.
// The reference's last bits may differ from the library's, so a value within
// a hair of a row boundary (or of 0 dB) admits both neighbours.
double RefDb(const BandSet& b, double f, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate), z2 = z1 * z1;
  double total = 0.0;
  for (int k = 0; k < 5; ++k) {
    if (b.gain[k] == 0) continue;
    const auto h = (b.b0[k] + b.b1[k] * z1 + b.b2[k] * z2) / (1.0 + b.a1[k] * z1 + b.a2[k] * z2);
    if (std::abs(h) != 0.0) total += 20.0 * std::log10(std::abs(h));  // a band of no gain adds nothing
  }
  return total;
}

// Columns 0..width-1: point i at N/2048 * 2^(11 i / width) (log) or i N / width
// (linear); an active parametric band's centre column holds the response at
// exactly its frequency.
std::vector<double> RefSweep(const BandSet& b, int width, double rate, bool log_scale) {
  const double n = rate / 2.0, f0 = n / 2048.0;
  std::vector<double> v(static_cast<size_t>(width));
  for (int i = 0; i < width; ++i)
    v[static_cast<size_t>(i)] = RefDb(b, log_scale ? f0 * std::exp2(11.0 * i / width) : i * n / width, rate);
  for (int k = 0; k < 3; ++k) {
    if (b.gain[k] == 0) continue;
    const double at = log_scale ? std::log2(b.freq[k] / f0) * width / 11.0 + 0.5 : b.freq[k] / n * width;
    const double col = std::floor(at);
    const double off = std::fabs(at - std::round(at));
    EXPECT_TRUE(off == 0.0 || off > 1e-9) << "centre column of band " << k << " is ambiguous";
    if (col >= 0 && col < width) v[static_cast<size_t>(col)] = RefDb(b, b.freq[k], rate);
  }
  return v;
}

// Candidate rows of d dB (one, or two at a rounding boundary): height/2 -
// s d with s = (height/2 - 1)/24, halves up.
std::pair<int, int> RefRows(double d, int height) {
  const double half = height / 2.0, y = half - (half - 1.0) / 24.0 * d + 0.5;
  return {static_cast<int>(std::floor(y - 1e-9)), static_cast<int>(std::floor(y + 1e-9))};
}

bool Graph_GridRow(int y, int height) {
  return y == height / 2 || y == 21 * height / 48 || y == 27 * height / 48 || y == 12 * height / 48 ||
         y == 36 * height / 48;
}
bool Graph_GridColumn(int x, int width) {
  for (int k = 1; k <= 10; ++k)
    if (x == k * width / 11) return true;
  return false;
}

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
  static bool GridRow(int y, int height) { return Graph_GridRow(y, height); }
  static bool GridColumn(int x, int width) { return Graph_GridColumn(x, width); }
  // Every column not on the grid: black above the curve, curve colour below
  // it (grid rows aside). The curve's own pixels in a column reach from its
  // row towards its neighbours' rows where it is steep. Rows come from the
  // reference (RefRows); columns of no number are left out.
  static void ExpectColumns(KvSurface* s, const std::vector<double>& values, int width, int height,
                            bool skip_grid) {
    for (int x = 0; x < width; ++x) {
      if (skip_grid && GridColumn(x, width)) continue;
      int lo = height, hi = -1;
      bool finite = true;
      for (int n = std::max(x - 1, 0); n <= std::min(x + 1, width - 1); ++n) {
        const double d = values[static_cast<size_t>(n)];
        finite = finite && std::isfinite(d);
        const auto [a, b] = RefRows(d, height);
        lo = std::min(lo, a);
        hi = std::max(hi, b);
      }
      if (!finite) continue;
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
    return RefSweep(b, width, rate, log_scale);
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
  // The library's sweep: width + 1 points (the last one at exactly N), the
  // lowest in column 185, which holds the response at exactly 1000 Hz.
  std::vector<double> lib(kW + 1);
  ASSERT_EQ(kv::eqplot::Sweep(b.View(), kW, 44100, true, lib.data()), kW + 1);
  EXPECT_EQ(std::min_element(lib.begin(), lib.begin() + kW) - lib.begin(), 185);
  EXPECT_NEAR(lib[185], -12.0, 1e-9);
  EXPECT_EQ(kv::eqplot::RowOf(lib[185], kH), 148);  // 99 + 12 * 98/24, rounded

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
  std::vector<double> lib(kW + 1);
  kv::eqplot::Sweep(b.View(), kW, 44100, false, lib.data());
  EXPECT_NEAR(lib[14], 9.0, 1e-9);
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
  for (int x = 1; x < kW; ++x) changes += (v[x] > 0) != (v[x - 1] > 0);
  ASSERT_EQ(changes, 1);  // exactly two runs
  Draw(b, kW, kH, 44100, true);
  Save("graph_boost_and_cut.png");
  ExpectCurveColumns(v, kW, kH);
  // The boost's own curve pixels are in the curve colour (its black part is
  // drawn first); the cut's are black.
  EXPECT_EQ(kv_surface_pixel(s_, 120, RefRows(v[120], kH).first), kCurve);
  EXPECT_EQ(kv_surface_pixel(s_, 250, RefRows(v[250], kH).first), kBlack);
}

TEST_F(Graph, ExactZeroColumnsEndRunsButNotTheWalk) {
  // + + 0 - - 0 0 + : each exact 0 is a run of its own; every column drawn.
  const std::vector<double> v = {6, 6, 0, -6, -6, 0, 0, 6, 6, 6, 6, 6};
  const int w = static_cast<int>(v.size());
  const int h = 50;
  kv_fill_rect(s_, 0, 0, kW, kH, 0x123456);
  std::vector<int32_t> pts(4 * (v.size() + 3));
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
  std::vector<double> lib(kW + 1);
  kv::eqplot::Sweep(b.View(), kW, 44100, false, lib.data());
  EXPECT_TRUE(std::isnan(lib[0]));
  EXPECT_EQ(kv::eqplot::RowOf(lib[0], kH), kH / 2);
  EXPECT_EQ(kv::eqplot::RunSign(lib[0]), 0);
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
    // k * 311 / 11 in whole pixels; each line one pixel wide.
    const int columns[] = {28, 56, 84, 113, 141, 169, 197, 226, 254, 282};
    for (int x : columns) {
      for (int y : {0, 50, 150, kH - 1}) {
        EXPECT_EQ(kv_surface_pixel(s_, x, y), kGrey) << x << "," << y;
        EXPECT_NE(kv_surface_pixel(s_, x + 1, y), kGrey) << x + 1 << "," << y;
        EXPECT_NE(kv_surface_pixel(s_, x - 1, y), kGrey) << x - 1 << "," << y;
      }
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


// Band settings as the program designs them, for the column-by-column check.
struct Setting {
  const char* name;
  int width, height, rate;
  // type (0, 1; 2 high shelf, 3 low shelf), frequency, gain, width
  std::vector<std::array<int, 4>> bands;
};

BandSet Designed(const Setting& set) {
  BandSet b;
  for (size_t i = 0; i < set.bands.size(); ++i) {
    const auto [type, f, g, w] = set.bands[i];
    const int k = type >= 2 ? 1 + type : static_cast<int>(i);  // shelves in bands 3 and 4
    const auto f16 = static_cast<int16_t>(f), g16 = static_cast<int16_t>(g);
    if (type == 2) CalcoloCoefHs(f16, set.rate, g16, &b.b0[k], &b.b1[k], &b.b2[k], &b.a1[k], &b.a2[k]);
    else if (type == 3) CalcoloCoefLs(f16, set.rate, g16, &b.b0[k], &b.b1[k], &b.b2[k], &b.a1[k], &b.a2[k]);
    else CalcoloCoefMd(static_cast<int16_t>(type), f16, set.rate, g16, static_cast<int16_t>(w), &b.b0[k],
                       &b.b1[k], &b.b2[k], &b.a1[k], &b.a2[k]);
    b.freq[k] = f;
    b.gain[k] = g16;
  }
  return b;
}

const std::vector<Setting>& Settings() {
  static const std::vector<Setting> all = {
      {"one cut", 311, 198, 44100, {{1, 1000, -12, 200}}},
      {"boost and cut", 311, 198, 44100, {{1, 150, 10, 100}, {0, 4000, -10, 1200}}},
      {"five bands", 311, 198, 44100,
       {{1, 120, 6, 80}, {0, 1000, -9, 400}, {1, 6000, 4, 2000}, {2, 8000, 3, 0}, {3, 200, -5, 0}}},
      {"shelves only", 311, 198, 48000, {{2, 3000, 7, 0}, {3, 300, -8, 0}}},
      {"narrow boost past the top", 200, 151, 16000, {{0, 2000, 24, 150}, {1, 2000, 12, 300}}},
      // A positive run whose largest value lies between 0.1 and 0.5 dB.
      {"small boost on a shelf", 311, 198, 44100, {{1, 1000, 1, 300}, {3, 1000, -1, 0}}},
      // A positive run that stays under 0.1 dB: drawn like a cut.
      {"tiny boost on a shelf", 311, 600, 44100, {{1, 500, 1, 200}, {3, 1000, -1, 0}}},
      {"deep cut past the bottom", 314, 120, 22050, {{1, 500, -24, 400}, {0, 500, -24, 200}, {3, 400, -9, 0}}},
  };
  return all;
}

// Draws each setting with a pen and a brush of different colours and checks
// the picture column by column against the reference: black above the curve;
// below it the brush, with the pen on the bottom row and down the closing
// edges of each run; on the curve's own vertex the pen of the polygon drawn
// second (the brush's pen for a boost, black for a cut).
TEST(GraphReference, EveryColumnMatchesTheIndependentResponse) {
  TestApp();
  constexpr uint32_t kPen = 0xFF8000, kBrush = 0x2040FF;
  for (const Setting& set : Settings()) {
    for (bool log_scale : {true, false}) {
      SCOPED_TRACE(std::string(set.name) + (log_scale ? " log" : " linear"));
      const BandSet b = Designed(set);
      const int w = set.width, h = set.height;
      const std::vector<double> v = RefSweep(b, w, set.rate, log_scale);
      // Runs of one sign; the run's drawing order follows its extreme.
      std::vector<int> runOf(static_cast<size_t>(w));
      std::vector<bool> boostRun;
      std::vector<int> runEnd;
      for (int x = 0; x < w; ++x) {
        const double d = v[static_cast<size_t>(x)];
        ASSERT_GT(std::fabs(d), 1e-9) << "sign of column " << x << " is ambiguous";
        ASSERT_GT(std::fabs(std::fabs(d) - 0.1), 1e-9) << "column " << x;
        if (x == 0 || (d > 0) != (v[static_cast<size_t>(x - 1)] > 0)) {
          boostRun.push_back(false);
          runEnd.push_back(x);
        }
        runOf[static_cast<size_t>(x)] = static_cast<int>(boostRun.size()) - 1;
        runEnd.back() = x;
        if (d > 0.1) boostRun.back() = true;
      }
      KvSurface* s = kv_surface_create(w + 5, h);
      KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kPen);
      KvGdiObject* brush = kv_create_brush(kBrush);
      KvGdiObject* oldPen = kv_select_object(s, pen);
      KvGdiObject* oldBrush = kv_select_object(s, brush);
      kv_fill_rect(s, 0, 0, w + 5, h, 0x123456);
      graph(s, static_cast<int16_t>(w), static_cast<int16_t>(h), set.rate, b.freq, b.b0, b.b1, b.b2, b.a1,
            b.a2, b.gain, log_scale ? 1 : 0);
      int checked = 0;
      for (int x = 0; x < w; ++x) {
        if (Graph_GridColumn(x, w)) continue;
        int lo = h, hi = -1;
        for (int n = std::max(x - 1, 0); n <= std::min(x + 1, w - 1); ++n) {
          const auto [a, c] = RefRows(v[static_cast<size_t>(n)], h);
          lo = std::min(lo, a);
          hi = std::max(hi, c);
        }
        const int run = runOf[static_cast<size_t>(x)];
        // A run's polygons close down its first and last vertex: the first
        // vertex of a run is the last column of the run before.
        const bool edge = x == 0 || x == w - 1 || runEnd[static_cast<size_t>(run)] == x;
        const auto [row, row2] = RefRows(v[static_cast<size_t>(x)], h);
        for (int y = 0; y < h; ++y) {
          if (Graph_GridRow(y, h) || (y >= lo && y <= hi)) continue;
          uint32_t want;
          if (y < lo) want = kBlack;
          else if (y == h - 1 || (edge && y > row2)) want = kPen;
          else want = kBrush;
          ASSERT_EQ(kv_surface_pixel(s, x, y), want) << "column " << x << " row " << y;
          ++checked;
        }
        if (row == row2 && row >= 0 && row < h && !Graph_GridRow(row, h)) {
          // The vertex shared with the next run is drawn again by that run.
          const int owner = runEnd[static_cast<size_t>(run)] == x && run + 1 < static_cast<int>(boostRun.size())
                                ? run + 1
                                : run;
          EXPECT_EQ(kv_surface_pixel(s, x, row), boostRun[static_cast<size_t>(owner)] ? kPen : kBlack)
              << "vertex of column " << x;
        }
      }
      EXPECT_GT(checked, w * h / 2);
      // Nothing is drawn right of the picture.
      for (int y = 0; y < h; ++y) ASSERT_EQ(kv_surface_pixel(s, w + 1, y), 0x123456u) << y;
      EXPECT_EQ(kv_select_object(s, oldPen), pen);
      EXPECT_EQ(kv_select_object(s, oldBrush), brush);
      kv_delete_object(pen);
      kv_delete_object(brush);
      kv_surface_destroy(s);
    }
  }
}

// The picture as it was drawn before the painting was made faster, stored as
// PNG files in tests/data/graph: every pixel must stay the same. Run with
// KV_GRAPH_WRITE_REFERENCES=1 to write them anew (only from a rendering known
// to be right).
TEST(GraphReference, PicturesEqualTheStoredRenderings) {
  TestApp();
  constexpr uint32_t kPen = 0xFF8000, kBrush = 0x2040FF;
  const bool write = qEnvironmentVariableIsSet("KV_GRAPH_WRITE_REFERENCES");
  std::vector<Setting> all = Settings();
  all.push_back({"all off", 311, 198, 44100, {}});
  all.push_back({"wide", 640, 200, 48000, {{1, 2000, 12, 500}, {0, 300, -6, 100}, {2, 9000, -4, 0}}});
  for (const Setting& set : all) {
    for (bool log_scale : {true, false}) {
      std::string file = std::string(set.name) + (log_scale ? "_log" : "_linear") + ".png";
      std::replace(file.begin(), file.end(), ' ', '_');
      SCOPED_TRACE(file);
      const BandSet b = Designed(set);
      KvSurface* s = kv_surface_create(set.width + 5, set.height);
      KvGdiObject* pen = kv_create_pen(KV_PEN_SOLID, 1, kPen);
      KvGdiObject* brush = kv_create_brush(kBrush);
      KvGdiObject* oldPen = kv_select_object(s, pen);
      KvGdiObject* oldBrush = kv_select_object(s, brush);
      kv_fill_rect(s, 0, 0, set.width + 5, set.height, 0x123456);
      graph(s, static_cast<int16_t>(set.width), static_cast<int16_t>(set.height), set.rate, b.freq, b.b0, b.b1,
            b.b2, b.a1, b.a2, b.gain, log_scale ? 1 : 0);
      const std::string path = std::string(KV_SOURCE_DIR) + "/eqplot/tests/data/graph/" + file;
      if (write) {
        ASSERT_EQ(kv_surface_save_png(s, path.c_str()), 0);
      } else {
        const QImage want(QString::fromStdString(path));
        ASSERT_FALSE(want.isNull()) << path;
        ASSERT_EQ(want.width(), set.width + 5);
        ASSERT_EQ(want.height(), set.height);
        int differ = 0;
        for (int y = 0; y < set.height; ++y)
          for (int x = 0; x < set.width + 5; ++x)
            if (kv_surface_pixel(s, x, y) != (want.pixel(x, y) & 0xFFFFFFu) && differ++ < 5)
              ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(differ, 0);
        // On a surface of exactly the picture's size (the monitor's case; the
        // grid's walks run just off its edges) and on one twice as dense, the
        // picture is the reference's first `width` columns.
        for (double ratio : {1.0, 2.0}) {
          KvSurface* exact = kv_surface_create_scaled(set.width, set.height, ratio);
          kv_select_object(exact, pen);
          kv_select_object(exact, brush);
          graph(exact, static_cast<int16_t>(set.width), static_cast<int16_t>(set.height), set.rate, b.freq,
                b.b0, b.b1, b.b2, b.a1, b.a2, b.gain, log_scale ? 1 : 0);
          int off = 0;
          for (int y = 0; y < set.height; ++y)
            for (int x = 0; x < set.width; ++x)
              if (kv_surface_pixel(exact, x, y) != (want.pixel(x, y) & 0xFFFFFFu) && off++ < 5)
                ADD_FAILURE() << "ratio " << ratio << " pixel " << x << "," << y;
          EXPECT_EQ(off, 0) << "ratio " << ratio;
          kv_surface_destroy(exact);
        }
      }
      kv_select_object(s, oldPen);
      kv_select_object(s, oldBrush);
      kv_delete_object(pen);
      kv_delete_object(brush);
      kv_surface_destroy(s);
    }
  }
}

// The cache behind graph's sweep gives the direct sweep's values bit for bit
// through a sequence of calls as a user makes them: every setting of the
// table on both axes, a knob turned on one band, a band switched off and on,
// the same band set twice (a repaint), a wider picture, another rate.
TEST(GraphSweepCache, EqualsTheDirectSweepThroughChanges) {
  auto same = [](const BandSet& b, int width, int32_t rate, bool log_scale) {
    std::vector<double> direct(static_cast<size_t>(width) + 1), cached(static_cast<size_t>(width) + 1);
    const int n = kv::eqplot::Sweep(b.View(), width, rate, log_scale, direct.data());
    ASSERT_EQ(kv::eqplot::CachedSweep(b.View(), width, rate, log_scale, cached.data()), n);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(std::memcmp(&direct[static_cast<size_t>(i)], &cached[static_cast<size_t>(i)], sizeof(double)), 0)
          << "point " << i << ": " << direct[static_cast<size_t>(i)] << " vs " << cached[static_cast<size_t>(i)];
  };
  for (const Setting& set : Settings()) {
    for (bool log_scale : {true, false}) {
      SCOPED_TRACE(std::string(set.name) + (log_scale ? " log" : " linear"));
      BandSet b = Designed(set);
      same(b, set.width, set.rate, log_scale);
      same(b, set.width, set.rate, log_scale);  // a repaint
      for (int g : {3, -7, 11}) {  // a knob turned on band 0
        CalcoloCoefMd(1, static_cast<int16_t>(b.freq[0]), set.rate, static_cast<int16_t>(g), 300, &b.b0[0],
                      &b.b1[0], &b.b2[0], &b.a1[0], &b.a2[0]);
        b.gain[0] = static_cast<int16_t>(g);
        same(b, set.width, set.rate, log_scale);
      }
      const int16_t kept = b.gain[0];
      b.gain[0] = 0;  // switched off, then on again with the same coefficients
      same(b, set.width, set.rate, log_scale);
      b.gain[0] = kept;
      same(b, set.width, set.rate, log_scale);
      same(b, set.width - 1, set.rate, log_scale);
      same(b, set.width, set.rate + 50, log_scale);
      same(b, 640, set.rate, log_scale);  // wider than the cache: swept directly
    }
  }
  // A band with no numerator (power gain exactly 0 adds nothing) and a pole on
  // the unit circle (not a number at 0 Hz).
  BandSet pole;
  pole.a1[3] = -2.0;
  pole.a2[3] = 1.0;
  pole.gain[3] = 6;
  pole.b0[4] = 0.0;
  pole.gain[4] = 6;
  same(pole, 311, 44100, false);
  same(pole, 311, 44100, true);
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
