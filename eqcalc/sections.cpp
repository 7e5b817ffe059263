// Filter sections over the library's sample block, and the shelf merge.
// Each pass keeps its state in locals and writes it back once, at its end.

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

namespace eqcalc {

double g_block[kBlockValues];
double g_state[5][2][4];

void ResetSectionState() {
  for (auto& band : g_state)
    for (auto& slot : band)
      for (double& v : slot) v = 0.0;
}

namespace {

// One channel's pass: positions start, start + stride, ... below count.
void Pass2(double* st, int32_t start, int32_t stride, int32_t count, double b0, double b1, double b2,
           double a1, double a2) {
  double x1 = st[0], x2 = st[1], y1 = st[2], y2 = st[3];
  double* blk = g_block;
  for (int32_t i = start; i < count; i += stride) {
    const double x = blk[i];
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    blk[i] = y;
  }
  st[0] = x1;
  st[1] = x2;
  st[2] = y1;
  st[3] = y2;
}

void Pass1(double* st, int32_t start, int32_t stride, int32_t count, double b0, double b1, double a1) {
  double x1 = st[0], y1 = st[2];
  double* blk = g_block;
  for (int32_t i = start; i < count; i += stride) {
    const double x = blk[i];
    const double y = b0 * x + b1 * x1 - a1 * y1;
    x1 = x;
    y1 = y;
    blk[i] = y;
  }
  st[0] = x1;
  st[2] = y1;
}

// Both channels of a stereo block in one loop. Each channel's arithmetic is
// exactly that of its own pass; running the two independent recursions side
// by side only lets the processor overlap them (the recursion is latency-bound).
void PassStereo2(double* l, double* r, int32_t count, double b0, double b1, double b2, double a1,
                 double a2) {
  double lx1 = l[0], lx2 = l[1], ly1 = l[2], ly2 = l[3];
  double rx1 = r[0], rx2 = r[1], ry1 = r[2], ry2 = r[3];
  double* blk = g_block;
  int32_t i = 0;
  for (; i + 1 < count; i += 2) {
    const double xl = blk[i];
    const double xr = blk[i + 1];
    const double yl = b0 * xl + b1 * lx1 + b2 * lx2 - a1 * ly1 - a2 * ly2;
    const double yr = b0 * xr + b1 * rx1 + b2 * rx2 - a1 * ry1 - a2 * ry2;
    lx2 = lx1; lx1 = xl; ly2 = ly1; ly1 = yl;
    rx2 = rx1; rx1 = xr; ry2 = ry1; ry1 = yr;
    blk[i] = yl;
    blk[i + 1] = yr;
  }
  if (i < count) {  // an odd count leaves one value for the left channel
    const double xl = blk[i];
    const double yl = b0 * xl + b1 * lx1 + b2 * lx2 - a1 * ly1 - a2 * ly2;
    lx2 = lx1; lx1 = xl; ly2 = ly1; ly1 = yl;
    blk[i] = yl;
  }
  l[0] = lx1; l[1] = lx2; l[2] = ly1; l[3] = ly2;
  r[0] = rx1; r[1] = rx2; r[2] = ry1; r[3] = ry2;
}

}  // namespace
}  // namespace eqcalc

using namespace eqcalc;

void FiltraSezione2(int16_t band, int32_t count, int16_t channels, double b0, double b1, double b2,
                    double a1, double a2) {
  if (channels == 1) {
    Pass2(g_state[band][0], 0, 1, count, b0, b1, b2, a1, a2);
  } else if (channels == 2) {
    PassStereo2(g_state[band][0], g_state[band][1], count, b0, b1, b2, a1, a2);
  }
}

void FiltraSezione1(int16_t band, int32_t count, int16_t channels, double b0, double b1, double a1) {
  if (channels == 1) {
    Pass1(g_state[band][0], 0, 1, count, b0, b1, a1);
  } else if (channels == 2) {
    Pass1(g_state[band][0], 0, 2, count, b0, b1, a1);
    Pass1(g_state[band][1], 1, 2, count, b0, b1, a1);
  }
}

extern "C" int32_t ImpacCoef(double* b0_3, double* b1_3, double* b2_3, double* a1_3, double* a2_3,
                             double* b0_4, double* b1_4, double* a1_4) {
  // Every right-hand side uses the values from before the call.
  const double hb0 = *b0_3, hb1 = *b1_3, ha1 = *a1_3;
  const double lb0 = *b0_4, lb1 = *b1_4, la1 = *a1_4;
  *b0_3 = hb0 * lb0;
  *b1_3 = hb0 * lb1 + hb1 * lb0;
  *b2_3 = hb1 * lb1;
  *a1_3 = ha1 + la1;
  *a2_3 = ha1 * la1;
  *b0_4 = 0.0;
  *b1_4 = 0.0;
  *a1_4 = 0.0;
  return 0;
}
