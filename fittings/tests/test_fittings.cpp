/*
 * Checks the drawing of meters, counter and lamps in two layers: the pure functions are compared
 * with tables of expected values, and the drawing functions paint into small off-screen surfaces
 * whose pixels are then read back. The fixture empties the shared registry before each drawing
 * test, so a test makes the meters or digits it needs before it draws them. Counter digits are
 * probed segment by segment and turned into text by the same table that serves the pure tests. The
 * pictures saved on the way are for looking at, except at double ratio, where the PNG itself is
 * examined.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdint>
#include <set>
#include <string>

#include "fittings/fittings.h"
#include "fittings/fittings_internal.h"
#include "platform/surface/kv_surface.h"
#include "platform/testing/QtTestApp.h"

namespace {

using namespace kv::fittings;

// Reads segment masks back as text with an independent table.
char CharOf(uint8_t mask) {
  struct Glyph {
    uint8_t mask;
    char c;
  };
  // Bit 0 is segment a and bit 6 is g: 0x06 is b and c, the two right-hand segments, hence '1',
  // and 0x40 is g alone, the minus.
  static constexpr Glyph kGlyphs[] = {
      {0x3F, '0'}, {0x06, '1'}, {0x5B, '2'}, {0x4F, '3'}, {0x66, '4'}, {0x6D, '5'},
      {0x7D, '6'}, {0x07, '7'}, {0x7F, '8'}, {0x6F, '9'}, {0x40, '-'}, {0x00, ' '},
  };
  for (const Glyph& g : kGlyphs)
    if (g.mask == mask) return g.c;
  // A mask that matches no glyph must not pass for a near one, so a half-drawn digit shows up as
  // '?' in the compared string.
  return '?';
}

// Cell 0 is the rightmost, so the loop runs downwards to give reading order. `cells` may not
// exceed kMaxDigits, the size of the buffer.
std::string Shown(int64_t value, int cells) {
  uint8_t out[kMaxDigits];
  CellsForValue(value, cells, out);
  std::string s;
  for (int i = cells - 1; i >= 0; --i) s += CharOf(out[i]);
  return s;
}

TEST(FittingsPure, ValueToCells) {
  struct Case {
    int64_t value;
    int cells;
    const char* shown;
  };
  // 123456789 over 8 cells loses its leading 1, -1234 over 3 keeps the minus and 34, and -42 over
  // 1 has room for the minus alone. INT64_MIN has no positive counterpart in int64_t; its
  // magnitude ends in 808.
  for (const Case& c : {Case{0, 2, "00"}, Case{5, 2, "05"}, Case{59, 2, "59"}, Case{0, 8, "00000000"},
                        Case{1234, 8, "00001234"}, Case{-1, 3, "   "}, Case{7, 1, "7"},
                        Case{123456789, 8, "23456789"}, Case{100, 2, "00"}, Case{-5, 2, "-5"},
                        Case{-1234, 3, "-34"}, Case{-42, 1, "-"}, Case{9876543210LL, 8, "76543210"},
                        Case{INT64_MIN, 4, "-808"}}) {
    EXPECT_EQ(Shown(c.value, c.cells), c.shown) << c.value << " over " << c.cells;
  }
}

TEST(FittingsPure, LevelToLitSegments) {
  struct Case {
    int32_t level, segments, lit;
  };
  // 4 * 28 / 99 is 1.13 and rounds up to 2, and 98 already fills the bar at 27.7. 33 * 3 / 99 is
  // exactly 1, while 34 tips over to 2. A meter of no segments lights none.
  for (const Case& c : {Case{-100, 28, 0}, Case{-1, 28, 0}, Case{0, 28, 0}, Case{1, 28, 1}, Case{4, 28, 2},
                        Case{50, 28, 15}, Case{98, 28, 28}, Case{99, 28, 28}, Case{150, 28, 28},
                        Case{50, 0, 0}, Case{33, 3, 1}, Case{34, 3, 2}}) {
    EXPECT_EQ(LitSegments(c.level, c.segments), c.lit) << c.level << "/" << c.segments;
  }
  // Green, then yellow for the top quarter, red for the top tenth.
  EXPECT_EQ(SegmentZone(0, 28), 0);
  // A quarter of 28 is 7, so yellow starts at 21; a tenth is 2.8, which leaves just the two whole
  // segments 26 and 27 red.
  EXPECT_EQ(SegmentZone(20, 28), 0);
  EXPECT_EQ(SegmentZone(21, 28), 1);
  EXPECT_EQ(SegmentZone(25, 28), 1);
  EXPECT_EQ(SegmentZone(26, 28), 2);
  EXPECT_EQ(SegmentZone(27, 28), 2);
}

TEST(FittingsPure, ColourNames) {
  EXPECT_EQ(ColourFromName("RED"), Colour::Red);
  EXPECT_EQ(ColourFromName("GREEN"), Colour::Green);
  EXPECT_EQ(ColourFromName("yellow"), Colour::Yellow);
  // An unknown name and a longer name that merely begins with a known one both fall back to red.
  EXPECT_EQ(ColourFromName("BLUE"), Colour::Red);
  EXPECT_EQ(ColourFromName("GREENISH"), Colour::Red);
  EXPECT_EQ(ColourFromName(nullptr), Colour::Red);
}

// Takes 0xRRGGBB and looks at red and green only, so pure blue counts as dark.
bool Bright(uint32_t px) { return ((px >> 16) & 0xFF) > 150 || ((px >> 8) & 0xFF) > 150; }

class Fittings : public ::testing::Test {
 protected:
  // The registry outlives a single test, so meters and digits left by an earlier one would
  // otherwise still be drawable here.
  void SetUp() override {
    kvtest::TestApp();
    ResetRegistry();
  }
  // ASSERT_EQ returns from this helper only: a failed save marks the test as failed, but the test
  // carries on.
  static void Save(KvSurface* s, const std::string& name) {
    ASSERT_EQ(kv_surface_save_png(s, kvtest::TestOutputPath(name).toStdString().c_str()), 0);
  }
};

// The main window's meter: a 15 x 83 bar of 28 segments at (1, 1) in a box
// of 17 x 85. Counts the lit segments up column 8.
int LitRuns(KvSurface* s) {
  // Counts changes from dark to lit, so it depends on the dark gap between segments; two lit
  // segments that touched would count as one.
  int runs = 0;
  bool in_run = false;
  for (int y = 84; y >= 0; --y) {
    const bool lit = Bright(kv_surface_pixel(s, 8, y));
    runs += lit && !in_run;
    in_run = lit;
  }
  return runs;
}

TEST_F(Fittings, MeterLightsSegmentsFromTheBottom) {
  MakeVu(1, 1, 15, 83, 28, "VER", "VUL", 0);
  MakeVu(1, 1, 15, 83, 28, "VER", "VUR", 1);
  KvSurface* s = kv_surface_create(17, 85);
  struct Case {
    int32_t level;
    int lit;
  };
  // The surface is not cleared between levels, so each draw has to paint over the one before.
  for (const Case& c : {Case{-1, 0}, Case{-100, 0}, Case{0, 0}, Case{1, 1}, Case{50, 15}, Case{99, 28}}) {
    DrawVu(s, 1, 1, c.level);
    EXPECT_EQ(LitRuns(s), c.lit) << c.level;
    Save(s, "vu_level_" + std::to_string(c.level) + ".png");
  }
  // At 99: green at the bottom, red at the top; the box edge stays black.
  const QColor bottom = QColor::fromRgb(kv_surface_pixel(s, 8, 83));
  const QColor top = QColor::fromRgb(kv_surface_pixel(s, 8, 2));
  EXPECT_GT(bottom.green(), 200);
  EXPECT_LT(bottom.red(), 100);
  EXPECT_GT(top.red(), 200);
  EXPECT_LT(top.green(), 100);
  EXPECT_EQ(kv_surface_pixel(s, 0, 40), 0u);
  EXPECT_EQ(kv_surface_pixel(s, 16, 40), 0u);
  // Idle: every segment dark but still faintly visible.
  DrawVu(s, 0, 0, -1);
  // The last draw lit the whole bar, so this also shows that a lower level turns lit segments dark
  // again.
  EXPECT_NE(kv_surface_pixel(s, 8, 83), 0u);
  EXPECT_FALSE(Bright(kv_surface_pixel(s, 8, 83)));
  // An unmade meter draws nothing.
  kv_fill_rect(s, 0, 0, 17, 85, 0x0000FF);
  // Number 5 was not made since the registry was emptied, so the blue filled in just before must
  // survive.
  DrawVu(s, 5, 5, 99);
  EXPECT_EQ(kv_surface_pixel(s, 8, 40), 0x0000FFu);
  kv_surface_destroy(s);
}

TEST_F(Fittings, HorizontalMeterFillsFromTheLeft) {
  MakeVu(0, 0, 6, 40, 10, "HOR", "H", 2);
  KvSurface* s = kv_surface_create(40, 6);
  DrawVu(s, 2, 2, 50);  // 50 * 10 / 99 rounded up: 6 of 10, pixels 0 to 22
  EXPECT_TRUE(Bright(kv_surface_pixel(s, 1, 3)));
  // Ten segments over 40 pixels are 4 apart: x = 21 lies in the sixth segment and x = 25 in the
  // seventh, on either side of the level's end.
  EXPECT_TRUE(Bright(kv_surface_pixel(s, 21, 3)));
  EXPECT_FALSE(Bright(kv_surface_pixel(s, 25, 3)));
  EXPECT_FALSE(Bright(kv_surface_pixel(s, 38, 3)));
  Save(s, "vu_horizontal_50.png");
  kv_surface_destroy(s);
}

// The main window's counter: eight 9 x 16 digits 13 pixels apart.
void MakeCounter() {
  // Digit 0 is the rightmost. ReadCell works out the same positions as 94 - 13 * d, so the two
  // must change together.
  const int lefts[8] = {94, 81, 68, 55, 42, 29, 16, 3};
  for (int d = 0; d < 8; ++d) MakeDisplay(lefts[d], 3, 9, 16, 1, d);
}

// Reads the digit shown in cell `d` by sampling each segment's middle.
uint8_t ReadCell(KvSurface* s, int d) {
  const int left = 94 - 13 * d;
  const int top = 3;
  struct Probe {
    int dx, dy;
    uint8_t bit;
  };
  // Offsets from the digit's top left corner, valid for the 9 x 16 size only: column 4 is the
  // middle, 0 and 8 the edges.
  static constexpr Probe kProbes[] = {{4, 1, kSegA}, {8, 4, kSegB}, {8, 12, kSegC}, {4, 15, kSegD},
                                      {0, 12, kSegE}, {0, 4, kSegF}, {4, 8, kSegG}};
  uint8_t mask = 0;
  for (const Probe& p : kProbes) {
    const QColor c = QColor::fromRgb(kv_surface_pixel(s, left + p.dx, top + p.dy));
    // Tests red alone, so it can read only a counter drawn in a colour with strong red.
    if (c.red() > 180) mask |= p.bit;
  }
  return mask;
}

std::string ReadCounter(KvSurface* s) {
  std::string out;
  for (int d = 7; d >= 0; --d) out += CharOf(ReadCell(s, d));
  return out;
}

TEST_F(Fittings, CounterShowsValuesRightAligned) {
  MakeCounter();
  KvSurface* s = kv_surface_create(113, 33);
  DrawDisplay(s, 0, 7, 1234567, "RED");
  EXPECT_EQ(ReadCounter(s), "01234567");
  Save(s, "counter_1234567.png");
  // The time layout: minutes, blank, seconds, blank, hundredths.
  DrawDisplay(s, 0, 1, 9, "RED");
  DrawDisplay(s, 2, 2, -1, "RED");
  DrawDisplay(s, 3, 4, 37, "RED");
  DrawDisplay(s, 5, 5, -1, "RED");
  DrawDisplay(s, 6, 7, 12, "RED");
  // Digits 7 and 6 show 12, 4 and 3 show 37, 1 and 0 show 09; each call changed just its own
  // range.
  EXPECT_EQ(ReadCounter(s), "12 37 09");
  Save(s, "counter_time.png");
  DrawDisplay(s, 7, 0, -1, "RED");  // either order
  EXPECT_EQ(ReadCounter(s), "        ");
  // Blank digits stay faintly visible; the space around them is black.
  const QColor dark = QColor::fromRgb(kv_surface_pixel(s, 94 + 4, 3 + 1));
  EXPECT_GT(dark.red(), 20);
  EXPECT_LT(dark.red(), 120);
  EXPECT_EQ(kv_surface_pixel(s, 110, 10), 0u);
  DrawDisplay(s, 0, 7, 123456789, "RED");
  EXPECT_EQ(ReadCounter(s), "23456789");
  kv_surface_destroy(s);
}

TEST_F(Fittings, CounterAtDoubleRatioIsSharp) {
  MakeCounter();
  KvSurface* s = kv_surface_create_scaled(113, 33, 2.0);
  DrawDisplay(s, 0, 7, 86420, "RED");
  EXPECT_EQ(ReadCounter(s), "00086420");
  Save(s, "counter_ratio2.png");
  QImage img(kvtest::TestOutputPath("counter_ratio2.png"));
  // Probing uses the same coordinates at any ratio, but the saved picture has 113 * 2 = 226 pixels
  // across.
  EXPECT_EQ(img.width(), 226);
  kv_surface_destroy(s);
}

TEST_F(Fittings, MeterAtDoubleRatioHasNoBlendedPixels) {
  MakeVu(1, 1, 15, 83, 28, "VER", "VUL", 0);
  KvSurface* s = kv_surface_create_scaled(17, 85, 2.0);
  // 70 * 28 / 99 is 19.8, so 20 segments light and the picture holds both lit and dark ones.
  DrawVu(s, 0, 0, 70);
  Save(s, "vu_ratio2.png");
  QImage img(kvtest::TestOutputPath("vu_ratio2.png"));
  // The mask drops the alpha byte; an edge smoothed between two shades would add colours to the
  // set.
  std::set<uint32_t> colours;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) colours.insert(img.pixel(x, y) & 0xFFFFFF);
  // Black plus lit and dark shades of the three zones: nothing in between.
  EXPECT_LE(colours.size(), 7u);
  kv_surface_destroy(s);
}

TEST_F(Fittings, LampsInEachColourLitAndDark) {
  // Six lamp boxes of 12 x 7 side by side: each colour lit, then dark.
  KvSurface* strip = kv_surface_create_scaled(72, 7, 3.0);
  const char* names[] = {"RED", "GREEN", "YELLOW"};
  struct Expect {
    bool red, green;
  };
  const Expect lit_hue[] = {{true, false}, {false, true}, {true, true}};
  for (int i = 0; i < 3; ++i) {
    for (int state : {1, 0}) {
      KvSurface* s = kv_surface_create(12, 7);
      // Grey tells a cleared pixel, which is black, from one the lamp did not touch.
      kv_fill_rect(s, 0, 0, 12, 7, 0x808080);
      Led(s, 0, 0, 7, 2, state, names[i]);
      const QColor centre = QColor::fromRgb(kv_surface_pixel(s, 5, 3));
      if (state != 0) {
        EXPECT_EQ(centre.red() > 180, lit_hue[i].red) << names[i];
        EXPECT_EQ(centre.green() > 180, lit_hue[i].green) << names[i];
        EXPECT_LT(centre.blue(), 200) << names[i];
      } else {
        EXPECT_LT(std::max({centre.red(), centre.green(), centre.blue()}), 100) << names[i];
        EXPECT_GT(centre.red() + centre.green(), 10) << names[i];
      }
      // The lamp's cell is cleared; outside it the box keeps its colour.
      EXPECT_EQ(kv_surface_pixel(s, 0, 0), 0u);
      EXPECT_EQ(kv_surface_pixel(s, 11, 3), 0x808080u);
      Save(s, std::string("lamp_") + names[i] + (state != 0 ? "_lit.png" : "_dark.png"));
      kv_surface_destroy(s);
      // Lit and dark alternate along the strip: dark yellow is i = 2, so it goes to 12 * 5 = 60,
      // the sixth box.
      Led(strip, 12 * (2 * i + (state != 0 ? 0 : 1)), 0, 7, 2, state, names[i]);
    }
  }
  Save(strip, "lamps_ratio3.png");
  kv_surface_destroy(strip);
}

}  // namespace
