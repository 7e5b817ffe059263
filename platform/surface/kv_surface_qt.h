// The Qt side of the surface layer for our own display libraries: paint into a
// surface with a QPainter under the surface's lock. The painter works in
// logical pixels at the surface's device pixel ratio, so that round and
// slanted shapes stay crisp on high-density screens.
#pragma once

#include <QPainter>

#include <type_traits>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

namespace kv {

// Runs `paint` with a painter on the surface's picture while holding its lock.
// Any thread. Do not call other kv_surface functions on the same surface from
// inside `paint`.
KV_EXPORT void PaintSurfaceRaw(KvSurface* s, void (*paint)(QPainter& painter, void* ctx), void* ctx);

// The same with any callable; nothing is allocated to carry it.
template <typename Paint>
void PaintSurface(KvSurface* s, Paint&& paint) {
  using P = std::remove_reference_t<Paint>;
  PaintSurfaceRaw(
      s, [](QPainter& painter, void* ctx) { (*static_cast<P*>(ctx))(painter); },
      const_cast<void*>(static_cast<const void*>(&paint)));
}

}  // namespace kv
