/*
 * Turns a parsed EQ file into a preset record for our bands, a volume and a line-by-line account
 * of what was used. MapEqImport samples the file's curve, has FitToTarget choose the bands, sets
 * the volume and measures the result on a finer grid; when the bands gain too little over the
 * preamp alone, it starts again from empty bands. The EqImport carries all state between the
 * steps, so the order matters: parsing first, then mapping, then ImportReport, which merely prints
 * what the first two left there. The helpers for figures and outcomes read imp.rate and
 * imp.volumeDb, which must be set before they run.
 */
#include "app/presets/EqImport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <sys/stat.h>

#include "app/equalizer/BandModel.h"
#include "app/presets/EqFit.h"
#include "app/presets/EqText.h"
#include "eqcalc/response.h"

namespace kv::presets {

namespace {

using Kind = EqFilter::Kind;

// Q of the filters written without one: Butterworth, the tools' default;
// a notch without its Q is a narrow one.
constexpr double kDefaultQ = 0.7071067811865476;
constexpr double kNotchQ = 30.0;
// The fit's grid (1/24 octave over 20 Hz - 20 kHz) and the report's.
constexpr int kFitPoints = 121;
// About 200 points to the octave when the grid reaches 20 kHz, so the figures see narrow peaks
// that can fall between the fit's points.
constexpr int kReportPoints = 2001;
// Above this RMS difference the report warns.
constexpr double kWarnRmsDb = 3.0;
// A section's level is held above this, so a notch's zero stays a number.
constexpr double kFloorDb = -120.0;

// Biquad coefficients (b0 b1 b2 a0 a1 a2) of one filter of the file, after
// the cookbook formulas these tools use.
struct Biquad {
  // Not normalised: FilterDb divides the other five by a0 before use.
  double b0, b1, b2, a0, a1, a2;
};

// The filter must have passed Computable. Below, a is the square root of the linear gain, hence 40
// and not 20: a peak multiplies by it above and divides by it below, so 6 dB gives a = 1.413 and a
// centre level of a * a = 1.995.
Biquad FileBiquad(const EqFilter& f, int32_t rate) {
  const double w0 = 2 * std::numbers::pi * f.frequency / rate;
  const double c = std::cos(w0), s = std::sin(w0);
  // The parser refuses a peak without Q, so the fallback serves the other kinds.
  const double q = f.q > 0 ? f.q : (f.kind == Kind::kNotch ? kNotchQ : kDefaultQ);
  const double alpha = s / (2 * q);
  const double a = std::pow(10.0, f.gainDb / 40);
  const double ra = 2 * std::sqrt(a) * alpha;
  switch (f.kind) {
    case Kind::kPeak:
      return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
    case Kind::kLowShelf:
      // At 0 Hz the b terms sum to 4a²(1 - c) and the a terms to 4(1 - c), which leaves the full
      // gain a²; at half the rate the two sums are equal and the level is 0 dB. The high shelf
      // mirrors this by flipping the signs of the cosine terms.
      return {a * ((a + 1) - (a - 1) * c + ra), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - ra),
              (a + 1) + (a - 1) * c + ra,       -2 * ((a - 1) + (a + 1) * c),    (a + 1) + (a - 1) * c - ra};
    case Kind::kHighShelf:
      return {a * ((a + 1) + (a - 1) * c + ra), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - ra),
              (a + 1) - (a - 1) * c + ra,       2 * ((a - 1) - (a + 1) * c),      (a + 1) - (a - 1) * c - ra};
    case Kind::kLowPass:
      return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case Kind::kHighPass:
      return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case Kind::kNotch:
      return {1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha};
    case Kind::kBandPass:
      // The numerator's alpha makes the level 0 dB at the centre whatever the Q. As with the
      // low-pass, high-pass and notch, gainDb plays no part.
      return {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
    default:
      break;
  }
  // A section that passes the signal unchanged, for the kinds without a formula above.
  return {1, 0, 0, 1, 0, 0};
}

// Strictly below half the rate, because at that point sin(w0) is 0, alpha vanishes and the
// formulas break down: at 44100, 22049 Hz passes and 22050 Hz does not. All-pass filters count as
// computable; FilterDb answers 0 dB for them.
bool Computable(const EqFilter& f, int32_t rate) {
  return f.on && f.kind != Kind::kOther && f.kind != Kind::kNone && f.frequency > 0 && f.frequency < rate / 2.0;
}

double FilterDb(const EqFilter& x, int32_t rate, double f) {
  if (x.kind == Kind::kAllPass) return 0.0;
  const Biquad q = FileBiquad(x, rate);
  const eqcalc::Section s{q.b0 / q.a0, q.b1 / q.a0, q.b2 / q.a0, q.a1 / q.a0, q.a2 / q.a0};
  const double p = eqcalc::SectionPower(s, eqcalc::AngleOf(2 * std::numbers::pi * f / rate));
  // At a notch's exact centre the power can be 0 and its logarithm minus infinity, which would
  // spoil each sum and RMS built on it. The floor holds per filter, so two notches on one
  // frequency can still add up to -240 dB.
  return std::max(10.0 * std::log10(p), kFloorDb);
}

// The points' curve: straight lines in dB over log frequency, the end
// values held beyond the ends.
double PointsDb(const std::vector<CurvePoint>& pts, double f) {
  // The points must be in rising frequency order, as ParseEqImport leaves them. No points means 0
  // dB, so a file of filters alone is unaffected.
  if (pts.empty()) return 0.0;
  if (f <= pts.front().frequency) return pts.front().gainDb;
  if (f >= pts.back().frequency) return pts.back().gainDb;
  // The two returns above put f strictly inside the range, so hi is neither the first point nor
  // the end and hi - 1 is valid.
  const auto hi = std::upper_bound(pts.begin(), pts.end(), f,
                                   [](double v, const CurvePoint& p) { return v < p.frequency; });
  const CurvePoint& b = *hi;
  const CurvePoint& a = *(hi - 1);
  if (b.frequency == a.frequency) return b.gainDb;
  // Halfway in log frequency is halfway in dB: between 100 Hz at 0 dB and 400 Hz at 6 dB, 200 Hz
  // gives t = 0.5 and 3 dB.
  const double t = std::log(f / a.frequency) / std::log(b.frequency / a.frequency);
  return a.gainDb + t * (b.gainDb - a.gainDb);
}

double VolumeOf(double db) { return std::clamp(db, -90.0, 3.0); }
// The file's preamp as a volume that can be set: -6.237 becomes -6.24, +5 is held to 3, and a file
// without a preamp gives 0.
double PreampVolume(const EqImport& imp) {
  return imp.hasPreamp ? std::round(VolumeOf(imp.preampDb) * 100.0) / 100.0 : 0.0;
}

// The record of the band defaults at rate, as a reset leaves them: no band
// active, every band on, width knobs at 1.
PresetRecord DefaultRecord(int32_t rate) {
  kv::eq::BandModel m;
  kv::eq::SetBandDefaults(m, rate);
  kv::eq::ControlState c;
  for (int b = 0; b < kv::eq::kBands; ++b) c.BandOn[b] = true;
  for (int b = 0; b < kv::eq::kParametricBands; ++b) c.WidthKnob[b] = 1;
  PresetRecord r;
  CaptureSettings(r, m, c);
  return r;
}

// Starts from the defaults and overwrites the bands the fit uses; a band of gain 0 keeps its
// default block, so the record is complete either way.
PresetRecord RecordOf(const FitBands& b, int32_t rate, std::string_view name) {
  PresetRecord r = DefaultRecord(rate);
  SetName(r, name);
  for (int k = 0; k < 3; ++k) {
    const PeakSetting& s = b.peak[k];
    if (s.gain == 0) continue;
    ParametricBlock& p = r.Band[k];
    p.Frequency = s.frequency;
    p.WidthKnob = s.knob;
    p.WidthFactor = s.factor;
    p.Gain = s.gain;
    // A gain of 12 dB either way still fits the small range; 13 needs the flag.
    p.GainRangeFlag = std::abs(s.gain) > 12 ? kTrue : kFalse;
    p.TypeFlag = kTrue;  // proportional width
    p.RangeMin = 30;
    // The upper frequency limit depends on the width factor, so it is taken for this band's own
    // factor and not for factor 1.
    p.RangeMax = kv::eq::ParametricLimitFloored(rate, s.factor);
    p.LogFlag = kTrue;
    p.OnFlag = kTrue;
  }
  auto shelf = [](ShelfBlock& out, const ShelfSetting& s, int16_t lo, int16_t hi) {
    if (s.gain == 0) return;
    // Filled by position: frequency, gain, lower and upper limit, then two flags. Reordering
    // ShelfBlock's fields would silently change what is stored.
    out = {s.frequency, s.gain, lo, hi, kTrue, kTrue};
  };
  shelf(r.High, b.high, 1000, kv::eq::ShelfLimit(rate));
  shelf(r.Low, b.low, 30, 1000);
  return r;
}

// Our curve without volume at each frequency.
std::vector<double> OurCurve(const FitBands& b, int32_t rate, const std::vector<double>& freqs) {
  eqcalc::CoefficientSet set;
  int16_t gains[5];
  DesignFitBands(b, rate, set, gains);
  std::vector<double> out;
  out.reserve(freqs.size());
  for (double f : freqs) out.push_back(eqcalc::ResponseDb(set, gains, 2 * std::numbers::pi * f / rate));
  return out;
}

// Needs at least one sample, or the division gives no number, and a target at least as long as
// ours. Differences of 3 and -4 dB give sqrt(25 / 2) = 3.54.
double Rms(const std::vector<double>& ours, double volume, const std::vector<double>& target) {
  double e = 0;
  for (size_t i = 0; i < ours.size(); ++i) e += (ours[i] + volume - target[i]) * (ours[i] + volume - target[i]);
  return std::sqrt(e / static_cast<double>(ours.size()));
}

// The report's figures for bands and volume, on the report grid.
void Figures(EqImport& imp, const FitBands& b, const std::vector<double>& grid, const std::vector<double>& target) {
  // Uses imp.volumeDb, so call it again whenever the bands or the volume change.
  const std::vector<double> ours = OurCurve(b, imp.rate, grid);
  imp.rmsDb = Rms(ours, imp.volumeDb, target);
  imp.largestDifferenceDb = 0;
  imp.differenceAtHz = grid.front();
  for (size_t i = 0; i < grid.size(); ++i) {
    const double d = std::fabs(ours[i] + imp.volumeDb - target[i]);
    // The strict comparison keeps the lowest frequency when several points share the largest
    // difference.
    if (d > imp.largestDifferenceDb) imp.largestDifferenceDb = d, imp.differenceAtHz = grid[i];
  }
}

// Passes on peaks and shelves, the kinds our bands have themselves. Other computable filters still
// shape the target through FileCurveDb.
std::vector<FitSeed> SeedsOf(const EqImport& imp) {
  std::vector<FitSeed> seeds;
  for (const EqFilter& f : imp.filters) {
    if (!Computable(f, imp.rate)) continue;
    if (f.kind == Kind::kPeak) seeds.push_back({FitSeed::Kind::kPeak, f.frequency, f.q, f.gainDb});
    if (f.kind == Kind::kLowShelf) seeds.push_back({FitSeed::Kind::kLowShelf, f.frequency, f.q, f.gainDb});
    if (f.kind == Kind::kHighShelf) seeds.push_back({FitSeed::Kind::kHighShelf, f.frequency, f.q, f.gainDb});
  }
  return seeds;
}

// The pointer goes into imp.notes and is valid until that vector changes size. It is null when no
// note carries the line number, and SetOutcome then does nothing.
ImportNote* NoteFor(EqImport& imp, int line) {
  for (ImportNote& n : imp.notes)
    if (n.line == line) return &n;
  return nullptr;
}

void SetOutcome(EqImport& imp, int line, std::string outcome) {
  if (ImportNote* n = NoteFor(imp, line)) n->outcome = std::move(outcome);
}

// k counts as the gains array does: 0 to 2 are the parametric bands, shown as 1 to 3, then 3 is
// the high shelf and 4 the low one.
std::string BandText(const FitBands& b, int k) {
  if (k < 3) {
    const PeakSetting& s = b.peak[k];
    return "band " + std::to_string(k + 1) + " (" + std::to_string(s.frequency) + " Hz, width " +
           std::to_string(s.width) + " Hz, " + std::to_string(s.gain) + " dB)";
  }
  const ShelfSetting& s = k == 3 ? b.high : b.low;
  return std::string(k == 3 ? "the high shelf" : "the low shelf") + " (" + std::to_string(s.frequency) + " Hz, " +
         std::to_string(s.gain) + " dB)";
}

// How a computable filter of the file was used: the bands whose curves
// follow its own over the grid (each covering a quarter of it or more).
std::string Usage(const EqImport& imp, const EqFilter& x, const FitBands& b, const std::vector<double>& grid) {
  if (x.kind == Kind::kAllPass) return "in the file's curve: an all-pass filter does not change the level";
  std::vector<double> own(grid.size());
  double energy = 0;
  for (size_t i = 0; i < grid.size(); ++i) own[i] = FilterDb(x, imp.rate, grid[i]), energy += own[i] * own[i];
  // A mean square of 0.01 is an RMS of 0.1 dB. Leaving here also keeps energy above 0 for the
  // division further down.
  if (energy / grid.size() < 0.01) return "in the file's curve; it changes nothing to speak of between 20 Hz and 20 kHz";
  if (imp.volumeOnly) return "in the file's curve; not mapped (no band setting comes nearer than the preamp alone)";
  eqcalc::CoefficientSet set;
  int16_t gains[5];
  DesignFitBands(b, imp.rate, set, gains);
  std::string taken;
  for (int k = 0; k < 5; ++k) {
    if (gains[k] == 0) continue;
    double overlap = 0;
    for (size_t i = 0; i < grid.size(); ++i)
      overlap += own[i] * eqcalc::SectionDb(set.Band(k), eqcalc::AngleOf(2 * std::numbers::pi * grid[i] / imp.rate));
    // The ratio says how much of the filter's curve the band reproduces: an identical curve gives
    // 1, half the dB at each point 0.5, and a band of opposite sign a negative value. Several
    // bands may pass for one filter.
    if (overlap / energy >= 0.25) taken += (taken.empty() ? "" : " and ") + BandText(b, k);
  }
  if (taken.empty()) return "left out: no band setting follows it (its share stays in the difference)";
  return "followed by " + taken;
}

// The order of the tests picks the reason given. Once off, empty and unknown filters are sorted
// out, and as the parser admits no Fc of 0 or less, a filter that is still not computable has its
// Fc at or above half the rate, such as 23000 Hz at 44100.
void Outcomes(EqImport& imp, const FitBands& b, const std::vector<double>& grid) {
  for (const EqFilter& f : imp.filters) {
    if (!f.on) {
      SetOutcome(imp, f.line, f.kind == Kind::kNone ? "ignored: an empty filter slot" : "ignored: switched off");
    } else if (f.kind == Kind::kNone) {
      SetOutcome(imp, f.line, "ignored: an empty filter slot");
    } else if (f.kind == Kind::kOther) {
      SetOutcome(imp, f.line, "dropped: filter type " + f.typeName + " is not one we can compute");
    } else if (!Computable(f, imp.rate)) {
      SetOutcome(imp, f.line, "dropped: Fc " + NumberText(f.frequency, 2) + " Hz is not below half the sample rate");
    } else {
      SetOutcome(imp, f.line, Usage(imp, f, b, grid));
    }
  }
  if (imp.hasPreamp)
    SetOutcome(imp, imp.preampLine,
               imp.volumeOnly ? "volume " + NumberText(imp.volumeDb, 2) + " dB"
                              : "in the file's curve; volume " + NumberText(imp.volumeDb, 2) +
                                    " dB, fitted with the bands and kept so that our curve stays under the file's "
                                    "highest level");
}

}  // namespace

// Mapping and FileCurveDb share this fallback, so both take the curve at the same rate.
int32_t ImportRate(int32_t rate) { return rate > 0 ? rate : 48000; }

// Filters in series multiply their levels, so their dB values add: a -6 dB preamp and a 3.6 dB
// peak give -2.4 dB at the peak's centre.
double FileCurveDb(const EqImport& imp, int32_t rate, double f) {
  rate = ImportRate(rate);
  double db = imp.hasPreamp ? imp.preampDb : 0.0;
  for (const EqFilter& x : imp.filters)
    if (Computable(x, rate)) db += FilterDb(x, rate, f);
  return db + PointsDb(imp.points, f);
}

void MapEqImport(EqImport& imp, int32_t rate, std::string_view name) {
  imp.rate = ImportRate(rate);
  std::vector<double> grid = FitGrid(imp.rate, kFitPoints), target;
  for (double f : grid) target.push_back(FileCurveDb(imp, imp.rate, f));
  FitBands bands = FitToTarget(grid, target, imp.rate, SeedsOf(imp));

  // The headroom is kept on the report's grid and at the bands' centres.
  std::vector<double> report = FitGrid(imp.rate, kReportPoints), reportTarget;
  for (double f : report) reportTarget.push_back(FileCurveDb(imp, imp.rate, f));
  // A narrow band's top may lie between two grid points, where its excess over the target would go
  // unseen; adding the centres makes the volume account for it.
  std::vector<double> checked = report;
  for (const PeakSetting& p : bands.peak)
    if (p.gain != 0) checked.push_back(p.frequency);
  std::vector<double> checkedTarget = reportTarget;
  // Only the added centres are computed here; both lists must keep the same order and length for
  // StepVolume.
  for (size_t i = report.size(); i < checked.size(); ++i) checkedTarget.push_back(FileCurveDb(imp, imp.rate, checked[i]));
  imp.volumeDb = StepVolume(OurCurve(bands, imp.rate, checked), checkedTarget);
  // Measured on the plain grid, without the added centres, so that they do not weigh on the RMS.
  Figures(imp, bands, report, reportTarget);

  const std::vector<double> none(report.size(), 0.0);
  imp.preampOnlyRmsDb = Rms(none, PreampVolume(imp), reportTarget);
  // The bands must win by more than 0.005 dB: against 2.000 for the preamp alone, 1.990 keeps them
  // and 1.996 does not. Written as a negation so that an RMS that is not a number also falls back
  // to the volume.
  imp.volumeOnly = !(imp.rmsDb < imp.preampOnlyRmsDb - 0.005);
  if (imp.volumeOnly) {
    // Empty bands turn into the default record below, and the figures are taken again to describe
    // what is stored.
    bands = FitBands{};
    imp.volumeDb = PreampVolume(imp);
    Figures(imp, bands, report, reportTarget);
  }
  imp.record = RecordOf(bands, imp.rate, name);
  // Last, because the outcome texts quote volumeOnly and the final volume.
  Outcomes(imp, bands, grid);
}

// Needs MapEqImport first: until then the figures are zeros and the notes of accepted filters and
// of the preamp have no outcome.
std::string ImportReport(const EqImport& imp) {
  std::ostringstream out;
  for (const ImportNote& n : imp.notes) out << "line " << n.line << ": " << n.text << "\n  -> " << n.outcome << "\n";
  out << "Largest difference from the file's curve (20 Hz - 20 kHz): " << NumberText(imp.largestDifferenceDb, 2)
      << " dB at " << NumberText(imp.differenceAtHz, 0) << " Hz\n";
  out << "RMS difference from the file's curve: " << NumberText(imp.rmsDb, 2) << " dB (the preamp alone: "
      << NumberText(imp.preampOnlyRmsDb, 2) << " dB)\n";
  out << "Volume: " << NumberText(imp.volumeDb, 2) << " dB"
      << (imp.volumeOnly ? " (the file's preamp)\n" : " (fitted with the bands, under the file's highest level)\n");
  if (imp.volumeOnly)
    out << "No setting of the bands comes nearer the file's curve than the preamp alone: only the volume is mapped.\n";
  if (imp.rmsDb > kWarnRmsDb)
    out << "warning: the result stays " << NumberText(imp.rmsDb, 2)
        << " dB RMS from the file's curve; five bands cannot follow it closely.\n";
  return out.str();
}

bool ReadEqImportFile(const std::string& path, EqImport& out, std::string& error) {
  struct stat st;
  // Refuses folders, pipes and devices before opening; reading a pipe could wait forever.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "The EQ file " + path + " cannot be read.";
    return false;
  }
  // Checked before the text is read into memory. A file of exactly 1048576 bytes is still
  // accepted.
  if (static_cast<uint64_t>(st.st_size) > kMaxEqFileBytes) {
    error = "The EQ file " + path + " is larger than 1 MB, the most an EQ file may be.";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open leaves both good() and eof() false, so this is where a file without read
  // permission ends up.
  if (!in.good() && !in.eof()) {
    error = "The EQ file " + path + " cannot be read.";
    return false;
  }
  std::string why;
  // out is written from here on; the failures above leave it as it was, while a refused text may
  // leave it partly filled.
  if (!ParseEqImport(text, out, why)) {
    error = "The EQ file " + path + ": " + why + ".";
    return false;
  }
  return true;
}

std::string ImportPresetName(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // Only the last extension goes: "room.left.txt" becomes "room.left". A dot in first place is
  // kept, so ".txt" does not become an empty name.
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::string latin = Utf8ToLatin1(base);
  // Cut after the conversion, when each character is one byte; cutting the UTF-8 text could split
  // a character.
  if (latin.size() > kNameBytes) latin.resize(kNameBytes);
  return latin;
}

bool IsEqImportName(std::string_view path) {
  // At least one character must precede the extension: "a.txt" passes, ".txt" alone does not.
  if (path.size() <= 4) return false;
  const std::string ext = Lower(path.substr(path.size() - 4));
  return ext == ".txt" || ext == ".csv";
}

}  // namespace kv::presets
