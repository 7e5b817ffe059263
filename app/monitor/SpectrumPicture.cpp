#include "app/monitor/SpectrumPicture.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/monitor/Spectrum.h"

namespace kv::monitor {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kBlack = kOpaque;

uint32_t Mix(uint32_t a, uint32_t b, int bWeight256) {
  auto ch = [&](int shift) {
    const int x = static_cast<int>((a >> shift) & 0xFFu), y = static_cast<int>((b >> shift) & 0xFFu);
    return static_cast<uint32_t>((x * (256 - bWeight256) + y * bWeight256) >> 8) << shift;
  };
  return ch(16) | ch(8) | ch(0);
}

// Logical rows from the spectrum's upper edge down: the edge itself, and on
// the side of a steeper neighbour the rows down to it, so the edge stays
// joined from column to column. -1 where the level draws nothing.
struct ColumnRows {
  int32_t top = -1;      // first row of the spectrum in this column
  int32_t edgeEnd = -1;  // last row of its edge
  int32_t peak = -1;     // row of the held peak, above the top
};

// The rows of each of the first `columns` logical columns for the levels
// (and the held peaks, when given) in a picture `height` rows high.
std::vector<ColumnRows> RowsOfColumns(const std::vector<float>& levels, const std::vector<float>* peaks, int columns,
                                      int height) {
  std::vector<ColumnRows> rows(static_cast<size_t>(columns));
  auto rowOf = [&](float level) {
    return level > kSpectrumFloorDb ? std::clamp(SpectrumRow(level, height), 0, height - 1) : -1;
  };
  for (int x = 0; x < columns; ++x) rows[static_cast<size_t>(x)].top = rowOf(levels[static_cast<size_t>(x)]);
  for (int x = 0; x < columns; ++x) {
    ColumnRows& r = rows[static_cast<size_t>(x)];
    if (r.top < 0) continue;
    int32_t lowest = r.top;
    for (int n : {x - 1, x + 1}) {
      if (n < 0 || n >= columns) continue;  // the picture's own edge
      const int32_t t = rows[static_cast<size_t>(n)].top;
      lowest = std::max(lowest, (t < 0 ? height : t) - 1);
    }
    r.edgeEnd = lowest;
    if (peaks != nullptr && static_cast<size_t>(x) < peaks->size()) {
      const int32_t p = rowOf((*peaks)[static_cast<size_t>(x)]);
      if (p >= 0 && p < r.top) r.peak = p;
    }
  }
  for (int x = 0; x < columns; ++x) {
    const ColumnRows& r = rows[static_cast<size_t>(x)];
    if (r.top < 0 && peaks != nullptr && static_cast<size_t>(x) < peaks->size()) {
      // Nothing now, yet a peak still held.
      const int32_t p = rowOf((*peaks)[static_cast<size_t>(x)]);
      rows[static_cast<size_t>(x)].peak = p;
    }
  }
  return rows;
}

// The scale: dBFS at the rows of the curve's +12, 0 and -12 dB lines, in the
// spectrum's line colour, for a picture of width x height logical pixels.
void DrawScale(QImage& out, uint32_t line, int width, int height) {
  QPainter painter(&out);
  QFont font = painter.font();
  font.setPixelSize(8);
  painter.setFont(font);
  painter.setPen(QColor::fromRgb(line));
  const int right = width - 3;
  auto label = [&](double levelDb, const QString& text) {
    const int y = SpectrumRow(levelDb, height);
    painter.drawText(QRect(right - 40, y - 10, 40, 10), Qt::AlignRight | Qt::AlignBottom, text);
  };
  painter.drawText(QRect(right - 40, 1, 40, 10), Qt::AlignRight | Qt::AlignTop, QStringLiteral("dBFS"));
  label(-24.0, QStringLiteral("\u221224"));
  label(-48.0, QStringLiteral("\u221248"));
  label(-72.0, QStringLiteral("\u221272"));
}

}  // namespace

SpectrumColours SpectrumColoursFor(uint32_t curve) {
  const int r = static_cast<int>((curve >> 16) & 0xFF), g = static_cast<int>((curve >> 8) & 0xFF),
            b = static_cast<int>(curve & 0xFF);
  const bool bluish = b > r && b >= g;
  SpectrumColours c{};
  if (bluish) {
    c.fill = 0x5A3A0Cu;
    c.line = 0xF0B040u;
    c.peak = 0xFFE2B0u;
  } else {
    c.fill = 0x1C4670u;
    c.line = 0x5EB4F0u;
    c.peak = 0xC8E4FFu;
  }
  // Inside the curve: the curve's colour darkened towards the spectrum's.
  c.shade = Mix(curve & 0xFFFFFFu, c.fill, 150);
  return c;
}

void ComposeSpectrum(const QImage& curve, uint32_t curveColour, const std::vector<float>& levels,
                     const std::vector<float>* peaks, QImage& out) {
  // What is classified stays as graph drew it; the changes go to the copy.
  const QImage base = curve.format() == QImage::Format_RGB32 ? curve : curve.convertToFormat(QImage::Format_RGB32);
  out = base.copy();
  const int dw = out.width(), dh = out.height();
  const double ratio = std::max(1.0, out.devicePixelRatio());
  const int width = static_cast<int>(std::lround(dw / ratio));
  const int height = static_cast<int>(std::lround(dh / ratio));
  if (width <= 0 || height <= 0 || dw <= 0 || dh <= 0) return;
  const SpectrumColours colours = SpectrumColoursFor(curveColour);
  const uint32_t fill = kOpaque | colours.fill, shade = kOpaque | colours.shade, line = kOpaque | colours.line,
                 peak = kOpaque | colours.peak, curveArgb = kOpaque | (curveColour & 0xFFFFFFu);

  // Rows per logical column.
  const int columns = std::min<int>(width, static_cast<int>(levels.size()));
  std::vector<ColumnRows> rows = RowsOfColumns(levels, peaks, columns, height);

  // Device pixels: each belongs to the logical pixel its centre falls in.
  const int reach = static_cast<int>(std::ceil(ratio));  // one logical pixel away
  const auto* src = reinterpret_cast<const uint32_t*>(base.constBits());
  const qsizetype srcStride = base.bytesPerLine() / 4;
  auto* dst = reinterpret_cast<uint32_t*>(out.bits());
  const qsizetype dstStride = out.bytesPerLine() / 4;
  auto at = [&](int x, int y) { return (src[y * srcStride + x] | kOpaque); };
  // A pixel of the curve's colour next to black is on the curve's edge.
  auto onEdge = [&](int x, int y) {
    for (int dy = -reach; dy <= reach; dy += reach)
      for (int dx = -reach; dx <= reach; dx += reach) {
        const int nx = x + dx, ny = y + dy;
        if ((dx || dy) && nx >= 0 && ny >= 0 && nx < dw && ny < dh && at(nx, ny) == kBlack) return true;
      }
    return false;
  };
  // The logical row of each device row.
  std::vector<int> rowOfDevice(static_cast<size_t>(dh));
  for (int dy = 0; dy < dh; ++dy) rowOfDevice[static_cast<size_t>(dy)] = std::min(height - 1, static_cast<int>((dy + 0.5) / ratio));
  for (int dx = 0; dx < dw; ++dx) {
    const int x = std::min(width - 1, static_cast<int>((dx + 0.5) / ratio));
    if (x >= columns) continue;
    const ColumnRows& r = rows[static_cast<size_t>(x)];
    if (r.top < 0 && r.peak < 0) continue;
    const int firstRow = r.peak >= 0 ? r.peak : r.top;
    const int dyFirst = std::max(0, static_cast<int>(std::ceil(firstRow * ratio - 0.5)));
    for (int dy = dyFirst; dy < dh; ++dy) {
      const int y = rowOfDevice[static_cast<size_t>(dy)];
      const uint32_t p = at(dx, dy);
      uint32_t paint;
      if (y == r.peak) {
        paint = peak;
      } else if (r.top < 0 || y < r.top) {
        continue;
      } else if (y <= r.edgeEnd) {
        paint = p == kBlack ? line : shade;
      } else if (p == kBlack) {
        paint = fill;
      } else if (p == curveArgb) {
        break;  // the curve's own fill from here down stays: only the edge shows through it
      } else {
        continue;  // the grid
      }
      if (p == kBlack || (p == curveArgb && !onEdge(dx, dy))) dst[dy * dstStride + dx] = paint;
    }
  }

  DrawScale(out, line, width, height);
}

}  // namespace kv::monitor
