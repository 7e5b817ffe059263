// fittings: the hardware-style lamps, level meters and digit counter.
// All positions and sizes are in pixels of the surface drawn into. No caller
// uses a result; each returns 0. Safe to call from any thread; every drawing
// call flushes the surface, so that the widget showing it repaints.
//
// What the numbers mean:
// - A level meter is a bar of LED segments on black, filling from the bottom
//   (vertical) or from the left (horizontal): green, then yellow for the top
//   quarter, red for the top tenth; unlit segments stay faintly visible. The
//   main window's MakeVu(1, 1, 15, 83, 28, "VER", ...) is a 15 x 83 bar at
//   (1, 1) of 28 segments, each 2 pixels with a 1-pixel gap.
// - Level to lit segments: level <= 0 (the idle -1, and every peak under
//   -45 dB) lights none, 99 and above light all, and in between
//   level * segments / 99 rounded up, so the faintest signal lights one.
// - A counter digit is a red seven-segment figure of seg_len x height pixels
//   at (left, top); style 0 has square segments, any other style bevelled
//   ones. The main window's MakeDisplay(x, 3, 9, 16, 1, n) makes 9 x 16
//   bevelled digits, 2 pixels thick, 13 pixels apart.
// - DrawDisplay fills its run of digits with the value's lowest digits and
//   leading zeros (a counter's look); a value wider than the run rolls over
//   as an odometer does (an eight-digit count shows its last eight digits).
//   -1 blanks the run; another negative value shows a minus in the run's
//   leftmost digit and the magnitude in the others.
// - Led(dc, 0, 0, 7, 2, ...) draws a round lamp 7 pixels across, set 2 pixels
//   in from the left: the lamp's cell is size + 2 * rim wide and size high,
//   cleared to black first. A lit lamp glows from a bright core; a dark lamp
//   keeps a faint tint of its colour.
// - Colour names "RED", "GREEN", "YELLOW" (case ignored); any other name is red.
// Drawing is at the surface's device pixel ratio, so it stays crisp.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes level meter `number` (0..15): left, top in pixels, seg_width the
// bar's thickness and length its length in pixels, `segments` LED segments
// (no more than (length + 1) / 2 are kept), orientation "VER" (bottom to top) or
// "HOR" (left to right), and a name that only labels the call. Called once
// before any DrawVu; making a number again replaces it.
KV_EXPORT int32_t MakeVu(int32_t left, int32_t top, int32_t seg_width, int32_t length,
                         int32_t segments, const char* orientation, const char* name, int32_t number);
// Makes counter digit `digit` (0..15; 0 is the rightmost) at `left`, `top`,
// seg_len pixels wide (the length of its horizontal segments), `height`
// pixels high, style 0 square or otherwise bevelled segments. Called once
// before DrawDisplay.
KV_EXPORT int32_t MakeDisplay(int32_t left, int32_t top, int32_t seg_len, int32_t height,
                              int32_t style, int32_t digit);
// Draws meters `number` to `number_again` (callers pass the same number
// twice) at `level` (-100..99; -1 idle) into dc. Unmade meters draw nothing.
KV_EXPORT int32_t DrawVu(KvSurface* dc, int32_t number, int32_t number_again, int32_t level);
// Draws `value` right-aligned over digits first..last (either order); -1
// blanks them. Unmade digits draw nothing.
KV_EXPORT int32_t DrawDisplay(KvSurface* dc, int32_t first, int32_t last, int32_t value,
                              const char* colour);
// Draws a round lamp of diameter `size` pixels, `rim` pixels right of `left`,
// its top at `top`, lit when state != 0, in "RED", "GREEN" or "YELLOW".
KV_EXPORT int32_t Led(KvSurface* dc, int32_t left, int32_t top, int32_t size, int32_t rim,
                      int32_t state, const char* colour);

#ifdef __cplusplus
}
#endif
