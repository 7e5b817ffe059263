// Option parsing and range checks of kelva25-process.

#include "cli/options.h"

#include "app/equalizer/BandModel.h"
#include "app/presets/Presets.h"
#include "platform/text/plain_number.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace kv::cli {

// Turns argv into an Options record in two stages, split by whether the input's sample rate is
// needed. ParseOptions looks each option up in kOptions, whose handlers parse the value into
// Options; CheckScanAndImport then refuses options that do not go together, and the paths are
// stored. A rising sequence number, stamped on bands and on the preset, later decides which
// setting of a band wins. The second stage takes the rate: ResolvePreset fills bands from a bank
// and CheckBandRanges tests them, so it has to run last for preset bands to be tested too. Each
// stage stops at its first error.
const char* const kUsage =
    "Usage: kelva25-process [OPTIONS] INPUT.wav OUTPUT.wav\n"
    "       kelva25-process [OPTIONS] --output-dir DIR INPUT.wav [INPUT.wav ...]\n"
    "       kelva25-process --scan [OPTIONS] INPUT.wav\n"
    "Equalises a 16-bit PCM WAV file (mono or stereo, 16000 to 90315 Hz) into a new WAV file;\n"
    "with --output-dir, every INPUT into DIR under its own file name.\n"
    "\n"
    "  --peak F,W,G[,T]   parametric band: centre F Hz, width W Hz, gain G in whole dB,\n"
    "                     design T (1, the default: transformed; 0: resonator);\n"
    "                     up to three, bands 0, 1, 2 in order\n"
    "  --high-shelf F,G   the high shelf: corner F Hz, gain G dB\n"
    "  --low-shelf F,G    the low shelf: corner F Hz, gain G dB\n"
    "  --preset BANK.prs:NAME  the bands of preset NAME of a bank made in the presets\n"
    "                     dialog (blanks around NAME and its case do not matter);\n"
    "                     band options after it override its bands\n"
    "  --import-eq FILE.txt  the bands and volume fitted at INPUT's rate to an EQ file (\"Preamp: ...\",\n"
    "                     \"Filter 1: ON PK Fc ... Hz Gain ... dB Q ...\", \"GraphicEQ: ...\", a\n"
    "                     filter-settings export or a frequency,gain table) in place of band\n"
    "                     options; the report goes to stderr; the fitted volume is used unless\n"
    "                     --volume is given\n"
    "  --save-preset BANK.prs:NAME  with --import-eq: store the mapped bands as preset NAME\n"
    "                     (the bank is created if missing; an existing NAME is refused);\n"
    "                     OUTPUT.wav may then be left out\n"
    "  --volume DB        master gain in dB (-90 to 3), default 0\n"
    "  --normalize DB     scan first, then process so that the peak lands at DB (-3 to 0);\n"
    "                     --volume is then not used\n"
    "  --loudness LUFS    scan first, then process so that the integrated loudness lands at\n"
    "                     LUFS (-40 to -5), lowered where the true peak would pass the ceiling;\n"
    "                     says which decided; --volume and --normalize do not go with it\n"
    "  --true-peak DBTP   with --loudness: the true-peak ceiling (-9 to 0), default -1\n"
    "  --scan             write nothing: print each channel's filtered peak (dBFS, before the\n"
    "                     volume), how many samples a plain run at --volume would clip, the\n"
    "                     highest volume that clips nothing, and the integrated loudness,\n"
    "                     loudness range and true peak after equalising (at --volume) and of\n"
    "                     the input (INPUT.wav alone)\n"
    "  --engineer NAME    the engineer text of the output's INFO chunk, default empty\n"
    "  --output-dir DIR   the batch form: write DIR/<file name of each INPUT>\n"
    "  --jobs N           the batch form's workers, default one per usable core\n"
    "  --quiet            no progress bar (otherwise one on stderr while it is a terminal);\n"
    "                     in the batch form, only failures are reported\n"
    "  --help, --version\n"
    "\n"
    "A band with gain 0 is inactive. Exit codes: 0 written; 1 usage error;\n"
    "2 input refused or unreadable; 3 output cannot be written.\n";

namespace {

// The limit is symmetric. CheckGain spells it out again as "-24 to 24" in its message and does not
// build that text from the constant, so both change together.
constexpr int kGainLimit = 24;          // dB, every band
constexpr int kParametricMin = 30;      // Hz, bands 0-2 and the low shelf
constexpr int kHighShelfMin = 1000;     // Hz
constexpr int kLowShelfMax = 1000;      // Hz
// These limits are inclusive. The texts "-90 to 3", "-3 to 0" and so on in kOptions, and the
// numbers in kUsage, are separate copies that have to follow a change here.
constexpr double kVolumeMin = -90.0, kVolumeMax = 3.0;
constexpr double kNormalizeMin = -3.0, kNormalizeMax = 0.0;
constexpr double kLoudnessMin = -40.0, kLoudnessMax = -5.0;  // LUFS
constexpr double kTruePeakMin = -9.0, kTruePeakMax = 0.0;    // dBTP

// A default ParseError means success, so handlers return an empty one when all went well and go
// through here for a failure.
ParseError Fail(std::string m) { return {false, std::move(m)}; }

// Only space and tab count; a line break inside an argument is an ordinary character and makes a
// number invalid.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Every number follows one rule: blanks around it are ignored, nothing else is.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  // The result is a view into the caller's characters, valid only as long as they are.
  return s;
}

// A plain comparison does not depend on the locale, and a byte above 127 is simply no digit
// whether char is signed or not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits.
bool ParseInt(std::string_view s, int32_t& v) {
  // Blanks go first, then one sign, so " -6 " gives -6 while "- 6" fails on the inner blank. On
  // failure v keeps its old value.
  s = TrimBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // At most ten digits, leading zeros included, keep the sum below 10^10, far inside int64_t; the
  // loop therefore needs no overflow test of its own.
  if (s.empty() || s.size() > 10) return false;
  int64_t r = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    r = r * 10 + (c - '0');
  }
  // Ten digits can still exceed int32_t (9999999999 does), so the value is capped at 10^9, which
  // fits with either sign before the cast.
  if (r > 1000000000) return false;
  v = static_cast<int32_t>(negative ? -r : r);
  return true;
}

// A plain decimal with blanks around it ("1", "-2.5", ".5", "3.").
bool ParseReal(std::string_view s, double& v) { return kv::text::ParsePlainDecimal(TrimBlanks(s), v); }

// Keeps empty parts: "120,80," gives "120", "80" and "", and an empty text gives one empty part.
// The callers count the parts first, and ParseInt then refuses the empty ones with a message
// naming the field.
std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t c = s.find(',', start);
    out.push_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) return out;
    start = c + 1;
  }
}

ParseError CheckGain(const std::string& opt, int32_t gain) {
  if (gain < -kGainLimit || gain > kGainLimit)
    return Fail(opt + ": gain " + std::to_string(gain) + " dB is out of range (-24 to 24 dB)");
  return {};
}

ParseError ApplyPeak(Options& o, std::string_view v, const std::string& name) {
  // Besides limiting the count, this keeps a fourth --peak from landing in band[3], which is the
  // high shelf.
  if (o.nextPeak >= 3) return Fail(name + ": at most three parametric bands");
  const std::string opt = name + " " + std::to_string(o.nextPeak);
  const auto parts = SplitCommas(v);
  if (parts.size() < 3 || parts.size() > 4)
    return Fail(name + ": expected F,W,G or F,W,G,T (Hz, Hz, dB, design), got '" + std::string(v) +
                "'");
  // The band is built in a local and copied into Options only after every test has passed, so a
  // refused value leaves the bands and nextPeak as they were. "120,80,-6" becomes frequency 120,
  // width 80, gain -6, and type stays at its default 1.
  BandSetting b;
  b.given = true;
  b.option = opt;
  b.sequence = o.sequence;
  if (!ParseInt(parts[0], b.frequency))
    return Fail(opt + ": frequency '" + std::string(parts[0]) + "' is not a whole number of Hz");
  if (!ParseInt(parts[1], b.width))
    return Fail(opt + ": width '" + std::string(parts[1]) + "' is not a whole number of Hz");
  if (!ParseInt(parts[2], b.gain))
    return Fail(opt + ": gain '" + std::string(parts[2]) + "' is not a whole number of dB");
  // The size test comes first because parts[3] exists only in the four-part form.
  if (parts.size() == 4 && (!ParseInt(parts[3], b.type) || (b.type != 0 && b.type != 1)))
    return Fail(opt + ": design '" + std::string(parts[3]) +
                "' is not 0 (resonator) or 1 (transformed)");
  // Gain is the one band value whose limit is the same at every rate; frequency and width wait for
  // CheckBandRanges.
  if (auto e = CheckGain(opt, b.gain); !e.ok) return e;
  o.band[o.nextPeak++] = b;
  return {};
}

// band is the index in Options::band, 3 or 4. Unlike --peak there is no counter: giving the same
// shelf twice replaces the first setting whole. Width stays 0, and CheckBandRanges does not look
// at it for shelves.
ParseError ApplyShelf(Options& o, int band, std::string_view v, const std::string& name) {
  const auto parts = SplitCommas(v);
  if (parts.size() != 2)
    return Fail(name + ": expected F,G (Hz, dB), got '" + std::string(v) + "'");
  BandSetting b;
  b.given = true;
  b.option = name;
  b.sequence = o.sequence;
  if (!ParseInt(parts[0], b.frequency))
    return Fail(name + ": frequency '" + std::string(parts[0]) + "' is not a whole number of Hz");
  if (!ParseInt(parts[1], b.gain))
    return Fail(name + ": gain '" + std::string(parts[1]) + "' is not a whole number of dB");
  if (auto e = CheckGain(name, b.gain); !e.ok) return e;
  o.band[band] = b;
  return {};
}

ParseError ApplyReal(double& dst, std::string_view v, const std::string& name, double lo, double hi,
                     const char* range, const std::string& unit = "dB") {
  // Parsed into a local so that dst keeps its default unless the number is both readable and
  // within lo and hi, ends included. The range text is only for the message and is not compared
  // with lo and hi.
  double d = 0.0;
  if (!ParseReal(v, d))
    return Fail(name + ": '" + std::string(v) + "' is not a number of " + unit +
                " (plain decimal, such as -2.5)");
  if (d < lo || d > hi)
    return Fail(name + ": " + std::string(TrimBlanks(v)) + " " + unit + " is out of range (" + range +
                " " + unit + ")");
  dst = d;
  return {};
}

// One entry per option; a new option is one more entry here.
struct OptionEntry {
  const char* name;
  bool takesValue;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they learn
  // or remember goes through Options. name is the option as typed, without any "=value".
  ParseError (*apply)(Options&, std::string_view value, const std::string& name);
};

// ParseOptions searches the whole table by exact name, so the order of entries has no effect and
// abbreviations are not accepted. A handler only sees its own value; rules between options belong
// in CheckScanAndImport, since the other option may still follow.
const OptionEntry kOptions[] = {
    {"--peak", true, [](Options& o, std::string_view v, const std::string& n) {
       return ApplyPeak(o, v, n);
     }},
    {"--high-shelf", true, [](Options& o, std::string_view v, const std::string& n) {
       return ApplyShelf(o, 3, v, n);
     }},
    {"--low-shelf", true, [](Options& o, std::string_view v, const std::string& n) {
       return ApplyShelf(o, 4, v, n);
     }},
    {"--preset", true, [](Options& o, std::string_view v, const std::string& n) {
       if (!kv::presets::SplitPresetArgument(v, o.presetBank, o.presetName))
         return Fail(n + ": expected BANK.prs:NAME, got '" + std::string(v) + "'");
       o.presetSequence = o.sequence;
       // In "--peak A --preset P --peak C", A gets sequence 1 in band 0, P gets 2 and C gets 3,
       // again in band 0. TakeModelBands then keeps C and fills bands 1 to 4 from P. Without the
       // reset C would go to band 1 and band 0 would come from P.
       o.nextPeak = 0;  // a --peak after the preset replaces its bands from band 0 on
       return ParseError{};
     }},
    {"--volume", true, [](Options& o, std::string_view v, const std::string& n) {
       // The flag separates "--volume 0" from the default 0.0, which CheckScanAndImport needs in
       // order to refuse --volume beside --loudness.
       o.volumeGiven = true;
       return ApplyReal(o.volumeDb, v, n, kVolumeMin, kVolumeMax, "-90 to 3");
     }},
    {"--scan", false, [](Options& o, std::string_view, const std::string&) {
       o.scan = true;
       return ParseError{};
     }},
    {"--import-eq", true, [](Options& o, std::string_view v, const std::string& n) {
       // An empty importEq stands for "not given" in the later checks, so "--import-eq=" has to be
       // refused here or it would be silently ignored.
       if (v.empty()) return Fail(n + ": the file is missing");
       o.importEq = std::string(v);
       return ParseError{};
     }},
    {"--save-preset", true, [](Options& o, std::string_view v, const std::string& n) {
       if (!kv::presets::SplitPresetArgument(v, o.saveBank, o.saveName))
         return Fail(n + ": expected BANK.prs:NAME, got '" + std::string(v) + "'");
       // Refused before anything is read or written: the bank stays as it is.
       if (const std::string why = kv::presets::PresetNameRefusal(o.saveName); !why.empty())
         return Fail(n + ": " + why);
       return ParseError{};
     }},
    {"--normalize", true, [](Options& o, std::string_view v, const std::string& n) {
       o.normalize = true;
       return ApplyReal(o.normalizeDb, v, n, kNormalizeMin, kNormalizeMax, "-3 to 0");
     }},
    {"--loudness", true, [](Options& o, std::string_view v, const std::string& n) {
       o.loudness = true;
       return ApplyReal(o.loudnessLufs, v, n, kLoudnessMin, kLoudnessMax, "-40 to -5", "LUFS");
     }},
    {"--true-peak", true, [](Options& o, std::string_view v, const std::string& n) {
       o.truePeakGiven = true;
       return ApplyReal(o.truePeakDbtp, v, n, kTruePeakMin, kTruePeakMax, "-9 to 0", "dBTP");
     }},
    {"--engineer", true, [](Options& o, std::string_view v, const std::string&) {
       o.engineer = std::string(v);
       return ParseError{};
     }},
    {"--output-dir", true, [](Options& o, std::string_view v, const std::string& n) {
       // As with importEq, an empty text means the option is absent; accepting it would turn a
       // batch call into the two-path form.
       if (v.empty()) return Fail(n + ": the folder is missing");
       o.outputDir = std::string(v);
       return ParseError{};
     }},
    {"--jobs", true, [](Options& o, std::string_view v, const std::string& n) {
       int32_t j = 0;
       // Zero is refused because jobs == 0 is how Options says that no --jobs was given.
       if (!ParseInt(v, j) || j < 1 || j > 1024)
         return Fail(n + ": '" + std::string(v) + "' is not a number of workers from 1 to 1024");
       o.jobs = j;
       return ParseError{};
     }},
    {"--quiet", false, [](Options& o, std::string_view, const std::string&) {
       o.quiet = true;
       return ParseError{};
     }},
    {"--help", false, [](Options& o, std::string_view, const std::string&) {
       o.help = true;
       return ParseError{};
     }},
    {"--version", false, [](Options& o, std::string_view, const std::string&) {
       o.version = true;
       return ParseError{};
     }},
};

// Round half to even, as every conversion of the band model rounds.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

std::string RangeText(int32_t lo, int32_t hi, const char* unit) {
  return "(" + std::to_string(lo) + " to " + std::to_string(hi) + " " + unit + ")";
}

// The option combinations of --scan, --import-eq and --save-preset, and
// their paths: --scan takes INPUT alone, --save-preset INPUT and an optional
// OUTPUT.
ParseError CheckScanAndImport(Options& o, const std::vector<std::string>& paths) {
  // The tests run from here down and the first conflict is the one reported, so with several
  // conflicts the order of these lines chooses the message.
  if (o.truePeakGiven && !o.loudness) return Fail("--true-peak: only with --loudness");
  if (o.loudness) {
    if (o.normalize) return Fail("--loudness: chooses the volume itself; --normalize does not go with it");
    if (o.volumeGiven) return Fail("--loudness: chooses the volume itself; --volume does not go with it");
    if (o.scan) return Fail("--scan: measures the plain run; --loudness does not go with it");
  }
  if (!o.importEq.empty()) {
    // At this point a band can only be given by --peak or a shelf option, because presets are
    // loaded later by ResolvePreset; --preset therefore needs its own test through presetSequence.
    for (const BandSetting& b : o.band)
      if (b.given)
        return Fail("--import-eq: takes the place of band options, but " + b.option + " was given");
    if (o.presetSequence != 0) return Fail("--import-eq: takes the place of --preset");
  }
  if (!o.saveBank.empty() && o.importEq.empty()) return Fail("--save-preset: only with --import-eq");
  if (!o.outputDir.empty()) {
    if (o.scan) return Fail("--scan: measures one INPUT.wav; --output-dir does not go with it");
    if (!o.saveBank.empty()) return Fail("--save-preset: stores one preset; --output-dir does not go with it");
    // The batch form leaves its paths alone; ParseOptions checks that there is at least one and
    // moves them to inputs.
    return {};
  }
  if (o.scan) {
    if (o.normalize) return Fail("--scan: measures the plain run; --normalize does not go with it");
    if (!o.saveBank.empty()) return Fail("--scan: writes nothing; --save-preset does not go with it");
    if (paths.size() != 1)
      return Fail("--scan: exactly one INPUT.wav is needed, got " + std::to_string(paths.size()) +
                  " paths");
    o.input = paths[0];
    return {};
  }
  // importEq is known to be set here, since --save-preset without it was refused above. With one
  // path, output stays empty, which marks the form that stores a preset and writes no WAV.
  if (!o.saveBank.empty()) {
    if (paths.empty() || paths.size() > 2)
      return Fail("--save-preset: INPUT.wav (for its sample rate) and at most OUTPUT.wav are needed");
    o.input = paths[0];
    if (paths.size() == 2) o.output = paths[1];
  }
  return {};
}

}  // namespace

ParseError ParseOptions(int argc, const char* const* argv, Options& out) {
  std::vector<std::string> paths;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument count as paths, and the size test also guards arg[0]. After
    // "--" everything is a path, so a file named "-x.wav" can be given.
    if (optionsDone || arg.size() < 2 || arg[0] != '-' || arg == "-") {
      paths.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Only the first '=' splits, so a value may contain more of them. Without one, find returns
    // npos and substr yields the whole argument.
    const size_t eq = arg.find('=');
    const std::string name(arg.substr(0, eq));
    const OptionEntry* entry = nullptr;
    for (const auto& s : kOptions)
      if (name == s.name) entry = &s;
    if (entry == nullptr) return Fail(name + ": unknown option");
    std::string_view value;
    if (entry->takesValue) {
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        // The next argument is taken as the value even when it starts with '-', which is what
        // makes "--volume -3" work.
        value = argv[++i];
      } else {
        return Fail(name + ": a value is missing");
      }
    } else if (eq != std::string_view::npos) {
      return Fail(name + ": takes no value");
    }
    // Counted before the handler runs, so the first option has sequence 1 and 0 stays free to mean
    // "not given".
    ++out.sequence;
    if (auto e = entry->apply(out, value, name); !e.ok) return e;
  }
  // Help and version skip the checks on combinations and paths, but an invalid option anywhere on
  // the line has already been refused in the loop.
  if (out.help || out.version) return {};
  // --scan and --save-preset have had their paths counted and stored by this call, so success
  // returns at once as well; going on would demand exactly two paths of them.
  if (auto e = CheckScanAndImport(out, paths); !e.ok || out.scan || !out.saveBank.empty()) return e;
  if (!out.outputDir.empty()) {
    if (paths.empty()) return Fail("--output-dir: at least one INPUT.wav is needed");
    out.inputs = std::move(paths);
    return {};
  }
  if (out.jobs != 0) return Fail("--jobs: only with --output-dir");
  if (paths.size() != 2)
    return Fail(paths.size() < 2 ? "INPUT.wav and OUTPUT.wav are both needed"
                                 : "only INPUT.wav and OUTPUT.wav may be given, got " +
                                       std::to_string(paths.size()) + " paths");
  out.input = paths[0];
  out.output = paths[1];
  return {};
}

std::string ResolvePreset(Options& opt, int32_t rate) {
  if (opt.presetSequence == 0) return {};
  // The preset is loaded into a fresh model, so a failed load leaves every band in opt untouched.
  // controls is handed to the load and not used afterwards; only the bands are taken over.
  kv::eq::BandModel model;
  kv::eq::ControlState controls;
  if (std::string m = kv::presets::LoadPresetForProcessing(opt.presetBank, opt.presetName, rate,
                                                           model, controls);
      !m.empty())
    return m;
  TakeModelBands(opt, model, opt.presetSequence, "--preset");
  return {};
}

void TakeModelBands(Options& opt, const kv::eq::BandModel& model, int sequence, const std::string& label) {
  for (int i = 0; i < 5; ++i) {
    BandSetting& b = opt.band[i];
    // Strictly greater: a band set by an option after the preset survives, an earlier or equal one
    // is replaced. The given test lets bands that no option touched be filled.
    if (b.given && b.sequence > sequence) continue;
    // Cleared first so that no width, design or label of an earlier --peak remains. The band
    // counts as given even with gain 0, which lets a preset switch off a band set before it.
    b = BandSetting{};
    b.given = true;
    b.frequency = model.Frequency[i];
    b.gain = model.BandGains[i];
    if (i < 3) {
      b.width = model.Width[i];
      b.type = model.FilterType[i];
    }
    b.option = label + " band " + std::to_string(i);
    b.sequence = sequence;
  }
}

int32_t TwoThirdsOctaveWidth(int32_t frequency) {
  // The band edges lie a factor r = 2^(2/3), about 1.587, apart with the frequency as their
  // arithmetic mean. For 1000 Hz they are 773 and 1227 Hz, which gives a width of 454 Hz.
  const double r = std::pow(2.0, 2.0 / 3.0);
  const double lo = 2.0 * frequency / (1.0 + r);
  const double hi = 2.0 * frequency * r / (1.0 + r);
  return RoundEven(hi - lo);
}

std::string CheckBandRanges(const Options& opt, int32_t rate) {
  const std::string at = " at " + std::to_string(rate) + " Hz ";
  for (int i = 0; i < 5; ++i) {
    const BandSetting& b = opt.band[i];
    if (!b.given || b.gain == 0) continue;  // an inactive band is never designed
    // For bands 0 to 2 the upper limit depends on the design as well as the rate, so a frequency
    // accepted for one design may be refused for the other. The low shelf is the only band whose
    // limits ignore the rate.
    int32_t lo = kParametricMin, hi = 0;
    if (i < 3)
      hi = b.type == 0 ? kv::eq::ShelfLimit(rate) : kv::eq::ParametricLimitFloored(rate, 1.0f);
    else if (i == 3)
      lo = kHighShelfMin, hi = kv::eq::ShelfLimit(rate);
    else
      hi = kLowShelfMax;
    if (b.frequency < lo || b.frequency > hi)
      return b.option + ": frequency " + std::to_string(b.frequency) + " Hz is out of range" + at +
             RangeText(lo, hi, "Hz");
    if (i < 3) {
      // The frequency has passed its own test by now, so the span is computed from a sensible
      // value: at least 14 Hz, for 30 Hz. The transformed design depends on the rate alone, 22050
      // / 4 = 5512 Hz.
      int32_t wmax = b.type == 0 ? TwoThirdsOctaveWidth(b.frequency) : rate / 4;
      if (wmax > 32767) wmax = 32767;
      if (b.width < 1 || b.width > wmax)
        return b.option + ": width " + std::to_string(b.width) + " Hz is out of range for " +
               (b.type == 0 ? "the resonator design at " : "the transformed design at ") +
               std::to_string(b.frequency) + " Hz " + RangeText(1, wmax, "Hz");
    }
  }
  return {};
}

}  // namespace kv::cli
