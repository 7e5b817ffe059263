#include "app/presets/EqFit.h"

#include <nlopt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/equalizer/BandModel.h"
#include "eqcalc/designs.h"

namespace kv::presets {

namespace {

constexpr double kMinVolumeDb = -90.0;
constexpr double kMaxVolumeDb = 3.0;
constexpr double kMaxGain = 24.0;
// The narrowest type-1 width is the widest / 26.66667 (knob position 1).
constexpr double kNarrowest = 1.0 / 26.66667;

// The continuous parameters: for each peak ln f, ln(width / f), gain; for
// each shelf ln f, gain.
constexpr int kParams = 13;
constexpr int kHighSlot = 3, kLowSlot = 4;
using Params = std::array<double, kParams>;

int FirstParam(int slot) { return slot < 3 ? 3 * slot : (slot == kHighSlot ? 9 : 11); }
int ParamCount(int slot) { return slot < 3 ? 3 : 2; }
int GainParam(int slot) { return FirstParam(slot) + ParamCount(slot) - 1; }

// The target on the grid with each point's angle, and what every fit step
// needs to evaluate a setting.
struct Problem {
  int32_t rate = 0;
  eqcalc::Reference ref;
  std::vector<double> grid;
  std::vector<double> cos1, sin1, cos2, sin2;  // of w and 2w at each point
  std::vector<double> target;
  double peakLo = 0, peakHi = 0, highLo = 0, highHi = 0, lowLo = 0, lowHi = 0;  // ln f bounds
};

// The widest relative width at f: factor 3, or less where the factor's
// frequency limit would no longer admit f.
double MaxRelativeWidth(double f, int32_t rate) { return std::clamp(rate / (4.0 * f), 1.0, 3.0); }

constexpr double kDbPerNeper = 10.0 / std::numbers::ln10;  // 10 log10(x) = this * ln(x)

// Our curve without volume for the sections, in dB on the grid: the
// sections' power gains multiplied, numerators and denominators apart, then
// one division and one logarithm a point. (|b0 + b1 e^-jw + b2 e^-2jw|^2
// from its real and imaginary parts: the expansion in cos w and cos 2w loses
// the digits of a pole near the unit circle that the derivatives need.) This
// loop is most of the fit's time.
void CurveOf(const Problem& p, const eqcalc::Section* sec, int n, std::vector<double>& s) {
  const size_t m = p.grid.size();
  s.resize(m);
  const double* c1 = p.cos1.data();
  const double* s1 = p.sin1.data();
  const double* c2 = p.cos2.data();
  const double* s2 = p.sin2.data();
  double* out = s.data();
  for (size_t i = 0; i < m; ++i) {
    double num = 1.0, den = 1.0;
    for (int k = 0; k < n; ++k) {
      const eqcalc::Section& c = sec[k];
      const double nr = c.b0 + c.b1 * c1[i] + c.b2 * c2[i], ni = c.b1 * s1[i] + c.b2 * s2[i];
      const double dr = 1.0 + c.a1 * c1[i] + c.a2 * c2[i], di = c.a1 * s1[i] + c.a2 * s2[i];
      num *= nr * nr + ni * ni;
      den *= dr * dr + di * di;
    }
    out[i] = num / den;
  }
  for (size_t i = 0; i < m; ++i) out[i] = kDbPerNeper * std::log(std::max(out[i], 1e-30));
}

// Our curve without volume for the sections; returns the error of the best
// headroom volume. s receives the curve.
double ErrorOf(const Problem& p, const eqcalc::Section* sec, int n, std::vector<double>& s) {
  CurveOf(p, sec, n, s);
  const size_t m = p.grid.size();
  const double v = HeadroomVolume(s, p.target);
  double e = 0;
  for (size_t i = 0; i < m; ++i) {
    const double d = s[i] + v - p.target[i];
    e += d * d;
  }
  return e / static_cast<double>(m);
}

// Sections of the continuous parameters for the active slots.
// The section of one slot of the continuous parameters (a gain of exactly 0:
// the identity).
eqcalc::Section SlotSection(const Problem& p, const Params& x, int slot) {
  const int j = FirstParam(slot);
  const double g = x[GainParam(slot)];
  if (g == 0.0) return {};
  const double f = std::exp(x[j]);
  if (slot < 3) {
    const double r = std::clamp(std::exp(x[j + 1]), kNarrowest, MaxRelativeWidth(f, p.rate));
    return eqcalc::TransformedSection(f, p.rate, g, r * f, p.ref);
  }
  if (slot == kHighSlot) return eqcalc::HighShelfSection(f, p.rate, g, p.ref);
  return eqcalc::LowShelfSection(f, p.rate, g, p.ref);
}

int ContinuousSections(const Problem& p, const Params& x, const std::array<bool, 5>& active, eqcalc::Section* out) {
  int n = 0;
  for (int slot = 0; slot < 5; ++slot)
    if (active[slot] && x[GainParam(slot)] != 0.0) out[n++] = SlotSection(p, x, slot);
  return n;
}

double ContinuousError(const Problem& p, const Params& x, const std::array<bool, 5>& active,
                       std::vector<double>& s) {
  eqcalc::Section sec[5];
  const int n = ContinuousSections(p, x, active, sec);
  return ErrorOf(p, sec, n, s);
}

// One local search over the parameters of the chosen slots, from x.
struct Local {
  const Problem* p;
  Params x;
  std::array<bool, 5> active;
  std::vector<int> index;  // which parameters move
  std::vector<double> scratch;
};

double LocalObjective(unsigned n, const double* v, double*, void* data) {
  auto* l = static_cast<Local*>(data);
  for (unsigned i = 0; i < n; ++i) l->x[l->index[i]] = v[i];
  return ContinuousError(*l->p, l->x, l->active, l->scratch);
}

void Bounds(const Problem& p, int param, double& lo, double& hi, double& step) {
  const int slot = param < 9 ? param / 3 : (param < 11 ? kHighSlot : kLowSlot);
  const int k = param - FirstParam(slot);
  const bool gain = param == GainParam(slot);
  if (gain) {
    lo = -kMaxGain, hi = kMaxGain, step = 2.0;
  } else if (slot < 3 && k == 1) {
    lo = std::log(kNarrowest), hi = std::log(3.0), step = 0.4;
  } else if (slot < 3) {
    lo = p.peakLo, hi = p.peakHi, step = 0.2;
  } else if (slot == kHighSlot) {
    lo = p.highLo, hi = p.highHi, step = 0.2;
  } else {
    lo = p.lowLo, hi = p.lowHi, step = 0.2;
  }
}

// Optimises the parameters of the slots in `moving` (all active) from x;
// returns the error reached and leaves the parameters in x.
double Optimise(const Problem& p, Params& x, const std::array<bool, 5>& active, const std::array<bool, 5>& moving,
                int evaluations) {
  Local l{&p, x, active, {}, {}};
  for (int slot = 0; slot < 5; ++slot)
    if (moving[slot])
      for (int k = 0; k < ParamCount(slot); ++k) l.index.push_back(FirstParam(slot) + k);
  const unsigned n = static_cast<unsigned>(l.index.size());
  std::vector<double> v(n), lo(n), hi(n), step(n);
  for (unsigned i = 0; i < n; ++i) {
    Bounds(p, l.index[i], lo[i], hi[i], step[i]);
    v[i] = std::clamp(x[l.index[i]], lo[i], hi[i]);
  }
  nlopt_opt opt = nlopt_create(NLOPT_LN_SBPLX, n);
  nlopt_set_lower_bounds(opt, lo.data());
  nlopt_set_upper_bounds(opt, hi.data());
  nlopt_set_initial_step(opt, step.data());
  nlopt_set_min_objective(opt, LocalObjective, &l);
  nlopt_set_maxeval(opt, evaluations);
  nlopt_set_xtol_abs1(opt, 1e-4);
  nlopt_set_ftol_abs(opt, 1e-7);
  double best = std::numeric_limits<double>::infinity();
  const nlopt_result r = nlopt_optimize(opt, v.data(), &best);
  nlopt_destroy(opt);
  if (r < 0 || !std::isfinite(best)) return ContinuousError(p, x, active, l.scratch);
  for (unsigned i = 0; i < n; ++i) x[l.index[i]] = v[i];
  return ContinuousError(p, x, active, l.scratch);
}

struct Start {
  Params x{};
  std::array<bool, 5> active{};
  double error = std::numeric_limits<double>::infinity();
};

// The smooth problem's residuals: ours plus the mean difference (the volume
// without the headroom rule) less the target.
void SmoothResiduals(const Problem& p, const Params& x, const std::array<bool, 5>& active, std::vector<double>& r) {
  eqcalc::Section sec[5];
  const int n = ContinuousSections(p, x, active, sec);
  CurveOf(p, sec, n, r);
  double mean = 0;
  for (size_t i = 0; i < r.size(); ++i) mean += p.target[i] - r[i];
  mean /= static_cast<double>(r.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] += mean - p.target[i];
}

double SumOfSquares(const std::vector<double>& r) {
  double e = 0;
  for (double v : r) e += v * v;
  return e;
}

// Solves (a + lambda diag(a)) d = -g by Cholesky; false when not positive.
bool SolveDamped(const std::vector<double>& a, const std::vector<double>& g, double lambda, size_t n,
                 std::vector<double>& d) {
  std::vector<double> l(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j <= i; ++j) {
      double v = a[i * n + j];
      if (i == j) v += lambda * a[i * n + i] + 1e-12;
      for (size_t k = 0; k < j; ++k) v -= l[i * n + k] * l[j * n + k];
      if (i == j) {
        if (!(v > 0.0)) return false;
        l[i * n + i] = std::sqrt(v);
      } else {
        l[i * n + j] = v / l[j * n + j];
      }
    }
  }
  d.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {  // l y = -g
    double v = -g[i];
    for (size_t k = 0; k < i; ++k) v -= l[i * n + k] * d[k];
    d[i] = v / l[i * n + i];
  }
  for (size_t i = n; i-- > 0;) {  // l' d = y
    double v = d[i];
    for (size_t k = i + 1; k < n; ++k) v -= l[k * n + i] * d[k];
    d[i] = v / l[i * n + i];
  }
  return true;
}

// The smooth residuals' derivatives by the parameters in index, column j at
// jac[j * m]. A section's level 10 log10(N / D) at w, with N = |b0 + b1 e^-jw
// + b2 e^-2jw|^2 and D the same of 1, a1, a2, has the derivatives
// (10 / ln 10) dN/db / N by its numerator's coefficients and
// -(10 / ln 10) dD/da / D by its denominator's: no logarithm. The
// coefficients' own derivatives by a parameter come from the design by a
// forward difference. Each column less its mean: the volume follows the
// mean difference.
void Jacobian(const Problem& p, const Params& x, const std::vector<int>& index, std::vector<double>& jac) {
  const size_t m = p.grid.size();
  std::array<eqcalc::Section, 5> base;
  std::array<bool, 5> done{};
  std::vector<double> partial(5 * m);  // dS/db0, db1, db2, da1, da2 of the slot at hand
  int slotOfPartial = -1;
  for (size_t j = 0; j < index.size(); ++j) {
    const int param = index[j];
    const int slot = param < 9 ? param / 3 : (param < 11 ? kHighSlot : kLowSlot);
    if (!done[slot]) base[slot] = SlotSection(p, x, slot), done[slot] = true;
    if (slotOfPartial != slot) {
      const eqcalc::Section& c = base[slot];
      for (size_t i = 0; i < m; ++i) {
        const double c1 = p.cos1[i], s1 = p.sin1[i], c2 = p.cos2[i], s2 = p.sin2[i];
        const double nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = c.b1 * s1 + c.b2 * s2;
        const double dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = c.a1 * s1 + c.a2 * s2;
        const double n2 = std::max(nr * nr + ni * ni, 1e-300), d2 = std::max(dr * dr + di * di, 1e-300);
        const double kn = 2.0 * kDbPerNeper / n2, kd = -2.0 * kDbPerNeper / d2;
        partial[i] = kn * nr;
        partial[m + i] = kn * (nr * c1 + ni * s1);
        partial[2 * m + i] = kn * (nr * c2 + ni * s2);
        partial[3 * m + i] = kd * (dr * c1 + di * s1);
        partial[4 * m + i] = kd * (dr * c2 + di * s2);
      }
      slotOfPartial = slot;
    }
    Params y = x;
    const double h = 1e-7 * std::max(1.0, std::fabs(y[param]));
    y[param] += h;
    const double step = y[param] - x[param];
    const eqcalc::Section moved = SlotSection(p, y, slot);
    const eqcalc::Section& c = base[slot];
    const double db[5] = {(moved.b0 - c.b0) / step, (moved.b1 - c.b1) / step, (moved.b2 - c.b2) / step,
                          (moved.a1 - c.a1) / step, (moved.a2 - c.a2) / step};
    double* col = &jac[j * m];
    double mean = 0;
    for (size_t i = 0; i < m; ++i) {
      double v = 0;
      for (int k = 0; k < 5; ++k) v += partial[k * m + i] * db[k];
      col[i] = v;
      mean += v;
    }
    mean /= static_cast<double>(m);
    for (size_t i = 0; i < m; ++i) col[i] -= mean;
  }
}

// Levenberg-Marquardt on the smooth problem from s, over every active
// parameter: where the derivative-free search stops in a long, narrow
// valley (shelves, volume and broad peaks trading their gains), the curve's
// own derivatives lead down it to the bottom. Steps kept inside the bounds.
// Leaves s.error as the headroom error.
void Polish(const Problem& p, Start& s, int iterations) {
  std::vector<int> index;
  for (int slot = 0; slot < 5; ++slot)
    if (s.active[slot])
      for (int k = 0; k < ParamCount(slot); ++k) index.push_back(FirstParam(slot) + k);
  const size_t n = index.size(), m = p.grid.size();
  std::vector<double> scratch;
  if (n == 0) return;
  std::vector<double> lo(n), hi(n);
  for (size_t j = 0; j < n; ++j) {
    double step;
    Bounds(p, index[j], lo[j], hi[j], step);
  }
  std::vector<double> r, rj, jac(n * m), a(n * n), g(n), d;
  SmoothResiduals(p, s.x, s.active, r);
  double cost = SumOfSquares(r), lambda = 1e-3;
  for (int it = 0; it < iterations && cost > 1e-24; ++it) {
    Jacobian(p, s.x, index, jac);
    for (size_t j = 0; j < n; ++j) {
      double v = 0;
      for (size_t i = 0; i < m; ++i) v += jac[j * m + i] * r[i];
      g[j] = v;
      for (size_t k = 0; k <= j; ++k) {
        double w = 0;
        for (size_t i = 0; i < m; ++i) w += jac[j * m + i] * jac[k * m + i];
        a[j * n + k] = a[k * n + j] = w;
      }
    }
    bool moved = false;
    while (lambda < 1e12) {
      if (SolveDamped(a, g, lambda, n, d)) {
        Params y = s.x;
        for (size_t j = 0; j < n; ++j) y[index[j]] = std::clamp(y[index[j]] + d[j], lo[j], hi[j]);
        SmoothResiduals(p, y, s.active, rj);
        const double c = SumOfSquares(rj);
        if (c < cost) {
          // A step that gains less than a millionth is the bottom of a
          // valley that does not reach zero: stop there.
          const bool small = cost - c <= 1e-6 * cost;
          s.x = y;
          r.swap(rj);
          cost = c;
          lambda = std::max(lambda / 4, 1e-9);
          moved = !small;
          break;
        }
      }
      lambda *= 4;
    }
    if (!moved) break;
  }
  s.error = ContinuousError(p, s.x, s.active, scratch);
}

// The residual's largest deviation, over the frequencies a peak reaches,
// smoothed over five grid points.
void PeakSeedFromResidual(const Problem& p, const std::vector<double>& r, double& f, double& g) {
  const size_t m = r.size();
  double best = -1;
  f = std::exp((p.peakLo + p.peakHi) / 2);
  g = 0;
  for (size_t i = 0; i < m; ++i) {
    if (p.grid[i] > std::exp(p.peakHi) || p.grid[i] < std::exp(p.peakLo)) continue;
    double sum = 0;
    int n = 0;
    for (size_t k = i >= 2 ? i - 2 : 0; k <= std::min(m - 1, i + 2); ++k, ++n) sum += r[k];
    const double v = sum / n;
    if (std::fabs(v) > best) {
      best = std::fabs(v);
      f = p.grid[i];
      g = v;
    }
  }
}

double MeanOver(const Problem& p, const std::vector<double>& r, double lo, double hi) {
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < r.size(); ++i)
    if (p.grid[i] >= lo && p.grid[i] <= hi) sum += r[i], ++n;
  return n ? sum / n : 0.0;
}

// The residual target - (ours + volume) of a start.
std::vector<double> Residual(const Problem& p, const Start& s) {
  std::vector<double> curve;
  ContinuousError(p, s.x, s.active, curve);
  const double v = HeadroomVolume(curve, p.target);
  std::vector<double> r(curve.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = p.target[i] - curve[i] - v;
  return r;
}

// Puts the seed of slot into x from the residual.
void SeedSlot(const Problem& p, const std::vector<double>& r, int slot, Params& x) {
  const int j = FirstParam(slot);
  double f = 0, g = 0;
  if (slot < 3) {
    PeakSeedFromResidual(p, r, f, g);
    x[j + 1] = std::log(0.7);
  } else if (slot == kHighSlot) {
    f = std::clamp(8000.0, std::exp(p.highLo), std::exp(p.highHi));
    g = MeanOver(p, r, f, 1e9) - MeanOver(p, r, 0, 1e9);
  } else {
    f = 120.0;
    g = MeanOver(p, r, 0, f) - MeanOver(p, r, 0, 1e9);
  }
  if (g == 0.0) g = 0.5;
  x[j] = std::log(f);
  x[GainParam(slot)] = std::clamp(g, -kMaxGain, kMaxGain);
}

// Adds the slot where the residual asks most: each free kind of band seeded
// from the residual and searched alone, then the best two jointly with the
// others (with the derivatives); the best of them.
Start AddOne(const Problem& p, const Start& s) {
  const std::vector<double> r = Residual(p, s);
  int freePeak = -1;
  for (int k = 0; k < 3 && freePeak < 0; ++k)
    if (!s.active[k]) freePeak = k;
  std::vector<Start> tried;
  for (int slot : {freePeak, s.active[kHighSlot] ? -1 : kHighSlot, s.active[kLowSlot] ? -1 : kLowSlot}) {
    if (slot < 0) continue;
    static constexpr double kPeakWidths[] = {0.3, 1.0, 2.5};
    for (double width : kPeakWidths) {
      if (slot >= 3 && width != 1.0) continue;
      Start t = s;
      SeedSlot(p, r, slot, t.x);
      if (slot < 3) t.x[FirstParam(slot) + 1] = std::log(width);
      t.active[slot] = true;
      std::array<bool, 5> moving{};
      moving[slot] = true;
      t.error = Optimise(p, t.x, t.active, moving, 80);
      tried.push_back(t);
    }
  }
  std::stable_sort(tried.begin(), tried.end(), [](const Start& a, const Start& b) { return a.error < b.error; });
  Start best = s;
  for (size_t i = 0; i < std::min<size_t>(2, tried.size()); ++i) {
    Start t = tried[i];
    Polish(p, t, 40);
    if (t.error < best.error - 1e-9) best = t;
  }
  return best;
}

// Adds one band at a time where the residual asks most, then tries taking
// each band out and adding the best one again in its place.
Start Greedy(const Problem& p, bool shelvesFirst) {
  Start s;
  std::vector<double> scratch;
  s.error = ContinuousError(p, s.x, s.active, scratch);
  if (shelvesFirst) {
    const std::vector<double> r = Residual(p, s);
    SeedSlot(p, r, kHighSlot, s.x);
    SeedSlot(p, r, kLowSlot, s.x);
    s.active[kHighSlot] = s.active[kLowSlot] = true;
    s.error = Optimise(p, s.x, s.active, s.active, 300);
  }
  for (int round = 0; round < 5; ++round) {
    const Start t = AddOne(p, s);
    if (!(t.error < s.error - 1e-9)) break;
    s = t;
  }
  for (int slot = 0; slot < 5; ++slot) {
    if (!s.active[slot]) continue;
    Start t = s;
    t.active[slot] = false;
    t.x[GainParam(slot)] = 0;
    Optimise(p, t.x, t.active, t.active, 200);
    t = AddOne(p, t);
    if (t.error < s.error - 1e-9) s = t;
  }
  return s;
}

// Basin hopping: moves every band a random step (a fixed sequence, so that
// a file always fits alike) and searches from there, keeping what is better.
Start Perturbed(const Problem& p, Start best) {
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1 << 24) - 0.5;  // -0.5 .. 0.5
  };
  for (int round = 0; round < 6; ++round) {
    Start t = best;
    for (int slot = 0; slot < 5; ++slot) {
      if (!t.active[slot]) continue;
      t.x[FirstParam(slot)] += 1.2 * next();
      if (slot < 3) t.x[FirstParam(slot) + 1] += 1.5 * next();
      t.x[GainParam(slot)] *= 1.0 + next();
    }
    t.error = Optimise(p, t.x, t.active, t.active, 400);
    Polish(p, t, 60);
    if (t.error < best.error - 1e-12) best = t;
  }
  return best;
}

// Each shelf's corner tried across its range, everything then searched
// again with the curve's derivatives: a shelf settled at the wrong corner,
// with a broad peak making up the difference, is a valley of its own that
// neither search leaves.
Start ShelfCorners(const Problem& p, Start best) {
  for (int slot : {kLowSlot, kHighSlot}) {
    const double lo = slot == kLowSlot ? p.lowLo : p.highLo, hi = slot == kLowSlot ? p.lowHi : p.highHi;
    const Start from = best;
    constexpr int kCorners = 6;
    for (int k = 0; k < kCorners; ++k) {
      Start t = from;
      t.x[FirstParam(slot)] = lo + (hi - lo) * (k + 0.5) / kCorners;
      if (!t.active[slot]) t.active[slot] = true, t.x[GainParam(slot)] = 1.0;
      Polish(p, t, 30);
      if (t.error < best.error - 1e-12) best = t;
    }
  }
  return best;
}

// Starts from the file's own filters: every choice of three of its largest
// peaks (with its first shelves), the best two searched jointly.
Start FromSeeds(const Problem& p, const std::vector<FitSeed>& seeds) {
  Start base;
  std::vector<const FitSeed*> peaks;
  std::vector<double> scratch;
  for (const FitSeed& s : seeds) {
    const int slot = s.kind == FitSeed::Kind::kHighShelf ? kHighSlot : kLowSlot;
    if (s.kind == FitSeed::Kind::kPeak) {
      peaks.push_back(&s);
    } else if (!base.active[slot]) {
      base.active[slot] = true;
      base.x[FirstParam(slot)] = std::clamp(std::log(s.frequency), slot == kHighSlot ? p.highLo : p.lowLo,
                                            slot == kHighSlot ? p.highHi : p.lowHi);
      base.x[GainParam(slot)] = std::clamp(s.gainDb, -kMaxGain, kMaxGain);
    }
  }
  const auto size = [](const FitSeed* s) { return std::fabs(s->gainDb) / std::sqrt(std::max(s->q, 0.1)); };
  std::stable_sort(peaks.begin(), peaks.end(), [&](const FitSeed* a, const FitSeed* b) { return size(a) > size(b); });
  if (peaks.size() > 10) peaks.resize(10);
  const size_t k = std::min<size_t>(3, peaks.size());
  std::vector<Start> tried;
  std::vector<bool> pick(peaks.size(), false);
  std::fill(pick.begin(), pick.begin() + static_cast<long>(k), true);
  do {
    Start t = base;
    int slot = 0;
    for (size_t i = 0; i < peaks.size(); ++i) {
      if (!pick[i]) continue;
      const FitSeed& s = *peaks[i];
      t.active[slot] = true;
      t.x[3 * slot] = std::clamp(std::log(s.frequency), p.peakLo, p.peakHi);
      t.x[3 * slot + 1] = std::clamp(std::log(1.0 / std::max(s.q, 0.05)), std::log(kNarrowest), std::log(3.0));
      t.x[3 * slot + 2] = std::clamp(s.gainDb, -kMaxGain, kMaxGain);
      ++slot;
    }
    t.error = ContinuousError(p, t.x, t.active, scratch);
    tried.push_back(t);
  } while (std::prev_permutation(pick.begin(), pick.end()));
  std::stable_sort(tried.begin(), tried.end(), [](const Start& a, const Start& b) { return a.error < b.error; });
  Start best;
  for (size_t i = 0; i < std::min<size_t>(2, tried.size()); ++i) {
    Start t = tried[i];
    t.error = Optimise(p, t.x, t.active, t.active, 800);
    if (t.error < best.error) best = t;
  }
  return best;
}

// The target's own bumps as peaks to start from: each local extreme of the
// curve less its trend (the mean over an octave each side), with the gain
// there and a Q from where the bump falls to half of it; the largest eight.
std::vector<FitSeed> BumpsOf(const Problem& p) {
  const size_t m = p.grid.size();
  std::vector<double> d(m), lf(m);
  for (size_t i = 0; i < m; ++i) lf[i] = std::log(p.grid[i]);
  const double lnOctave = std::log(2.0);
  for (size_t i = 0; i < m; ++i) {
    double sum = 0;
    int n = 0;
    for (size_t k = 0; k < m; ++k)
      if (std::fabs(lf[k] - lf[i]) <= lnOctave) sum += p.target[k], ++n;
    d[i] = p.target[i] - sum / n;
  }
  std::vector<FitSeed> bumps;
  for (size_t i = 1; i + 1 < m; ++i) {
    const bool top = d[i] > d[i - 1] && d[i] >= d[i + 1] && d[i] > 0;
    const bool bottom = d[i] < d[i - 1] && d[i] <= d[i + 1] && d[i] < 0;
    if (!top && !bottom) continue;
    size_t lo = i, hi = i;
    while (lo > 0 && std::fabs(d[lo]) > std::fabs(d[i]) / 2) --lo;
    while (hi + 1 < m && std::fabs(d[hi]) > std::fabs(d[i]) / 2) ++hi;
    const double width = std::max(p.grid[hi] - p.grid[lo], 1e-3 * p.grid[i]);
    bumps.push_back({FitSeed::Kind::kPeak, p.grid[i], p.grid[i] / width, d[i]});
  }
  std::stable_sort(bumps.begin(), bumps.end(),
                   [](const FitSeed& a, const FitSeed& b) { return std::fabs(a.gainDb) > std::fabs(b.gainDb); });
  if (bumps.size() > 8) bumps.resize(8);
  // And the shelves where the curve's ends lie.
  const double all = MeanOver(p, p.target, 0, 1e9);
  bumps.push_back({FitSeed::Kind::kLowShelf, 120.0, 0.7, MeanOver(p, p.target, 0, 120.0) - all});
  bumps.push_back({FitSeed::Kind::kHighShelf, 8000.0, 0.7, MeanOver(p, p.target, 8000.0, 1e9) - all});
  return bumps;
}

// ---- The reachable settings ----------------------------------------------

PeakSetting ReachablePeak(const Problem& p, double f, double relativeWidth, double gain) {
  PeakSetting s;
  s.frequency = static_cast<int32_t>(std::clamp(std::lround(f), 30L, static_cast<long>(PeakLimit(p.rate))));
  s.gain = static_cast<int16_t>(std::clamp(std::lround(gain), -24L, 24L));
  const double w = relativeWidth * s.frequency;
  const float top = MaxFactorAt(s.frequency, p.rate);
  if (relativeWidth >= 1.0) {
    s.factor = std::clamp(static_cast<float>(relativeWidth), 1.0f, top);
    s.knob = 100;
  } else {
    s.factor = 1.0f;
    int best = 100;
    for (int knob = 1; knob <= 100; ++knob)
      if (std::fabs(PeakWidth(s.frequency, 1.0f, knob) - w) < std::fabs(PeakWidth(s.frequency, 1.0f, best) - w))
        best = knob;
    s.knob = static_cast<int16_t>(best);
  }
  s.width = PeakWidth(s.frequency, s.factor, s.knob);
  return s;
}

FitBands Reachable(const Problem& p, const Start& s) {
  FitBands b;
  for (int slot = 0; slot < 3; ++slot) {
    if (!s.active[slot]) continue;
    const double f = std::exp(s.x[3 * slot]);
    const double r = std::clamp(std::exp(s.x[3 * slot + 1]), kNarrowest, MaxRelativeWidth(f, p.rate));
    b.peak[slot] = ReachablePeak(p, f, r, s.x[3 * slot + 2]);
  }
  auto shelf = [&](int slot, ShelfSetting& out, double lo, double hi) {
    if (!s.active[slot]) return;
    out.frequency = static_cast<int32_t>(std::clamp(std::exp(s.x[FirstParam(slot)]), lo, hi) + 0.5);
    out.gain = static_cast<int16_t>(std::clamp(std::lround(s.x[GainParam(slot)]), -24L, 24L));
  };
  shelf(kHighSlot, b.high, 1000, kv::eq::ShelfLimit(p.rate));
  shelf(kLowSlot, b.low, 30, 1000);
  return b;
}

double DiscreteError(const Problem& p, const FitBands& b, std::vector<double>& s) {
  eqcalc::CoefficientSet set;
  int16_t gains[5];
  DesignFitBands(b, p.rate, set, gains);
  eqcalc::Section sec[5];
  int n = 0;
  for (int k = 0; k < 5; ++k)
    if (gains[k] != 0) sec[n++] = set.Band(k);
  return ErrorOf(p, sec, n, s);
}

// The settings one step away from b: each gain one dB up or down, each
// frequency a little up or down, each width one or a few knob steps or a
// little more or less factor.
std::vector<FitBands> Neighbours(const Problem& p, const FitBands& b) {
  std::vector<FitBands> out;
  const int32_t peakTop = PeakLimit(p.rate);
  for (int k = 0; k < 3; ++k) {
    const PeakSetting& c = b.peak[k];
    if (c.frequency == 0) continue;
    auto add = [&](PeakSetting n) {
      n.frequency = std::clamp<int32_t>(n.frequency, 30, peakTop);
      n.factor = std::clamp(n.factor, 1.0f, MaxFactorAt(n.frequency, p.rate));
      n.knob = static_cast<int16_t>(std::clamp<int>(n.knob, 1, 100));
      n.width = PeakWidth(n.frequency, n.factor, n.knob);
      FitBands t = b;
      t.peak[k] = n;
      out.push_back(t);
    };
    for (int d : {-1, 1}) {
      PeakSetting n = c;
      n.gain = static_cast<int16_t>(std::clamp(c.gain + d, -24, 24));
      if (n.gain != c.gain) add(n);
    }
    for (int d : {-1, 1}) {
      PeakSetting n = c;
      n.frequency = c.frequency + d;
      add(n);
    }
    for (double r : {0.99, 1.01, 0.97, 1.03, 0.9, 1.1}) {
      PeakSetting n = c;
      n.frequency = static_cast<int32_t>(std::lround(c.frequency * r));
      if (std::abs(n.frequency - c.frequency) > 1) add(n);
    }
    for (int d : {-1, 1, -4, 4}) {
      PeakSetting n = c;
      if (c.knob == 100 && (c.factor > 1.0f || d > 0)) {
        n.factor = c.factor * (1.0f + 0.01f * static_cast<float>(d));
      } else {
        n.knob = static_cast<int16_t>(c.knob + d);
      }
      add(n);
    }
  }
  auto shelf = [&](ShelfSetting FitBands::*which, int32_t lo, int32_t hi) {
    const ShelfSetting& c = b.*which;
    if (c.frequency == 0) return;
    for (int d : {-1, 1}) {
      FitBands t = b;
      (t.*which).gain = static_cast<int16_t>(std::clamp(c.gain + d, -24, 24));
      out.push_back(t);
    }
    for (double r : {0.995, 1.005, 0.98, 1.02, 0.9, 1.1}) {
      FitBands t = b;
      int32_t f = static_cast<int32_t>(std::lround(c.frequency * r));
      if (f == c.frequency) f += r > 1 ? 1 : -1;
      (t.*which).frequency = std::clamp(f, lo, hi);
      if ((t.*which).frequency != c.frequency) out.push_back(t);
    }
    for (int d : {-1, 1}) {
      FitBands t = b;
      (t.*which).frequency = std::clamp(c.frequency + d, lo, hi);
      if ((t.*which).frequency != c.frequency) out.push_back(t);
    }
  };
  shelf(&FitBands::high, 1000, kv::eq::ShelfLimit(p.rate));
  shelf(&FitBands::low, 30, 1000);
  return out;
}

// Steps to the best neighbour while one improves.
FitBands Descend(const Problem& p, FitBands b) {
  std::vector<double> s;
  double error = DiscreteError(p, b, s);
  for (int step = 0; step < 60; ++step) {
    FitBands best = b;
    double bestError = error;
    for (const FitBands& n : Neighbours(p, b)) {
      const double e = DiscreteError(p, n, s);
      if (e < bestError - 1e-9) best = n, bestError = e;
    }
    if (!(bestError < error)) break;
    b = best;
    error = bestError;
  }
  return b;
}

void SortPeaks(FitBands& b) {
  std::stable_sort(std::begin(b.peak), std::end(b.peak), [](const PeakSetting& x, const PeakSetting& y) {
    if ((x.gain == 0) != (y.gain == 0)) return x.gain != 0;
    return x.gain != 0 && x.frequency < y.frequency;
  });
  for (PeakSetting& s : b.peak)
    if (s.gain == 0) s = PeakSetting{};
  if (b.high.gain == 0) b.high = ShelfSetting{};
  if (b.low.gain == 0) b.low = ShelfSetting{};
}

}  // namespace

std::vector<double> FitGrid(int32_t rate, int points) {
  const double top = std::min(20000.0, rate / 2.0 * 0.999);
  std::vector<double> grid(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) grid[i] = 20.0 * std::pow(top / 20.0, points > 1 ? double(i) / (points - 1) : 0.0);
  return grid;
}

int32_t PeakLimit(int32_t rate) { return kv::eq::ParametricLimitFloored(rate, 1.0f); }

int16_t PeakWidth(int32_t f, float factor, int knob) {
  kv::eq::BandModel m;
  m.Frequency[0] = f;
  m.FilterType[0] = 1;
  m.WidthFactor[0] = factor;
  m.WidthPosition[0] = 101 - knob;
  return kv::eq::WidthFromPosition(m, 0);
}

float MaxFactorAt(int32_t f, int32_t rate) {
  if (kv::eq::ParametricLimitFloored(rate, 1.0f) < f) return 1.0f;
  const int32_t hundreds = (f + 99) / 100 * 100;
  float factor = std::min(3.0f, static_cast<float>(rate / 4.0 / std::max(hundreds, 100)));
  while (factor > 1.0f && kv::eq::ParametricLimitFloored(rate, factor) < f)
    factor = std::nextafter(factor, 0.0f);
  return std::max(factor, 1.0f);
}

void DesignFitBands(const FitBands& b, int32_t rate, eqcalc::CoefficientSet& set, int16_t gains[5]) {
  const eqcalc::Reference ref = eqcalc::ReferenceOf(rate);
  set = eqcalc::CoefficientSet{};
  for (int k = 0; k < 3; ++k) {
    const PeakSetting& s = b.peak[k];
    gains[k] = s.gain;
    if (s.gain != 0)
      set.SetBand(k, eqcalc::TransformedSection(s.frequency, rate, s.gain, std::clamp<double>(s.width, 1.0, rate / 4.0), ref));
  }
  gains[3] = b.high.gain;
  if (b.high.gain != 0) set.SetBand(3, eqcalc::HighShelfSection(b.high.frequency, rate, b.high.gain, ref));
  gains[4] = b.low.gain;
  if (b.low.gain != 0) set.SetBand(4, eqcalc::LowShelfSection(b.low.frequency, rate, b.low.gain, ref));
}

namespace {

// The mean difference t - s and the headroom bound max(t) - max(s) + slack.
struct VolumeLimits {
  double mean, bound;
};
VolumeLimits LimitsOf(const std::vector<double>& s, const std::vector<double>& t) {
  double mean = 0, maxS = -std::numeric_limits<double>::infinity(), maxT = maxS;
  for (size_t i = 0; i < s.size(); ++i) {
    mean += t[i] - s[i];
    maxS = std::max(maxS, s[i]);
    maxT = std::max(maxT, t[i]);
  }
  return {mean / static_cast<double>(s.size()), maxT - maxS + kHeadroomSlackDb};
}

}  // namespace

double HeadroomVolume(const std::vector<double>& s, const std::vector<double>& t) {
  if (s.empty()) return 0.0;
  const VolumeLimits v = LimitsOf(s, t);
  return std::clamp(std::min(v.mean, v.bound), kMinVolumeDb, kMaxVolumeDb);
}

double StepVolume(const std::vector<double>& s, const std::vector<double>& t) {
  if (s.empty()) return 0.0;
  const VolumeLimits v = LimitsOf(s, t);
  const double nearest = std::round(std::clamp(v.mean, kMinVolumeDb, kMaxVolumeDb) * 100.0) / 100.0;
  return nearest <= v.bound ? nearest : VolumeStepBelow(std::clamp(v.bound, kMinVolumeDb, kMaxVolumeDb));
}

double VolumeStepBelow(double volumeDb) {
  // A step above by no more than a millionth of a dB is the step itself:
  // the rounding error of a curve our bands meet exactly, and no headroom
  // anyone could hear.
  double q = std::round(volumeDb * 100.0);
  if (q / 100.0 > volumeDb + 1e-6) q -= 1.0;
  return std::clamp(q / 100.0, kMinVolumeDb, kMaxVolumeDb);
}

FitBands FitToTarget(const std::vector<double>& grid, const std::vector<double>& target, int32_t rate,
                     const std::vector<FitSeed>& seeds) {
  Problem p;
  p.rate = rate;
  p.ref = eqcalc::ReferenceOf(rate);
  p.grid = grid;
  p.target = target;
  for (double f : grid) {
    const double w = 2.0 * std::numbers::pi * f / rate;
    const eqcalc::Angle a = eqcalc::AngleOf(w);
    p.cos1.push_back(a.c1);
    p.sin1.push_back(a.s1);
    p.cos2.push_back(a.c2);
    p.sin2.push_back(a.s2);
  }
  p.peakLo = std::log(30.0), p.peakHi = std::log(static_cast<double>(PeakLimit(rate)));
  p.highLo = std::log(1000.0), p.highHi = std::log(static_cast<double>(kv::eq::ShelfLimit(rate)));
  p.lowLo = std::log(30.0), p.lowHi = std::log(1000.0);

  // Every search's best, each searched with the derivatives; the best of
  // them moved on further from the best start. Each candidate is then taken
  // to the reachable settings apart, since the continuous best need not
  // stay the best once gains, widths and frequencies are whole steps.
  std::vector<Start> found = {Greedy(p, false)};
  found.push_back(Greedy(p, true));
  if (!seeds.empty()) found.push_back(FromSeeds(p, seeds));
  found.push_back(FromSeeds(p, BumpsOf(p)));
  Start best;
  for (Start& s : found) {
    Polish(p, s, 60);
    if (s.error < best.error) best = s;
  }
  found.push_back(best = Perturbed(p, best));
  found.push_back(ShelfCorners(p, best));
  FitBands b;
  double bestError = std::numeric_limits<double>::infinity();
  std::vector<double> scratch;
  // Every candidate: the best by the continuous error is not always the
  // best once rounded (a small dip the bands meet only with a whole dB).
  for (const Start& s : found) {
    const FitBands c = Descend(p, Reachable(p, s));
    const double e = DiscreteError(p, c, scratch);
    if (e < bestError) b = c, bestError = e;
  }
  SortPeaks(b);
  return b;
}

}  // namespace kv::presets
