// eqcalc25: band filter design and offline filtering.
//
// Units everywhere: frequencies and widths in Hz, gains in whole dB
// (negative = cut), sample rates in samples per second. Coefficients are the
// section H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), always in
// the order b0, b1, b2, a1, a2; band 0..2 parametric, 3 high shelf, 4 low shelf.
//
// The designers keep module state (the reference angle), so calls must not run
// concurrently. ImpacCoef touches only its arguments and is thread-safe.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parametric band. type 0: resonator design; any other value: transformed
// design. freq: centre in Hz; rate: samples/s; gain: dB; width: bandwidth in Hz.
// Writes all five coefficients, reads none of them.
KV_EXPORT void CalcoloCoefMd(int16_t type, int16_t freq, int32_t rate, int16_t gain, int16_t width,
                             double* b0, double* b1, double* b2, double* a1, double* a2);

// High shelf (first order, b2 = a2 = 0). freq: corner in Hz; gain: dB.
KV_EXPORT void CalcoloCoefHs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1,
                             double* b2, double* a1, double* a2);

// Low shelf (first order, b2 = a2 = 0). freq: corner in Hz; gain: dB.
KV_EXPORT void CalcoloCoefLs(int16_t freq, int32_t rate, int16_t gain, double* b0, double* b1,
                             double* b2, double* a1, double* a2);

// Merges the low shelf (band 4, first order) into the high shelf (band 3) as one
// second-order section written into band 3; band 4's b0, b1 and a1 become 0.0,
// its b2 and a2 are not touched. Returns 0.
KV_EXPORT int32_t ImpacCoef(double* b0_3, double* b1_3, double* b2_3, double* a1_3, double* a2_3,
                            double* b0_4, double* b1_4, double* a1_4);

// Progress of an offline run, called once per block before the block is read.
// right: the bar's right edge in pixels (1 at the first block, growing towards
// 133, the inner width of the progress bar); k: the block about to be read,
// 0 .. blocks - 1; blocks: the run's block count. user: the caller's pointer.
typedef void (*KvProgressFn)(void* user, int32_t right, int32_t k, int32_t blocks);

// Result of FiltraOffLine when the source cannot be opened or positioned at
// its data offset: nothing has been appended to the target.
#define KV_OFFLINE_SOURCE_ERROR (-1)
// Result of FiltraOffLine when the target cannot be opened for appending
// (nothing appended) or an append fails part-way (the target is incomplete).
#define KV_OFFLINE_TARGET_ERROR (-2)
// Result of FiltraOffLine when a read of the source fails, or the source ends
// before dataBytes bytes were read (it shrank while it was processed): the
// target is incomplete and must not be used.
#define KV_OFFLINE_READ_ERROR (-3)

// Filters dataBytes bytes of 16-bit little-endian samples of `source`, read
// from byte dataOffset in blocks of 32768 bytes, through every band whose gain
// in bandGains (dB, 5 values) is non-zero, in band order, then applies gainDb
// (dB), clips to -32768..32767, rounds (exact halves towards zero) and appends
// the samples to `target`, which already holds its 44-byte header.
// channels: 1 or 2 (interleaved). b0..a2: the five coefficient arrays of five
// doubles each; when b2 or a2 is null every band runs as a first-order section.
// The caller's arrays are only read (shelves are merged on a private copy).
// An odd last byte is dropped. progress may be null. Returns the number of
// clipped samples (>= 0), or KV_OFFLINE_SOURCE_ERROR, KV_OFFLINE_TARGET_ERROR
// or KV_OFFLINE_READ_ERROR (negative; a failed read or a source that ends
// before dataBytes bytes, after which the target is incomplete).
// Each run keeps its own state, so runs on different threads may overlap.
KV_EXPORT int32_t FiltraOffLine(KvProgressFn progress, void* user, const char* source,
                                const char* target, int32_t dataBytes, int32_t dataOffset,
                                const double* b0, const double* b1, const double* b2,
                                const double* a1, const double* a2, double gainDb,
                                const int16_t* bandGains, int16_t channels);

// Result of a pass whose progress function asked it to stop (ScanHeadroom,
// FiltraOffLineFd, ScanFileStoppable).
#define KV_OFFLINE_STOPPED (-4)

// Progress of a pass that can be stopped: as KvProgressFn; return non-zero
// to stop the pass before block k is read.
typedef int32_t (*KvStoppableProgressFn)(void* user, int32_t right, int32_t k, int32_t blocks);

// FiltraOffLine's run appending to an open descriptor instead of a path: a
// file, a pipe or a device, written in order from where it stands, never
// sought and never closed (the caller owns it). Same arguments and results,
// and a progress function that may stop the run: KV_OFFLINE_STOPPED, with
// only the blocks before that one appended. When the result is
// KV_OFFLINE_TARGET_ERROR and writeErrno is not null, *writeErrno is the
// failed write's errno (EIO for a write that took nothing).
KV_EXPORT int32_t FiltraOffLineFd(KvStoppableProgressFn progress, void* user, const char* source,
                                  int32_t targetFd, int32_t dataBytes, int32_t dataOffset,
                                  const double* b0, const double* b1, const double* b2,
                                  const double* a1, const double* a2, double gainDb,
                                  const int16_t* bandGains, int16_t channels, int32_t* writeErrno);

// Runs the same filtering as FiltraOffLine without writing anything and
// returns the gain in dB that puts the loudest filtered sample at targetDb
// (dB below full scale 32767, -3 .. 0); 0.0 for a silent or empty source.
// Returns NaN (test with isnan) when the source cannot be opened or
// positioned at its data offset, when a read fails, or when the source ends
// before dataBytes bytes.
KV_EXPORT double ScanFile(KvProgressFn progress, void* user, const char* source,
                          int32_t dataBytes, int32_t dataOffset, const double* b0,
                          const double* b1, const double* b2, const double* a1, const double* a2,
                          double targetDb, const int16_t* bandGains, int16_t channels);

// ScanFile with a progress function that may stop it. Returns 0 with the gain
// in *gainDb (dB, exactly ScanFile's), or KV_OFFLINE_SOURCE_ERROR,
// KV_OFFLINE_READ_ERROR or KV_OFFLINE_STOPPED (*gainDb untouched).
KV_EXPORT int32_t ScanFileStoppable(KvStoppableProgressFn progress, void* user, const char* source,
                                    int32_t dataBytes, int32_t dataOffset, const double* b0,
                                    const double* b1, const double* b2, const double* a1,
                                    const double* a2, double targetDb, const int16_t* bandGains,
                                    int16_t channels, double* gainDb);

// What a plain run would meet, measured in one pass over the source.
typedef struct KvHeadroom {
  // Per channel (0 left or mono, 1 right; 1 stays 0 for mono): the filtered
  // values' largest and smallest, in sample units (full scale 32767), before
  // any gain: the values ScanFile measures.
  double highest[2];
  double lowest[2];
  // Per channel: the larger magnitude of the two, and it in dB relative to
  // 32767 (dBFS; -HUGE_VAL for a silent channel).
  double peak[2];
  double peakDbfs[2];
  // How many samples FiltraOffLine at gainDb would clip (its count exactly).
  int64_t clips;
  // The highest volume in hundredths of a dB from -90.00 to +3.00 dB at which
  // FiltraOffLine clips nothing; NaN when even -90 dB clips.
  double safeVolumeDb;
} KvHeadroom;

// Runs the filtering of ScanFile over the source once and fills *out for a
// plain run at gainDb (dB). Returns 0, or KV_OFFLINE_SOURCE_ERROR,
// KV_OFFLINE_READ_ERROR (as FiltraOffLine) or KV_OFFLINE_STOPPED; *out is
// filled only on 0. progress may be null.
KV_EXPORT int32_t ScanHeadroom(KvStoppableProgressFn progress, void* user, const char* source,
                               int32_t dataBytes, int32_t dataOffset, const double* b0,
                               const double* b1, const double* b2, const double* a1,
                               const double* a2, double gainDb, const int16_t* bandGains,
                               int16_t channels, KvHeadroom* out);

// Where ScanHeadroomBlocks hands each block once it is filtered: fn(user,
// input, filtered, count) with the block's count 16-bit values as read
// (channels interleaved, sample units) and the same count of values after
// the bands, before any gain (doubles, sample units: full scale 32767). The
// arrays are valid only during the call. A non-zero result stops the pass
// (KV_OFFLINE_STOPPED).
typedef struct KvBlockSink {
  int32_t (*fn)(void* user, const int16_t* input, const double* filtered, int32_t count);
  void* user;
} KvBlockSink;

// ScanHeadroom's pass that also hands every block to *sink (which may be
// null), so a caller measures more of the filtered signal in the same pass.
// Same arguments and results as ScanHeadroom.
KV_EXPORT int32_t ScanHeadroomBlocks(KvStoppableProgressFn progress, void* user,
                                     const char* source, int32_t dataBytes, int32_t dataOffset,
                                     const double* b0, const double* b1, const double* b2,
                                     const double* a1, const double* a2, double gainDb,
                                     const int16_t* bandGains, int16_t channels,
                                     const KvBlockSink* sink, KvHeadroom* out);

// The highest volume in hundredths of a dB from -90.00 to +3.00 dB at which
// no filtered value from lowest to highest (sample units) is clipped by
// FiltraOffLine's arithmetic; NaN when even -90 dB clips.
KV_EXPORT double SafeVolumeDb(double highest, double lowest);

#ifdef __cplusplus
}
#endif
