// fittings: the hardware-style lamps, level meters and digit counter.
// All positions and sizes are in pixels of the surface drawn into. No caller
// uses a result; each returns 0. Safe to call from any thread.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes level meter `number` (left, top, segment width, length, segments,
// orientation "VER" or "HOR", name). Called once before any DrawVu.
KV_EXPORT int32_t MakeVu(int32_t left, int32_t top, int32_t seg_width, int32_t length,
                         int32_t segments, const char* orientation, const char* name, int32_t number);
// Makes counter digit `digit` (0 is the rightmost) at `left`, `top`, with the
// segment thickness, digit height and style. Called once before DrawDisplay.
KV_EXPORT int32_t MakeDisplay(int32_t left, int32_t top, int32_t seg_len, int32_t height,
                              int32_t style, int32_t digit);
// Draws meter `number` at `level` (-100..99; -1 idle) into dc.
KV_EXPORT int32_t DrawVu(KvSurface* dc, int32_t number, int32_t number_again, int32_t level);
// Draws `value` right-aligned over digits first..last; -1 blanks them.
KV_EXPORT int32_t DrawDisplay(KvSurface* dc, int32_t first, int32_t last, int32_t value,
                              const char* colour);
// Draws a round lamp at (left, top) of diameter `size`, lit when state != 0,
// in "RED", "GREEN" or "YELLOW".
KV_EXPORT int32_t Led(KvSurface* dc, int32_t left, int32_t top, int32_t size, int32_t rim,
                      int32_t state, const char* colour);

#ifdef __cplusplus
}
#endif
