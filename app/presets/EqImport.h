// Importing the plain-text "parametric EQ" settings that headphone and room
// measurement tools publish:
//
//   Preamp: -6.2 dB
//   Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70
//   Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71
//   Filter 3: OFF HSC Fc 9000 Hz Gain -2.0 dB Q 0.71
//
// and mapping them onto our five bands as a preset record, so that the
// program's presets dialog and kelva25-process apply them through the very
// paths a stored preset takes. The file's own curve is computed from its
// filter definitions (peaking, shelving, low- and high-pass biquads) so the
// mapping report can say how far ours lies from it. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/presets/Presets.h"

namespace kv::presets {

// One filter of the file as written.
struct EqFilter {
  enum class Kind { kPeak, kLowShelf, kHighShelf, kLowPass, kHighPass, kOther };
  Kind kind = Kind::kOther;
  std::string typeName;   // as written: "PK", "LSC", "LP", ...
  bool on = false;
  double frequency = 0;   // Hz
  double gainDb = 0;      // dB (peaks and shelves)
  double q = 0;           // 0 when not given
  int line = 0;           // 1-based line of the file
};

// What became of one line of the file.
struct ImportNote {
  int line = 0;
  std::string text;     // the line as written, without its line end
  std::string outcome;  // what it became, or why it was dropped
};

struct EqImport {
  bool hasPreamp = false;
  double preampDb = 0;
  int preampLine = 0;
  std::vector<EqFilter> filters;  // in file order
  std::vector<ImportNote> notes;  // one per line that is not blank

  // The mapping, filled by MapEqImport.
  PresetRecord record;    // the five bands (name set from the file name)
  double volumeDb = 0;    // the preamp within the volume's range, -90 .. 3 dB
  double largestDifferenceDb = 0;  // |file's curve - ours|, 20 Hz .. 20 kHz
  double differenceAtHz = 0;       // where it lies
};

// Parses the text. Lines that are blank or start with '#' are comments;
// every other line is noted: a filter or the preamp, or why it could not be
// read (a bad number says which). False with error only when nothing of the
// text is a preamp or filter line (not this format at all).
bool ParseEqImport(std::string_view text, EqImport& out, std::string& error);

// Maps the parsed filters onto the bands at rate: the three switched-on
// peaks whose rounded gain is largest in size become bands 0-2 in order of
// frequency (filter type 1, gain rounded to whole dB and held to +-24 dB,
// the width knob and width factor whose width lies nearest the centre / Q,
// frequencies held to the band's limits at the rate), the first switched-on
// low shelf becomes band 4 and the first high shelf band 3 (corner held to
// the shelf's range), the preamp becomes the volume. The outcome of every
// line is written into the notes, and the largest curve difference is
// computed. name: the preset's name (cut to 32 bytes).
void MapEqImport(EqImport& imp, int32_t rate, std::string_view name);

// The file's curve at f Hz, in dB: the switched-on filters of the kinds we
// can compute (peaks, shelves, low and high pass), with the preamp.
double FileCurveDb(const EqImport& imp, int32_t rate, double f);

// The mapping report: one line per noted line of the file, then the largest
// difference between the curves.
std::string ImportReport(const EqImport& imp);

// Reads and parses a file; false with error (unreadable, larger than 1 MB,
// not this format).
bool ReadEqImportFile(const std::string& path, EqImport& out, std::string& error);

// The preset name for an imported file: its file name without folder and
// extension, cut to 32 bytes of Latin-1.
std::string ImportPresetName(const std::string& path);

// True for a file the bank chooser takes as an import rather than a bank:
// its name ends in ".txt" (any case).
bool IsEqImportName(std::string_view path);

}  // namespace kv::presets
