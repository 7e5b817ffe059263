// The offline runs' block pass: every active section over each sample in one
// walk of the block, then the run's own last stage (gain, clip and round into
// the 16-bit buffer, or the peak). A section's recursion waits on its own
// previous output; walking the sections one after another per sample lets the
// processor overlap the independent recursions of different sections instead
// of running one latency-bound chain after another.
//
// Every section computes exactly y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (or
// the first-order form) in that order, in double precision, as a section pass
// over the block would; only the interleaving of independent work changes,
// so the results are the same bit for bit. The input history of a section is
// the output history of the one before it, so each section keeps only y1, y2.
//
// Stereo frames travel as one pair of doubles (left, right) in an SSE2
// register on x86-64, whose baseline guarantees SSE2; elsewhere, and when a
// test asks for the plain kernel, each channel has a walk of its own.

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "eqcalc/eqcalc_internal.h"
#include "eqcalc/headroom_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KV_HAVE_SSE2 1
#else
#define KV_HAVE_SSE2 0
#endif

namespace eqcalc {
namespace {

// Read by every run (on any thread), set only by tests and benchmarks.
std::atomic<Kernel> g_kernel{KV_HAVE_SSE2 ? Kernel::kSse2 : Kernel::kPlain};

// The lanes: one channel value, or a stereo frame in one SSE2 register (left
// in the low lane). Each loads its values from the state slots (left, right;
// a channel value from the slot it is given) and from the 16-bit samples of
// one frame, exactly as the scalar conversion would.
struct Mono {
  double v;
  static Mono Splat(double c) { return {c}; }
  static Mono Load(const int16_t* p) { return {static_cast<double>(p[0])}; }
  static Mono LoadState(const double* slots) { return {slots[0]}; }
  static void StoreState(double* slots, Mono m) { slots[0] = m.v; }
};
inline Mono operator+(Mono a, Mono b) { return {a.v + b.v}; }
inline Mono operator-(Mono a, Mono b) { return {a.v - b.v}; }
inline Mono operator*(Mono a, Mono b) { return {a.v * b.v}; }

#if KV_HAVE_SSE2
struct PairSse {
  __m128d v;
  static PairSse Splat(double c) { return {_mm_set1_pd(c)}; }
  static PairSse Load(const int16_t* p) {
    int32_t both;
    std::memcpy(&both, p, sizeof both);
    const __m128i w = _mm_cvtsi32_si128(both);
    // Each sample into the top half of a 32-bit lane, shifted down with its sign.
    return {_mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16))};
  }
  static PairSse LoadState(const double* slots) { return {_mm_loadu_pd(slots)}; }
  static void StoreState(double* slots, PairSse x) { _mm_storeu_pd(slots, x.v); }
};
inline PairSse operator+(PairSse a, PairSse b) { return {_mm_add_pd(a.v, b.v)}; }
inline PairSse operator-(PairSse a, PairSse b) { return {_mm_sub_pd(a.v, b.v)}; }
inline PairSse operator*(PairSse a, PairSse b) { return {_mm_mul_pd(a.v, b.v)}; }
#endif

// Gain, clip and round of one value, as the run's last stage: an unstable
// section's NaN becomes 0; halves round towards zero.
inline int16_t FinishScalar(double y, double linear, int32_t& clips) {
  double v = y * linear;
  if (v != v) v = 0.0;
  if (v > 32767.0) {
    v = 32767.0;
    ++clips;
  }
  if (v < -32768.0) {
    v = -32768.0;
    ++clips;
  }
  return RoundSample(v);
}

inline void PeakScalar(double y, double& peak) {
  const double a = y < 0.0 ? -y : y;
  if (a > peak) peak = a;
}

// The two last stages, per lane type. Write: gain, clip, round, store over
// the frame's input. Peak: the largest magnitude so far (a NaN never wins).
struct WriteStage {
  double linear;
  int32_t clips = 0;
  void operator()(Mono y, int16_t* p) { p[0] = FinishScalar(y.v, linear, clips); }
#if KV_HAVE_SSE2
  __m128i clipCount = _mm_setzero_si128();  // 64-bit lanes, counted down by masks
  void operator()(PairSse y, int16_t* p) {
    __m128d v = _mm_mul_pd(y.v, _mm_set1_pd(linear));
    v = _mm_and_pd(v, _mm_cmpord_pd(v, v));
    const __m128d hi = _mm_set1_pd(32767.0), lo = _mm_set1_pd(-32768.0);
    const __m128d over = _mm_cmpgt_pd(v, hi), under = _mm_cmplt_pd(v, lo);
    clipCount = _mm_sub_epi64(clipCount, _mm_castpd_si128(_mm_or_pd(over, under)));
    v = _mm_max_pd(_mm_min_pd(v, hi), lo);
    // Towards zero, then one up when the rest exceeds a half, one down when
    // it is below minus a half (the rest is exact).
    __m128i s = _mm_cvttpd_epi32(v);
    const __m128d rest = _mm_sub_pd(v, _mm_cvtepi32_pd(s));
    const __m128i up = _mm_castpd_si128(_mm_cmpgt_pd(rest, _mm_set1_pd(0.5)));
    const __m128i down = _mm_castpd_si128(_mm_cmplt_pd(rest, _mm_set1_pd(-0.5)));
    s = _mm_sub_epi32(s, _mm_shuffle_epi32(up, _MM_SHUFFLE(3, 3, 2, 0)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(down, _MM_SHUFFLE(3, 3, 2, 0)));
    const int32_t both = _mm_cvtsi128_si32(_mm_packs_epi32(s, s));
    std::memcpy(p, &both, sizeof both);
  }
  int32_t Clips() {
    int64_t lanes[2];
    std::memcpy(lanes, &clipCount, sizeof lanes);
    return clips + static_cast<int32_t>(lanes[0] + lanes[1]);
  }
#else
  int32_t Clips() { return clips; }
#endif
};

struct PeakStage {
  double peak;
  void operator()(Mono y, int16_t*) { PeakScalar(y.v, peak); }
#if KV_HAVE_SSE2
  __m128d peaks = _mm_setzero_pd();
  void operator()(PairSse y, int16_t*) {
    const __m128d a = _mm_andnot_pd(_mm_set1_pd(-0.0), y.v);
    peaks = _mm_max_pd(a, peaks);  // NaN in a gives peaks back
  }
  double Peak() {
    double lanes[2];
    _mm_storeu_pd(lanes, peaks);
    double p = peak;
    PeakScalar(lanes[0], p);
    PeakScalar(lanes[1], p);
    return p;
  }
#else
  double Peak() { return peak; }
#endif
};

// The headroom stage: per channel the extremes, and the write stage's clip
// test at the given gain, writing nothing to the samples. With kCopy, each
// filtered value also goes to `copy` at its value's place in the block.
template <bool kCopy>
struct ExtremaStage {
  double linear;
  CascadeExtrema ex;
  const int16_t* base;  // the block's first value: a value's place tells its channel
  int16_t channels;
  double* copy = nullptr;
  void Scalar(double y, int ch) {
    if (y > ex.highest[ch]) ex.highest[ch] = y;
    if (y < ex.lowest[ch]) ex.lowest[ch] = y;
    const double v = y * linear;
    if (v > 32767.0 || v < -32768.0) ++ex.clips;
  }
  // Mono, a channel of the plain stereo walk, or a stereo block's odd left value.
  void operator()(Mono y, int16_t* p) {
    if constexpr (kCopy) copy[p - base] = y.v;
    Scalar(y.v, channels == 2 ? static_cast<int>((p - base) & 1) : 0);
  }
#if KV_HAVE_SSE2
  __m128d highs = _mm_setzero_pd(), lows = _mm_setzero_pd();
  __m128i clipCount = _mm_setzero_si128();
  void operator()(PairSse y, int16_t* p) {
    if constexpr (kCopy) _mm_storeu_pd(copy + (p - base), y.v);
    highs = _mm_max_pd(y.v, highs);  // a NaN in y gives the old value back
    lows = _mm_min_pd(y.v, lows);
    const __m128d v = _mm_mul_pd(y.v, _mm_set1_pd(linear));
    const __m128d out = _mm_or_pd(_mm_cmpgt_pd(v, _mm_set1_pd(32767.0)),
                                  _mm_cmplt_pd(v, _mm_set1_pd(-32768.0)));
    clipCount = _mm_sub_epi64(clipCount, _mm_castpd_si128(out));
  }
  CascadeExtrema Result() {
    double h[2], l[2];
    int64_t c[2];
    _mm_storeu_pd(h, highs);
    _mm_storeu_pd(l, lows);
    std::memcpy(c, &clipCount, sizeof c);
    CascadeExtrema r = ex;
    for (int ch = 0; ch < 2; ++ch) {
      if (h[ch] > r.highest[ch]) r.highest[ch] = h[ch];
      if (l[ch] < r.lowest[ch]) r.lowest[ch] = l[ch];
    }
    r.clips += c[0] + c[1];
    return r;
  }
#else
  CascadeExtrema Result() { return ex; }
#endif
};

// The cascade of N sections over `steps` lane values starting at pcm, each
// step `stride` samples further on, in the second-order or first-order form.
//
// The walk is skewed: iteration t runs section j on value t - j, sections in
// descending order, so that within one iteration no section waits on another
// (section j takes the value section j - 1 produced in the iteration before).
// Each iteration then only waits on the one before, and the sections'
// recursions overlap in the processor instead of queueing behind the whole
// cascade's latency. Section j's input history is section j - 1's output
// history: y1, y2 and y3 = the output before y2.
//
// State: x = {x1 left, x1 right, x2 left, x2 right} of the first section's
// input; y[j] = {{y1 left, y1 right}, {y2 left, y2 right}} of section j (y3
// is rebuilt by the first shift of every walk before any section reads it).
template <class L, int N, bool Second, class Stage>
void Walk(const Cascade& c, CascadeState& st, int slot, int16_t* pcm, int32_t steps, int32_t stride,
          Stage& outer) {
  Stage stage = outer;  // in registers, not behind the samples' stores
  if constexpr (N == 0) {
    for (int32_t i = 0; i < steps; ++i) {
      int16_t* p = pcm + static_cast<std::ptrdiff_t>(i) * stride;
      stage(L::Load(p), p);
    }
  } else {
    L b0[N], b1[N], b2[N], a1[N], a2[N], y1[N], y2[N], y3[N];
#pragma GCC unroll 5
    for (int j = 0; j < N; ++j) {
      b0[j] = L::Splat(c.b0[j]);
      b1[j] = L::Splat(c.b1[j]);
      b2[j] = L::Splat(c.b2[j]);
      a1[j] = L::Splat(c.a1[j]);
      a2[j] = L::Splat(c.a2[j]);
      y1[j] = L::LoadState(st.y[j][0] + slot);
      y2[j] = L::LoadState(st.y[j][1] + slot);
      y3[j] = L::Splat(0.0);
    }
    L x1 = L::LoadState(st.x + slot), x2 = L::LoadState(st.x + 2 + slot);
    auto iteration = [&](int32_t t, auto guarded) {
#pragma GCC unroll 5
      for (int j = N - 1; j >= 0; --j) {
        const int32_t n = t - j;
        if constexpr (decltype(guarded)::value) {
          if (n < 0 || n >= steps) continue;
        }
        L x, in1, in2;
        if (j == 0) {
          x = L::Load(pcm + static_cast<std::ptrdiff_t>(n) * stride);
          in1 = x1;
          in2 = x2;
          x2 = x1;
          x1 = x;
        } else {
          x = y1[j - 1];
          in1 = y2[j - 1];
          in2 = y3[j - 1];
        }
        L y;
        if constexpr (Second) {
          y = b0[j] * x + b1[j] * in1 + b2[j] * in2 - a1[j] * y1[j] - a2[j] * y2[j];
        } else {
          y = b0[j] * x + b1[j] * in1 - a1[j] * y1[j];
        }
        y3[j] = y2[j];
        y2[j] = y1[j];
        y1[j] = y;
        if (j == N - 1) stage(y, pcm + static_cast<std::ptrdiff_t>(n) * stride);
      }
    };
    // Iterations t = 0 .. steps + N - 2; only the first and last N - 1 have
    // sections with nothing to do.
    const int32_t last = steps + N - 1;
    int32_t t = 0;
    for (; t < last && t < N - 1; ++t) iteration(t, std::true_type{});
    for (; t < steps; ++t) iteration(t, std::false_type{});
    for (; t < last; ++t) iteration(t, std::true_type{});
#pragma GCC unroll 5
    for (int j = 0; j < N; ++j) {
      L::StoreState(st.y[j][0] + slot, y1[j]);
      L::StoreState(st.y[j][1] + slot, y2[j]);
    }
    L::StoreState(st.x + slot, x1);
    L::StoreState(st.x + 2 + slot, x2);
  }
  outer = stage;
}

// One block: mono (left slots); stereo frames in one SSE2 walk, where an odd
// count's last value goes through the left channel alone; or, in the plain
// kernel, one walk per channel over every other value.
template <int N, bool Second, class Stage>
void Block(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
           Stage& stage) {
  if (channels == 1) {
    Walk<Mono, N, Second>(c, st, 0, pcm, count, 1, stage);
    return;
  }
  if (channels != 2) {
    // Counts the sections do not filter: the values pass through unfiltered.
    Walk<Mono, 0, Second>(c, st, 0, pcm, count, 1, stage);
    return;
  }
#if KV_HAVE_SSE2
  if (g_kernel.load(std::memory_order_relaxed) == Kernel::kSse2) {
    Walk<PairSse, N, Second>(c, st, 0, pcm, count / 2, 2, stage);
    if (count % 2 != 0) Walk<Mono, N, Second>(c, st, 0, pcm + count - 1, 1, 1, stage);
    return;
  }
#endif
  Walk<Mono, N, Second>(c, st, 0, pcm, (count + 1) / 2, 2, stage);
  Walk<Mono, N, Second>(c, st, 1, pcm + 1, count / 2, 2, stage);
}

template <bool Second, class Stage>
void Dispatch(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
              Stage& stage) {
  switch (c.n) {
    case 0: Block<0, Second>(c, st, pcm, count, channels, stage); break;
    case 1: Block<1, Second>(c, st, pcm, count, channels, stage); break;
    case 2: Block<2, Second>(c, st, pcm, count, channels, stage); break;
    case 3: Block<3, Second>(c, st, pcm, count, channels, stage); break;
    case 4: Block<4, Second>(c, st, pcm, count, channels, stage); break;
    default: Block<5, Second>(c, st, pcm, count, channels, stage); break;
  }
}

template <class Stage>
void Run(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
         Stage& stage) {
  if (count <= 0) return;
  if (c.secondOrder) Dispatch<true>(c, st, pcm, count, channels, stage);
  else Dispatch<false>(c, st, pcm, count, channels, stage);
}

}  // namespace

void SetKernel(Kernel k) {
  g_kernel.store((k == Kernel::kSse2 && !KV_HAVE_SSE2) ? Kernel::kPlain : k, std::memory_order_relaxed);
}
Kernel ActiveKernel() { return g_kernel.load(std::memory_order_relaxed); }
bool HaveSse2Kernel() { return KV_HAVE_SSE2 != 0; }

int32_t FiltraCascata(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
                      double linear) {
  WriteStage stage{linear};
  Run(c, st, pcm, count, channels, stage);
  return stage.Clips();
}

double PiccoCascata(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
                    double peak) {
  PeakStage stage{peak};
  Run(c, st, pcm, count, channels, stage);
  return stage.Peak();
}

void ExtremaCascata(const Cascade& c, CascadeState& st, int16_t* pcm, int32_t count, int16_t channels,
                    double linear, CascadeExtrema& ex, double* filtered) {
  if (filtered != nullptr) {
    ExtremaStage<true> stage{linear, ex, pcm, channels, filtered};
    Run(c, st, pcm, count, channels, stage);
    ex = stage.Result();
    return;
  }
  ExtremaStage<false> stage{linear, ex, pcm, channels};
  Run(c, st, pcm, count, channels, stage);
  ex = stage.Result();
}

}  // namespace eqcalc
