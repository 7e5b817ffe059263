// Command-line options of kelva25-process, parsed into band settings that are
// applied in the order given, so that a later option overrides an earlier one.
//
// Adding an option is one entry in the option table of options.cpp. An option
// that sets several bands at once from outside data (a preset, say) records
// its own sequence number; when the bands are resolved, each band takes
// whichever setting has the higher sequence, so bands given after it
// override it and bands given before it are replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/equalizer/BandModel.h"

namespace kv::cli {

// One band as the command line sets it. gain 0: the band is inactive.
struct BandSetting {
  bool given = false;
  int32_t frequency = 0;  // Hz: centre (bands 0-2) or corner (shelves)
  int32_t width = 0;      // Hz, bands 0-2 only
  int32_t gain = 0;       // whole dB
  int32_t type = 1;       // bands 0-2: 1 transformed design, 0 resonator
  std::string option;     // how it was given, for messages ("--peak 2", "--high-shelf")
  int sequence = 0;       // position of its option among all options given
};

struct Options {
  BandSetting band[5];   // 0-2 parametric, 3 high shelf, 4 low shelf
  int nextPeak = 0;      // the band the next --peak sets
  int sequence = 0;      // options parsed so far
  std::string presetBank, presetName;  // --preset BANK.prs:NAME
  int presetSequence = 0;              // the sequence of --preset; 0 when not given
  double volumeDb = 0.0;
  bool normalize = false;
  double normalizeDb = 0.0;
  // --loudness LUFS [--true-peak DBTP]: the loudness flow.
  bool loudness = false;
  double loudnessLufs = 0.0;
  bool truePeakGiven = false;
  double truePeakDbtp = -1.0;
  std::string engineer;
  // --scan: measure the plain run instead of writing it (only INPUT is given).
  bool scan = false;
  bool volumeGiven = false;  // --volume was given (it then overrides an import's preamp)
  // --import-eq FILE: the bands from a parametric-EQ text file, mapped at the
  // input's rate, its preamp as the volume; takes the place of band options.
  std::string importEq;
  // --save-preset BANK.prs:NAME: store the imported bands as a preset
  // (OUTPUT may then be left out).
  std::string saveBank, saveName;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string input, output;  // the two-path form
  // The batch form: --output-dir DIR and one or more inputs, each written to
  // DIR/<its file name> by up to `jobs` workers (0: one per usable core).
  std::string outputDir;
  std::vector<std::string> inputs;
  int jobs = 0;
};

// An error names the option it is about.
struct ParseError {
  bool ok = true;
  std::string message;
};

// Parses argv[1..argc-1] into out. Options and the paths may come in any
// order; "--" ends the options. Values go as "--opt VALUE" or "--opt=VALUE".
// Numbers are plain decimals (an optional sign, digits, for dB values an
// optional fraction; no exponent, no hex); blanks around a number are ignored.
// Without --output-dir exactly INPUT and OUTPUT are needed; with it, one or
// more inputs.
ParseError ParseOptions(int argc, const char* const* argv, Options& out);

// The checks that need the file's sample rate: each band against the limits
// of its kind at that rate. Returns an empty text when every band is allowed.
std::string CheckBandRanges(const Options& opt, int32_t rate);

// Loads the --preset (if given) at the file's rate into every band not given
// after it. Returns an empty text on success, else the message (unknown name,
// unreadable bank, damaged record, rate check).
std::string ResolvePreset(Options& opt, int32_t rate);

// The widest resonator band at a centre frequency: the two-thirds-octave span,
// in Hz. (The frequency limits come from the band model, kv::eq.)
int32_t TwoThirdsOctaveWidth(int32_t frequency);

// Sets every band not given after `sequence` from the band model (as an
// applied preset leaves it); label names them in messages.
void TakeModelBands(Options& opt, const kv::eq::BandModel& model, int sequence, const std::string& label);

extern const char* const kUsage;

}  // namespace kv::cli
