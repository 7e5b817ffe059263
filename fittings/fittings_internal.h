// Inside fittings: what each display shows, as pure functions apart from
// the painting, and the registry of meters and digits made at start-up.
#pragma once

#include <cstdint>

namespace kv::fittings {

constexpr int kMaxMeters = 16;
constexpr int kMaxDigits = 16;

// Seven-segment bits: a top, b upper right, c lower right, d bottom,
// e lower left, f upper left, g middle.
enum : uint8_t {
  kSegA = 1 << 0,
  kSegB = 1 << 1,
  kSegC = 1 << 2,
  kSegD = 1 << 3,
  kSegE = 1 << 4,
  kSegF = 1 << 5,
  kSegG = 1 << 6,
};

// The segments of decimal digit 0..9 (others: none).
uint8_t SegmentsOfDigit(int digit);

// The segments of each cell of a run of `cells` cells (out[0] the rightmost)
// showing `value`: -1 blanks every cell; 0 or more fills the run with the
// value's lowest digits, leading cells showing 0 (a counter's look), so a
// value wider than the run rolls over as an odometer would; any other
// negative value puts a minus in the leftmost cell and the magnitude's lowest
// digits in the others.
void CellsForValue(int64_t value, int cells, uint8_t* out);

// How many of `segments` segments a level lights: none at 0 and below (the
// idle -1 and every peak under -45 dB), all at 99 and above, and in between
// level * segments / 99 rounded up, so the faintest signal lights one.
int LitSegments(int32_t level, int32_t segments);

// The colour zone of segment `index` (0 nearest the start of the meter):
// 0 green, 1 yellow (the top quarter), 2 red (the top tenth).
int SegmentZone(int index, int segments);

// Colours by name, as the callers spell them: "RED", "GREEN", "YELLOW"
// (case ignored); any other name, or none, is red.
enum class Colour { Red, Green, Yellow };
Colour ColourFromName(const char* name);

struct Meter {
  bool made = false;
  int32_t left = 0, top = 0;
  int32_t seg_width = 0;  // across the meter
  int32_t length = 0;     // along the meter
  int32_t segments = 0;
  bool vertical = true;
};

struct Digit {
  bool made = false;
  int32_t left = 0, top = 0;
  int32_t width = 0;   // the horizontal segments' length: the digit's width
  int32_t height = 0;  // the digit's height
  int32_t style = 0;   // 0 square segments, else bevelled segments
};

// Copies of what MakeVu and MakeDisplay stored (made = false when unknown).
Meter MeterAt(int32_t number);
Digit DigitAt(int32_t number);
// What MakeVu and MakeDisplay store; numbers outside the registry are ignored.
void StoreMeter(int32_t number, const Meter& m);
void StoreDigit(int32_t number, const Digit& d);
// Forgets every meter and digit (tests).
void ResetRegistry();

}  // namespace kv::fittings
