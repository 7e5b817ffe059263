// The display fittings: LED bar meters, seven-segment counter digits and
// round lamps, painted into surfaces with QPainter at the surface's device
// pixel ratio. Meters and digits are made once on the GUI thread and drawn
// from any thread; the registry is guarded by one lock, and each drawing
// works on its own copy of what it needs.
#include "fittings/fittings.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRadialGradient>
#include <QRectF>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "fittings/fittings_internal.h"
#include "platform/surface/kv_surface_qt.h"

namespace kv::fittings {

namespace {

// Turns levels, counts and on/off states into lit and dark shapes on a surface. The Make calls
// check the geometry and store it by number in the two arrays below; the Draw calls copy it out
// again, work out which parts are lit, and paint through PaintSurface before flushing. The mutex
// is held only while an entry is copied or the arrays are cleared, never while painting. A number
// has to be made before it shows, since unmade entries are skipped. Lamps keep no state: Led
// receives all it needs in the call.
std::mutex g_registry_mutex;
std::array<Meter, kMaxMeters> g_meters;
std::array<Digit, kMaxDigits> g_digits;

// Only `name` is folded to upper case, so `want` must be given in capitals. Both strings have to
// end together: "green" matches "GREEN", but "GREE" and "GREENS" do not. Neither pointer may be
// null; callers check first.
bool NameIs(const char* name, const char* want) {
  for (; *name != '\0' && *want != '\0'; ++name, ++want) {
    // The cast matters because toupper is undefined for negative values, which a plain char above
    // 127 can be.
    if (std::toupper(static_cast<unsigned char>(*name)) != *want) return false;
  }
  return *name == '\0' && *want == '\0';
}

}  // namespace

uint8_t SegmentsOfDigit(int digit) {
  static constexpr uint8_t kTable[10] = {
      kSegA | kSegB | kSegC | kSegD | kSegE | kSegF,          // 0
      kSegB | kSegC,                                          // 1
      kSegA | kSegB | kSegG | kSegE | kSegD,                  // 2
      kSegA | kSegB | kSegG | kSegC | kSegD,                  // 3
      kSegF | kSegG | kSegB | kSegC,                          // 4
      kSegA | kSegF | kSegG | kSegC | kSegD,                  // 5
      kSegA | kSegF | kSegG | kSegE | kSegC | kSegD,          // 6
      kSegA | kSegB | kSegC,                                  // 7
      kSegA | kSegB | kSegC | kSegD | kSegE | kSegF | kSegG,  // 8
      kSegA | kSegB | kSegC | kSegD | kSegF | kSegG,          // 9
  };
  // A digit outside 0 to 9 has no segments, which leaves the cell dark.
  return digit >= 0 && digit <= 9 ? kTable[digit] : 0;
}

// Fills out[0] with the lowest digit and works upward, matching digit 0 as the rightmost. With
// four cells, 57 gives 7, 5, 0, 0 and -12 gives 2, 1, 0, minus. `out` must have room for `cells`
// entries.
void CellsForValue(int64_t value, int cells, uint8_t* out) {
  if (cells <= 0) return;
  if (value == -1) {
    std::fill(out, out + cells, uint8_t{0});
    return;
  }
  int digit_cells = cells;
  uint64_t v = static_cast<uint64_t>(value);
  // The minus takes the highest cell, so one fewer is left for digits; with a single cell only the
  // minus shows.
  if (value < 0) {
    out[cells - 1] = kSegG;
    --digit_cells;
    v = static_cast<uint64_t>(-(value + 1)) + 1;  // the magnitude, safe for the most negative value
  }
  // Stops at the number of cells, not when v reaches zero: this gives the leading zeros and drops
  // the digits that do not fit.
  for (int i = 0; i < digit_cells; ++i) {
    out[i] = SegmentsOfDigit(static_cast<int>(v % 10));
    v /= 10;
  }
}

int LitSegments(int32_t level, int32_t segments) {
  if (segments <= 0 || level <= 0) return 0;
  if (level >= 99) return segments;
  // Adding 98 before dividing by 99 rounds up. With 28 segments, level 1 gives 126 / 99 = 1 and
  // level 50 gives 1498 / 99 = 15. The product is taken in 64 bits so that a large segment count
  // cannot overflow it.
  const int64_t lit = (int64_t{level} * segments + 98) / 99;
  return static_cast<int>(std::min<int64_t>(lit, segments));
}

// Integer products avoid rounding in the 9/10 and 3/4 limits. Of 28 segments, 0 to 20 are green,
// 21 to 25 yellow, 26 and 27 red. Red must be tested first, because those indices pass the yellow
// test too.
int SegmentZone(int index, int segments) {
  if (index * 10 >= segments * 9) return 2;
  if (index * 4 >= segments * 3) return 1;
  return 0;
}

Colour ColourFromName(const char* name) {
  if (name == nullptr) return Colour::Red;
  if (NameIs(name, "GREEN")) return Colour::Green;
  if (NameIs(name, "YELLOW")) return Colour::Yellow;
  return Colour::Red;
}

// Returns a copy, so a meter made again during a drawing cannot change the one being painted. A
// number out of range gives a default Meter.
Meter MeterAt(int32_t number) {
  std::lock_guard lock(g_registry_mutex);
  if (number < 0 || number >= kMaxMeters) return {};
  return g_meters[static_cast<size_t>(number)];
}

Digit DigitAt(int32_t number) {
  std::lock_guard lock(g_registry_mutex);
  if (number < 0 || number >= kMaxDigits) return {};
  return g_digits[static_cast<size_t>(number)];
}

// A number out of range is dropped silently; MakeVu still returns 0.
void StoreMeter(int32_t number, const Meter& m) {
  std::lock_guard lock(g_registry_mutex);
  if (number >= 0 && number < kMaxMeters) g_meters[static_cast<size_t>(number)] = m;
}

void StoreDigit(int32_t number, const Digit& d) {
  std::lock_guard lock(g_registry_mutex);
  if (number >= 0 && number < kMaxDigits) g_digits[static_cast<size_t>(number)] = d;
}

void ResetRegistry() {
  std::lock_guard lock(g_registry_mutex);
  g_meters = {};
  g_digits = {};
}

namespace {

// Lit and dark shades of each colour: dark segments and lamps stay faintly
// visible, as unlit LEDs behind a smoked window do.
struct Shades {
  QColor lit, dark, glow;
};

Shades ShadesOf(Colour c) {
  switch (c) {
    case Colour::Green:
      return {QColor(40, 235, 60), QColor(10, 52, 16), QColor(190, 255, 190)};
    case Colour::Yellow:
      return {QColor(255, 214, 30), QColor(60, 50, 8), QColor(255, 248, 200)};
    case Colour::Red:
    default:
      return {QColor(255, 36, 28), QColor(62, 10, 8), QColor(255, 200, 190)};
  }
}

Colour ZoneColour(int zone) { return zone == 2 ? Colour::Red : (zone == 1 ? Colour::Yellow : Colour::Green); }

// Relies on the limits MakeVu sets: at least one segment, so the divisions are defined, and at
// most (length + 1) / 2, so each segment gets a pixel or more.
void PaintMeter(QPainter& p, const Meter& m, int32_t level) {
  p.setRenderHint(QPainter::Antialiasing, false);
  const QRect box = m.vertical ? QRect(m.left, m.top, m.seg_width, m.length) : QRect(m.left, m.top, m.length, m.seg_width);
  p.fillRect(box, Qt::black);
  const int lit = LitSegments(level, m.segments);
  // Whole logical pixels with one pixel of black between segments; the
  // pixels left over go one each to the segments nearest the start.
  const int usable = m.length - (m.segments - 1);
  // Length 83 with 28 segments leaves 83 - 27 = 56 pixels, 2 each. Length 90 leaves 63: again 2
  // each, and the first 7 segments get a third.
  const int base = usable / m.segments;
  const int extra = usable % m.segments;
  int from = 0;
  for (int i = 0; i < m.segments; ++i) {
    const int size = base + (i < extra ? 1 : 0);
    const Shades sh = ShadesOf(ZoneColour(SegmentZone(i, m.segments)));
    const QColor& c = i < lit ? sh.lit : sh.dark;
    if (m.vertical) {
      // `from` counts up from the bottom while y grows downward, so the segment's own size is
      // subtracted as well to find its top edge. The last segment then ends exactly at m.top.
      p.fillRect(QRect(m.left, m.top + m.length - from - size, m.seg_width, size), c);
    } else {
      p.fillRect(QRect(m.left + from, m.top, size, m.seg_width), c);
    }
    from += size + 1;
  }
}

// One segment between two points of its centre line, t thick: a bar with
// square ends (style 0) or pointed ends (bevelled).
void PaintSegment(QPainter& p, QPointF a, QPointF b, double t, bool bevelled, const QColor& c) {
  // An exact comparison works because PaintDigit passes the identical y value for both ends of a
  // horizontal segment.
  const bool horizontal = a.y() == b.y();
  const double h = t / 2.0;
  if (!bevelled) {
    const QRectF r = horizontal ? QRectF(a.x(), a.y() - h, b.x() - a.x(), t) : QRectF(a.x() - h, a.y(), t, b.y() - a.y());
    p.fillRect(r, c);
    return;
  }
  // The six corners run round the outline in order, with the tips at a and b and the shoulders set
  // in by half the thickness. Another order would make the polygon cross itself.
  QPointF pts[6];
  if (horizontal) {
    pts[0] = {a.x(), a.y()};
    pts[1] = {a.x() + h, a.y() - h};
    pts[2] = {b.x() - h, b.y() - h};
    pts[3] = {b.x(), b.y()};
    pts[4] = {b.x() - h, b.y() + h};
    pts[5] = {a.x() + h, a.y() + h};
  } else {
    pts[0] = {a.x(), a.y()};
    pts[1] = {a.x() + h, a.y() + h};
    pts[2] = {b.x() + h, b.y() - h};
    pts[3] = {b.x(), b.y()};
    pts[4] = {b.x() - h, b.y() - h};
    pts[5] = {a.x() - h, a.y() + h};
  }
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(pts, 6);
}

void PaintDigit(QPainter& p, const Digit& d, uint8_t segments, Colour colour) {
  const double w = d.width;
  const double hgt = d.height;
  // The cell: the digit's box and one pixel around it.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(d.left, d.top, d.width, d.height), Qt::black);
  // Too small for seven distinct segments: the black box is left as it is.
  if (w < 3 || hgt < 5) return;
  // Bevelled segments are drawn smooth at the surface's resolution.
  const bool bevelled = d.style != 0;
  p.setRenderHint(QPainter::Antialiasing, bevelled);
  // Thickness follows the smaller of the width and half the height, in whole pixels and at least
  // 1. A 9 x 16 digit gives min(9, 8) / 4.5 = 1.78, rounded to 2.
  const double t = std::max(1.0, std::round(std::min(w, hgt / 2.0) / 4.5));
  const double gap = bevelled ? 0.5 : 0.0;
  const double x0 = d.left;
  const double y0 = d.top;
  const double lx = x0 + t / 2.0;           // left centre line
  const double rx = x0 + w - t / 2.0;       // right centre line
  const double ty = y0 + t / 2.0;           // top centre line
  const double my = y0 + hgt / 2.0;         // middle
  const double by = y0 + hgt - t / 2.0;     // bottom
  // Bevelled segments run between the centre lines, held back by the gap so that tips do not
  // touch. Square ones start a full thickness in, clear of the uprights, which leaves the corners
  // black.
  const double hx0 = bevelled ? lx + gap : x0 + t;
  const double hx1 = bevelled ? rx - gap : x0 + w - t;
  const Shades sh = ShadesOf(colour);
  auto col = [&](uint8_t bit) { return (segments & bit) != 0 ? sh.lit : sh.dark; };
  if (bevelled) {
    PaintSegment(p, {hx0, ty}, {hx1, ty}, t, true, col(kSegA));
    PaintSegment(p, {hx0, my}, {hx1, my}, t, true, col(kSegG));
    PaintSegment(p, {hx0, by}, {hx1, by}, t, true, col(kSegD));
    PaintSegment(p, {rx, ty + gap}, {rx, my - gap}, t, true, col(kSegB));
    PaintSegment(p, {rx, my + gap}, {rx, by - gap}, t, true, col(kSegC));
    PaintSegment(p, {lx, my + gap}, {lx, by - gap}, t, true, col(kSegE));
    PaintSegment(p, {lx, ty + gap}, {lx, my - gap}, t, true, col(kSegF));
  } else {
    // The middle bar's top edge is brought to a whole pixel, as this style is painted without
    // antialiasing. At height 15 and thickness 2 it lies 6 pixels down instead of 6.5, and the
    // uprights end and restart at the same edge.
    const double mt = std::floor(my - t / 2.0);
    PaintSegment(p, {hx0, y0 + t / 2.0}, {hx1, y0 + t / 2.0}, t, false, col(kSegA));
    PaintSegment(p, {hx0, mt + t / 2.0}, {hx1, mt + t / 2.0}, t, false, col(kSegG));
    PaintSegment(p, {hx0, y0 + hgt - t / 2.0}, {hx1, y0 + hgt - t / 2.0}, t, false, col(kSegD));
    PaintSegment(p, {rx, y0 + t}, {rx, mt}, t, false, col(kSegB));
    PaintSegment(p, {rx, mt + t}, {rx, y0 + hgt - t}, t, false, col(kSegC));
    PaintSegment(p, {lx, mt + t}, {lx, y0 + hgt - t}, t, false, col(kSegE));
    PaintSegment(p, {lx, y0 + t}, {lx, mt}, t, false, col(kSegF));
  }
}

void PaintLamp(QPainter& p, int32_t left, int32_t top, int32_t size, int32_t rim, bool lit, Colour colour) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(left, top, size + 2 * rim, size), Qt::black);
  if (size <= 0) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  const Shades sh = ShadesOf(colour);
  const QRectF lens(left + rim, top, size, size);
  // A thin dark bezel, then the lens: lit with a bright core, dark with a
  // faint tint of its colour.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(28, 28, 28));
  p.drawEllipse(lens);
  // The half-pixel inset leaves the bezel visible as a ring around the lens.
  const QRectF inner = lens.adjusted(0.5, 0.5, -0.5, -0.5);
  if (lit) {
    // The bright core sits up and to the left of the centre: for size 7, by 0.84 pixels each way,
    // with a radius of 3.85.
    QRadialGradient g(inner.center() - QPointF(size * 0.12, size * 0.12), size * 0.55);
    g.setColorAt(0.0, sh.glow);
    g.setColorAt(0.45, sh.lit);
    g.setColorAt(1.0, sh.lit.darker(130));
    p.setBrush(g);
  } else {
    p.setBrush(sh.dark);
  }
  p.drawEllipse(inner);
}

}  // namespace
}  // namespace kv::fittings

using namespace kv::fittings;

extern "C" {

int32_t MakeVu(int32_t left, int32_t top, int32_t seg_width, int32_t length, int32_t segments,
               const char* orientation, const char* name, int32_t number) {
  (void)name;  // a meter is known by its number; the name only labels the call
  // Unusable sizes store nothing, so a meter made earlier under this number stays as it was.
  if (seg_width <= 0 || length <= 0 || segments <= 0) return 0;
  Meter m;
  m.made = true;
  m.left = left;
  m.top = top;
  m.seg_width = seg_width;
  m.length = length;
  // Each segment needs a pixel, and a pixel of gap to the next: no more than fit.
  m.segments = std::min(segments, (length + 1) / 2);
  // Anything but "HOR", null included, gives a vertical meter.
  m.vertical = orientation == nullptr || !NameIs(orientation, "HOR");
  StoreMeter(number, m);
  return 0;
}

int32_t MakeDisplay(int32_t left, int32_t top, int32_t seg_len, int32_t height, int32_t style, int32_t digit) {
  if (seg_len <= 0 || height <= 0) return 0;
  Digit d;
  d.made = true;
  d.left = left;
  d.top = top;
  d.width = seg_len;
  d.height = height;
  d.style = style;
  StoreDigit(digit, d);
  return 0;
}

int32_t DrawVu(KvSurface* dc, int32_t number, int32_t number_again, int32_t level) {
  if (dc == nullptr) return 0;
  const int32_t lo = std::min(number, number_again);
  const int32_t hi = std::max(number, number_again);
  // The numbers may come in either order, and those outside the registry are passed over. Each
  // meter is copied under its own lock, so a run is not one snapshot.
  for (int32_t n = std::max(lo, 0); n <= hi && n < kMaxMeters; ++n) {
    const Meter m = MeterAt(n);
    if (!m.made) continue;
    kv::PaintSurface(dc, [&](QPainter& p) { PaintMeter(p, m, level); });
  }
  kv_surface_flush(dc);
  return 0;
}

int32_t DrawDisplay(KvSurface* dc, int32_t first, int32_t last, int32_t value, const char* colour) {
  if (dc == nullptr) return 0;
  // Clamping comes before the cells are counted, so the value's lowest digit lands on the lowest
  // digit number inside the registry: a run from -2 to 3 becomes 0 to 3, with four cells.
  const int32_t lo = std::max(std::min(first, last), 0);
  const int32_t hi = std::min(std::max(first, last), kMaxDigits - 1);
  if (lo > hi) return 0;
  std::array<uint8_t, kMaxDigits> cells{};
  CellsForValue(value, hi - lo + 1, cells.data());
  const Colour c = ColourFromName(colour);
  std::array<Digit, kMaxDigits> digits;
  // Copied before painting starts, so the registry lock is not held inside PaintSurface.
  for (int32_t n = lo; n <= hi; ++n) digits[static_cast<size_t>(n - lo)] = DigitAt(n);
  kv::PaintSurface(dc, [&](QPainter& p) {
    for (int32_t n = lo; n <= hi; ++n) {
      const Digit& d = digits[static_cast<size_t>(n - lo)];
      // An unmade digit still uses up its place in the value; its neighbours do not close the gap.
      if (d.made) PaintDigit(p, d, cells[static_cast<size_t>(n - lo)], c);
    }
  });
  kv_surface_flush(dc);
  return 0;
}

int32_t Led(KvSurface* dc, int32_t left, int32_t top, int32_t size, int32_t rim, int32_t state, const char* colour) {
  if (dc == nullptr) return 0;
  // The limits keep size + 2 * rim in PaintLamp at 12288 or less, so the sum cannot overflow, and
  // turn negative sizes into 0.
  size = std::clamp(size, 0, 4096);
  rim = std::clamp(rim, 0, 4096);
  const Colour c = ColourFromName(colour);
  kv::PaintSurface(dc, [&](QPainter& p) { PaintLamp(p, left, top, size, rim, state != 0, c); });
  kv_surface_flush(dc);
  return 0;
}

}  // extern "C"
