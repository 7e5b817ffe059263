#include "app/presets/EqImport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <sys/stat.h>

#include "app/equalizer/BandModel.h"
#include "platform/text/plain_number.h"

namespace kv::presets {

namespace {

using Kind = EqFilter::Kind;

constexpr double kMinVolumeDb = -90.0;
constexpr double kMaxVolumeDb = 3.0;
constexpr int16_t kMaxGainDb = 24;
constexpr double kDefaultQ = 0.7071067811865476;  // Butterworth, the tools' default
constexpr size_t kMaxFileBytes = 1 << 20;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool PlainNumber(std::string_view s, double& out) { return kv::text::ParsePlainDecimal(s, out); }

std::string Number(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

Kind KindOf(const std::string& type) {
  if (type == "pk" || type == "peq") return Kind::kPeak;
  if (type == "lsc") return Kind::kLowShelf;
  if (type == "hsc") return Kind::kHighShelf;
  if (type == "lp" || type == "lpq") return Kind::kLowPass;
  if (type == "hp" || type == "hpq") return Kind::kHighPass;
  return Kind::kOther;
}

// "Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70" after the colon. Empty on
// success, else why the line was not read.
std::string ParseFilter(std::string_view rest, EqFilter& f) {
  const std::vector<std::string_view> w = Words(rest);
  if (w.size() < 2) return "no switch and type";
  const std::string state = Lower(w[0]);
  if (state != "on" && state != "off") return "its switch \"" + std::string(w[0]) + "\" is neither ON nor OFF";
  f.on = state == "on";
  f.typeName = std::string(w[1]);
  f.kind = KindOf(Lower(w[1]));
  bool haveFc = false;
  for (size_t i = 2; i < w.size(); ++i) {
    const std::string key = Lower(w[i]);
    if (key == "hz" || key == "db") continue;  // units after a value
    double* into = key == "fc" ? &f.frequency : key == "gain" ? &f.gainDb : key == "q" ? &f.q : nullptr;
    if (into == nullptr) {
      if (f.kind == Kind::kOther) continue;  // fields of types we drop anyway
      return "unknown field \"" + std::string(w[i]) + "\"";
    }
    if (i + 1 >= w.size()) return "no value for " + std::string(w[i]);
    if (!PlainNumber(w[i + 1], *into)) return "bad number \"" + std::string(w[i + 1]) + "\" for " + std::string(w[i]);
    if (key == "fc") haveFc = true;
    ++i;
  }
  if (f.kind != Kind::kOther) {
    if (!haveFc) return "no Fc";
    if (f.frequency <= 0) return "Fc " + Number(f.frequency, 2) + " Hz is not above 0";
    if (f.q < 0) return "Q " + Number(f.q, 3) + " is negative";
    if (f.kind == Kind::kPeak && f.q == 0) return "a peak without its Q";
  }
  return {};
}

// Biquad coefficients (b0 b1 b2 a0 a1 a2) of one filter of the file, after
// the cookbook formulas that these tools use.
struct Biquad {
  double b0, b1, b2, a0, a1, a2;
};

Biquad FileBiquad(const EqFilter& f, int32_t rate) {
  const double w0 = 2 * std::numbers::pi * f.frequency / rate;
  const double c = std::cos(w0), s = std::sin(w0);
  const double q = f.q > 0 ? f.q : kDefaultQ;
  const double alpha = s / (2 * q);
  const double a = std::pow(10.0, f.gainDb / 40);
  const double ra = 2 * std::sqrt(a) * alpha;
  switch (f.kind) {
    case Kind::kPeak:
      return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
    case Kind::kLowShelf:
      return {a * ((a + 1) - (a - 1) * c + ra), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - ra),
              (a + 1) + (a - 1) * c + ra,       -2 * ((a - 1) + (a + 1) * c),    (a + 1) + (a - 1) * c - ra};
    case Kind::kHighShelf:
      return {a * ((a + 1) + (a - 1) * c + ra), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - ra),
              (a + 1) - (a - 1) * c + ra,       2 * ((a - 1) - (a + 1) * c),      (a + 1) - (a - 1) * c - ra};
    case Kind::kLowPass:
      return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case Kind::kHighPass:
      return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case Kind::kOther:
      break;
  }
  return {1, 0, 0, 1, 0, 0};
}

// The file's section normalised to a0 = 1, for the shared response routine.
double SectionDb(double b0, double b1, double b2, double a0, double a1, double a2, double w) {
  return eqcalc::SectionDb({b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0}, eqcalc::AngleOf(w));
}

bool Computable(const EqFilter& f, int32_t rate) {
  return f.on && f.kind != Kind::kOther && f.frequency > 0 && f.frequency < rate / 2.0;
}

// Our curve from the very coefficients the bands are filtered with.
double OurCurveDb(const kv::eq::BandModel& m, double volumeDb, int32_t rate, double f) {
  return volumeDb + eqcalc::ResponseDb(m.Coefficients, m.BandGains, 2 * std::numbers::pi * f / rate);
}

int16_t WholeGain(double db) {
  const double r = kv::eq::RoundHalfEven(db);
  return static_cast<int16_t>(std::clamp(r, -double(kMaxGainDb), double(kMaxGainDb)));
}

// The width knob position and width factor whose width lies nearest the
// target at centre f (filter type 1); the factor is held so that the type's
// frequency limit still admits f.
struct WidthChoice {
  int knob = 100;
  float factor = 1.0f;
  int16_t width = 0;
};

int16_t WidthAt(int32_t f, float factor, int knob) {
  kv::eq::BandModel m;
  m.Frequency[0] = f;
  m.FilterType[0] = 1;
  m.WidthFactor[0] = factor;
  m.WidthPosition[0] = 101 - knob;
  return kv::eq::WidthFromPosition(m, 0);
}

WidthChoice ChooseWidth(int32_t f, int32_t target, int32_t rate) {
  float maxFactor = 3.0f;
  while (maxFactor > 1.0f && kv::eq::ParametricLimitFloored(rate, maxFactor) < f)
    maxFactor = std::max(1.0f, maxFactor - 0.01f);
  WidthChoice best;
  best.width = WidthAt(f, 1.0f, 100);
  int32_t bestGap = std::abs(best.width - target);
  for (int knob = 100; knob >= 1; --knob) {
    // The width grows with the factor: find the factor nearest the target.
    float lo = 1.0f, hi = maxFactor;
    for (int i = 0; i < 40 && hi - lo > 1e-6f; ++i) {
      const float mid = (lo + hi) / 2;
      (WidthAt(f, mid, knob) < target ? lo : hi) = mid;
    }
    for (float factor : {1.0f, lo, hi}) {
      const int16_t w = WidthAt(f, factor, knob);
      const int32_t gap = std::abs(w - target);
      if (gap < bestGap || (gap == bestGap && factor < best.factor)) {
        best = {knob, factor, w};
        bestGap = gap;
      }
    }
  }
  return best;
}

ImportNote* NoteFor(EqImport& imp, int line) {
  for (ImportNote& n : imp.notes)
    if (n.line == line) return &n;
  return nullptr;
}

void SetOutcome(EqImport& imp, int line, std::string outcome) {
  if (ImportNote* n = NoteFor(imp, line)) n->outcome = std::move(outcome);
}

}  // namespace

bool ParseEqImport(std::string_view text, EqImport& out, std::string& error) {
  out = EqImport{};
  int lineNo = 0;
  bool any = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    if (line.empty()) {
      if (end == text.size()) break;
      continue;
    }
    ImportNote note{lineNo, std::string(raw), {}};
    const std::string lower = Lower(line);
    if (line[0] == '#') {
      note.outcome = "comment";
    } else if (lower.rfind("preamp:", 0) == 0) {
      const std::vector<std::string_view> w = Words(line.substr(7));
      double db = 0;
      if (w.empty() || !PlainNumber(w[0], db) || (w.size() > 1 && Lower(w[1]) != "db") || w.size() > 2) {
        note.outcome = "dropped: the preamp is not a number of dB";
      } else if (out.hasPreamp) {
        note.outcome = "dropped: only the first preamp is used";
      } else {
        out.hasPreamp = true;
        out.preampDb = db;
        out.preampLine = lineNo;
        any = true;
      }
    } else if (lower.rfind("filter", 0) == 0 && line.find(':') != std::string_view::npos) {
      EqFilter f;
      f.line = lineNo;
      const std::string why = ParseFilter(line.substr(line.find(':') + 1), f);
      if (!why.empty()) {
        note.outcome = "dropped: " + why;
      } else {
        out.filters.push_back(f);
        any = true;
      }
    } else {
      note.outcome = "dropped: not a preamp or filter line";
    }
    out.notes.push_back(std::move(note));
    if (end == text.size()) break;
  }
  if (!any) {
    error = "no preamp or filter line was found; this is not a parametric EQ text file";
    return false;
  }
  return true;
}

double FileCurveDb(const EqImport& imp, int32_t rate, double f) {
  const double w = 2 * std::numbers::pi * f / rate;
  double db = imp.hasPreamp ? imp.preampDb : 0.0;
  for (const EqFilter& x : imp.filters) {
    if (!Computable(x, rate)) continue;
    const Biquad q = FileBiquad(x, rate);
    db += SectionDb(q.b0, q.b1, q.b2, q.a0, q.a1, q.a2, w);
  }
  return db;
}

void MapEqImport(EqImport& imp, int32_t rate, std::string_view name) {
  kv::eq::BandModel m;
  kv::eq::ControlState c;
  kv::eq::ResetBands(m, c, rate);
  PresetRecord r;
  CaptureSettings(r, m, c);
  SetName(r, name);

  // Outcomes of the filters not chosen below.
  for (const EqFilter& f : imp.filters) {
    if (!f.on) {
      SetOutcome(imp, f.line, "ignored: switched off");
    } else if (f.kind == Kind::kOther) {
      SetOutcome(imp, f.line, "dropped: filter type " + f.typeName + " cannot be expressed by our bands");
    } else if (f.frequency >= rate / 2.0) {
      SetOutcome(imp, f.line, "dropped: Fc " + Number(f.frequency, 2) + " Hz is not below half the sample rate");
    } else if (f.kind == Kind::kLowPass || f.kind == Kind::kHighPass) {
      SetOutcome(imp, f.line, "dropped: our bands have no " +
                                  std::string(f.kind == Kind::kLowPass ? "low" : "high") + "-pass filter");
    } else if (WholeGain(f.gainDb) == 0) {
      SetOutcome(imp, f.line, "dropped: its gain rounds to 0 dB");
    }
  }

  // Peaks: the three whose rounded gain is largest in size.
  std::vector<const EqFilter*> peaks;
  for (const EqFilter& f : imp.filters)
    if (f.kind == Kind::kPeak && Computable(f, rate) && WholeGain(f.gainDb) != 0) peaks.push_back(&f);
  std::stable_sort(peaks.begin(), peaks.end(), [](const EqFilter* a, const EqFilter* b) {
    const int ga = std::abs(WholeGain(a->gainDb)), gb = std::abs(WholeGain(b->gainDb));
    if (ga != gb) return ga > gb;
    return std::fabs(a->gainDb) > std::fabs(b->gainDb);
  });
  for (size_t i = kv::eq::kParametricBands; i < peaks.size(); ++i)
    SetOutcome(imp, peaks[i]->line, "dropped: only three peaks fit, and three have larger gains");
  if (peaks.size() > kv::eq::kParametricBands) peaks.resize(kv::eq::kParametricBands);
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const EqFilter* a, const EqFilter* b) { return a->frequency < b->frequency; });
  const int16_t peakLimit = kv::eq::ParametricLimitFloored(rate, 1.0f);
  for (size_t b = 0; b < peaks.size(); ++b) {
    const EqFilter& f = *peaks[b];
    const int32_t fc = static_cast<int32_t>(std::clamp(kv::eq::RoundHalfEven(f.frequency), 30.0, double(peakLimit)));
    const int32_t target = std::max<int32_t>(1, static_cast<int32_t>(kv::eq::RoundHalfEven(fc / f.q)));
    const WidthChoice wc = ChooseWidth(fc, target, rate);
    const int16_t gain = WholeGain(f.gainDb);
    ParametricBlock& p = r.Band[b];
    p.Frequency = fc;
    p.WidthKnob = static_cast<int16_t>(wc.knob);
    p.WidthFactor = wc.factor;
    p.Gain = gain;
    p.GainRangeFlag = std::abs(gain) > 12 ? kTrue : kFalse;
    p.TypeFlag = kTrue;  // proportional width
    p.RangeMin = 30;
    p.RangeMax = kv::eq::ParametricLimitFloored(rate, wc.factor);
    p.LogFlag = kTrue;
    p.OnFlag = kTrue;
    std::string what = "band " + std::to_string(b + 1) + ": " + std::to_string(fc) + " Hz, width " +
                       std::to_string(wc.width) + " Hz (Q " + Number(f.q, 2) + " asks " + std::to_string(target) +
                       "), " + std::to_string(gain) + " dB";
    if (fc != kv::eq::RoundHalfEven(f.frequency)) what += "; Fc held to the band's limit";
    if (gain != kv::eq::RoundHalfEven(f.gainDb) && std::fabs(f.gainDb) > kMaxGainDb) what += "; gain held to 24 dB";
    SetOutcome(imp, f.line, what);
  }

  // Shelves: the first of each kind.
  auto shelf = [&](Kind kind, ShelfBlock& s, int16_t lo, int16_t hi, const char* label) {
    bool taken = false;
    for (const EqFilter& f : imp.filters) {
      if (f.kind != kind || !Computable(f, rate) || WholeGain(f.gainDb) == 0) continue;
      if (taken) {
        SetOutcome(imp, f.line, std::string("dropped: we have one ") + label + " and it is taken");
        continue;
      }
      taken = true;
      const int32_t fc = static_cast<int32_t>(std::clamp(kv::eq::RoundHalfEven(f.frequency), double(lo), double(hi)));
      s.Frequency = fc;
      s.Gain = WholeGain(f.gainDb);
      s.RangeMin = lo;
      s.RangeMax = hi;
      s.LogFlag = kTrue;
      s.OnFlag = kTrue;
      std::string what = std::string(label) + ": " + std::to_string(fc) + " Hz, " + std::to_string(s.Gain) + " dB";
      if (fc != kv::eq::RoundHalfEven(f.frequency))
        what += "; Fc held to " + std::to_string(lo) + " - " + std::to_string(hi) + " Hz";
      if (f.q > 0) what += "; its Q is not used (our shelves have one slope)";
      SetOutcome(imp, f.line, what);
    }
  };
  shelf(Kind::kLowShelf, r.Low, 30, 1000, "low shelf");
  shelf(Kind::kHighShelf, r.High, 1000, kv::eq::ShelfLimit(rate), "high shelf");

  imp.volumeDb = imp.hasPreamp ? std::clamp(imp.preampDb, kMinVolumeDb, kMaxVolumeDb) : 0.0;
  if (imp.hasPreamp) {
    std::string what = "volume " + Number(imp.volumeDb, 2) + " dB";
    if (imp.volumeDb != imp.preampDb) what += " (held to -90 .. 3 dB)";
    SetOutcome(imp, imp.preampLine, what);
  }
  imp.record = r;

  // The largest difference between the curves, on a logarithmic grid.
  kv::eq::ResetBands(m, c, rate);
  ApplyPreset(m, c, r, rate);
  imp.largestDifferenceDb = 0;
  imp.differenceAtHz = 20;
  const double top = std::min(20000.0, rate / 2.0 * 0.999);
  constexpr int kPoints = 2000;
  for (int i = 0; i <= kPoints; ++i) {
    const double f = 20.0 * std::pow(top / 20.0, double(i) / kPoints);
    const double d = std::fabs(FileCurveDb(imp, rate, f) - OurCurveDb(m, imp.volumeDb, rate, f));
    if (d > imp.largestDifferenceDb) {
      imp.largestDifferenceDb = d;
      imp.differenceAtHz = f;
    }
  }
}

std::string ImportReport(const EqImport& imp) {
  std::ostringstream out;
  for (const ImportNote& n : imp.notes) out << "line " << n.line << ": " << n.text << "\n  -> " << n.outcome << "\n";
  out << "Largest difference from the file's curve (20 Hz - 20 kHz): " << Number(imp.largestDifferenceDb, 2)
      << " dB at " << Number(imp.differenceAtHz, 0) << " Hz\n";
  return out.str();
}

bool ReadEqImportFile(const std::string& path, EqImport& out, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "The EQ file " + path + " cannot be read.";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    error = "The EQ file " + path + " is larger than 1 MB.";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    error = "The EQ file " + path + " cannot be read.";
    return false;
  }
  std::string why;
  if (!ParseEqImport(text, out, why)) {
    error = "The EQ file " + path + ": " + why + ".";
    return false;
  }
  return true;
}

std::string ImportPresetName(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (const size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::string latin = Utf8ToLatin1(base);
  if (latin.size() > kNameBytes) latin.resize(kNameBytes);
  return latin;
}

bool IsEqImportName(std::string_view path) {
  return path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".txt";
}

}  // namespace kv::presets
