// The offline runs' shared pieces (defined in offline.cpp): a run's storage,
// the copy of the band state into a cascade, the source's opening and block
// reads, and the block geometry. Every whole-file pass (FiltraOffLine,
// ScanFile, ScanHeadroom) reads and filters through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eqcalc/eqcalc_internal.h"
#include "eqcalc/response.h"

namespace eqcalc {

// A run's private copy of the band state (the caller's arrays are only
// read), as the cascade of its active sections, and its storage.
struct Run {
  Cascade cascade;
  CascadeState state;
  int16_t pcm[kBlockValues] = {};
};

struct Geometry {
  int32_t full, rest, blocks;
  int32_t Count(int32_t k) const { return (k == full && rest != 0) ? rest / 2 : kBlockValues; }
};

// The band state a run filters with, taken once from the exported
// functions' arrays: the coefficient set, whether it is in the second-order
// form (b2 and a2 given; else they are zero here), and each band's gain in
// dB (0: the band is inactive).
struct FilterBands {
  CoefficientSet set;
  bool secondOrder = true;
  int16_t gains[kSetBands] = {};
};

// The arrays of an exported call as a value; b2 and a2 may be null (the
// first-order form).
FilterBands FilterBandsOf(const double* b0, const double* b1, const double* b2, const double* a1,
                          const double* a2, const int16_t* gains);

// The active bands as a cascade, both shelves merged when both are active
// (second-order form only).
void CopyBands(Cascade& c, const FilterBands& bands);

// Opens the source and stands at its data; -1 on failure.
int OpenSource(const char* path, int32_t dataOffset);

// Reads one whole block into pcm; false on a failed read or fewer than need bytes.
bool ReadBlock(int fd, int16_t* pcm, size_t need);

Geometry BlockGeometry(int32_t dataBytes);

}  // namespace eqcalc
