// Drawing surfaces and window handles: what our libraries draw into and enable.
//
// A KvSurface stands where a device context would: a picture that libraries
// draw into from any thread, shown by a widget that repaints on the GUI thread.
// A KvWindow stands where a window handle would: its enabled state can be set
// from any thread and reaches the widget on the GUI thread.
//
// Coordinates are in logical pixels of the surface, y downwards. Colours are
// 0x00RRGGBB. Every function is safe to call from any thread.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvSurface KvSurface;
typedef struct KvWindow KvWindow;
typedef struct KvGdiObject KvGdiObject;  // a pen or a brush

enum { KV_PEN_SOLID = 0, KV_PEN_DOT = 2 };

// A surface that no widget shows, for drawing off screen and for tests.
// Starts black, with a black one-pixel solid pen and a white brush selected.
KV_EXPORT KvSurface* kv_surface_create(int32_t width, int32_t height);
// The same at a device pixel ratio (device pixels per logical pixel), for
// pictures that stay crisp on high-density screens.
KV_EXPORT KvSurface* kv_surface_create_scaled(int32_t width, int32_t height, double device_pixel_ratio);
// Device pixels per logical pixel.
KV_EXPORT double kv_surface_device_pixel_ratio(KvSurface* s);
KV_EXPORT void kv_surface_destroy(KvSurface* s);
KV_EXPORT int32_t kv_surface_width(KvSurface* s);
KV_EXPORT int32_t kv_surface_height(KvSurface* s);
// Reads one logical pixel (0x00RRGGBB; the top-left device pixel of it);
// outside the surface returns 0xFFFFFFFF.
KV_EXPORT uint32_t kv_surface_pixel(KvSurface* s, int32_t x, int32_t y);
// Saves the picture as a PNG file; returns 0 on success.
KV_EXPORT int32_t kv_surface_save_png(KvSurface* s, const char* path);

// Pens (style KV_PEN_SOLID or KV_PEN_DOT, width in pixels, 1 to 64) and solid
// brushes; selecting one returns the object it replaced. A surface's own
// first pen and brush are never freed by kv_delete_object. Deleting an object
// that is still selected is harmless: the surface draws with its own copy, and
// the select that replaces it hands back a stand-in of the surface's with the
// same value (safe to select again, never freed). Selecting a deleted object
// returns null and changes nothing.
KV_EXPORT KvGdiObject* kv_create_pen(int32_t style, int32_t width, uint32_t colour);
KV_EXPORT KvGdiObject* kv_create_brush(uint32_t colour);
KV_EXPORT KvGdiObject* kv_select_object(KvSurface* s, KvGdiObject* obj);
KV_EXPORT void kv_delete_object(KvGdiObject* obj);

// Drawing with the current pen and brush, in whole pixels without smoothing.
// A polygon is filled with the brush through the pixel centres (odd-even
// rule) and its closed outline drawn with the pen. Lines exclude their end
// point; a dotted pen paints every other pixel. kv_rectangle fills the pixels
// left..right-1 x top..bottom-1 with the brush and outlines them with the pen;
// kv_fill_rect fills the same pixels with a colour and leaves pen and brush.
KV_EXPORT void kv_polygon(KvSurface* s, const int32_t* xy, int32_t points);  // xy: x0,y0,x1,y1,...
KV_EXPORT void kv_move_to(KvSurface* s, int32_t x, int32_t y);
KV_EXPORT void kv_line_to(KvSurface* s, int32_t x, int32_t y);
KV_EXPORT void kv_rectangle(KvSurface* s, int32_t left, int32_t top, int32_t right, int32_t bottom);
KV_EXPORT void kv_fill_rect(KvSurface* s, int32_t left, int32_t top, int32_t right, int32_t bottom,
                            uint32_t colour);
// Asks the widget showing the surface (if any) to repaint, queued to the GUI thread.
KV_EXPORT void kv_surface_flush(KvSurface* s);

// Window handles.
KV_EXPORT void kv_window_set_enabled(KvWindow* w, int32_t enabled);
KV_EXPORT int32_t kv_window_is_enabled(KvWindow* w);
// A handle that no widget backs (tests, and callers without a window).
KV_EXPORT KvWindow* kv_window_create_detached(void);
KV_EXPORT void kv_window_destroy(KvWindow* w);

#ifdef __cplusplus
}
#endif
