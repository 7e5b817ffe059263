// Importing the EQ curves that headphone and room measurement tools publish,
// and fitting our five bands and the volume to them as a preset record, so
// that the program's presets dialog and kelva25-process apply them through
// the very paths a stored preset takes. Qt-free.
//
// The forms read (one file may mix the first three):
//
//   Preamp: -6.2 dB
//   Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70
//   Filter  2: ON  LSC      Fc   105.0 Hz  Gain   5.50 dB  Q  0.71   (room-measurement export,
//                                                                  with its header lines)
//   GraphicEQ: 20 -1.2; 21 -1.1; 22 -1.0; ...
//
// and a two-column frequency/gain table (comma, semicolon, tab or blanks
// between the columns) with an optional header line.
//
// The file's curve is computed from all it defines: the filters (cookbook
// biquads) and the points (interpolated in dB over log frequency), with the
// preamp. The fit then chooses what our bands can reach (EqFit.h); the
// report says how far the result lies from the file's curve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/presets/Presets.h"

namespace kv::presets {

// Files past these sizes are not real EQ files and are refused.
inline constexpr size_t kMaxEqFileBytes = 1 << 20;
inline constexpr size_t kMaxEqFilters = 1000;
inline constexpr size_t kMaxEqPoints = 20000;

// One filter of the file as written.
struct EqFilter {
  enum class Kind {
    kPeak,
    kLowShelf,
    kHighShelf,
    kLowPass,
    kHighPass,
    kNotch,
    kBandPass,
    kAllPass,
    kNone,   // an empty slot of a room-measurement export
    kOther,  // a type we cannot compute
  };
  Kind kind = Kind::kOther;
  std::string typeName;   // as written: "PK", "LSC", "LP", ...
  bool on = false;
  double frequency = 0;   // Hz
  double gainDb = 0;      // dB (peaks and shelves)
  double q = 0;           // 0 when not given
  int line = 0;           // 1-based line of the file
};

// One point of a graphic-EQ line or a frequency/gain table.
struct CurvePoint {
  double frequency = 0;  // Hz, > 0
  double gainDb = 0;
};

// What became of one line of the file (a table's rows share one note).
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
  std::vector<CurvePoint> points; // graphic EQ or table, in frequency order
  std::vector<ImportNote> notes;  // one per line that is not blank (a table: one)

  // The mapping, filled by MapEqImport.
  int32_t rate = 0;       // the rate the mapping was made for
  PresetRecord record;    // the five bands (name set from the file name)
  double volumeDb = 0;    // -90 .. 3 dB, in steps of 0.01 dB
  bool volumeOnly = false;  // no band setting beats the preamp alone
  double largestDifferenceDb = 0;  // |file's curve - ours| on the report grid
  double differenceAtHz = 0;       // where it lies
  double rmsDb = 0;                // RMS of the difference, the result
  double preampOnlyRmsDb = 0;      // RMS of the difference, the preamp alone
};

// Parses the text (a UTF-8 byte-order mark at its start is skipped; lines
// end in LF, CR LF or CR). Lines that are blank or start with '#' are
// comments; every other line is noted. False with error when nothing of the
// text is a preamp, filter, graphic-EQ or table line (not an EQ file at all),
// or when it holds more than kMaxEqFilters filters or kMaxEqPoints points.
bool ParseEqImport(std::string_view text, EqImport& out, std::string& error);

// The rate the file's curve is taken at: rate, or 48000 when there is none (0).
int32_t ImportRate(int32_t rate);

// The file's curve at f Hz and the rate, in dB: preamp, every switched-on
// filter we can compute and the interpolated points.
double FileCurveDb(const EqImport& imp, int32_t rate, double f);

// Fits the bands and the volume to the file's curve at rate (EqFit.h), writes
// the outcome of every line into the notes and the report's figures.
// name: the preset's name (cut to 32 bytes). Runs on any thread: it designs
// through the pure designs only.
void MapEqImport(EqImport& imp, int32_t rate, std::string_view name);

// The mapping report: one line per noted line of the file with what became
// of it, then the largest difference, the RMS figures and a warning line
// when the result stays far from the file's curve.
std::string ImportReport(const EqImport& imp);

// Reads and parses a file; false with error (unreadable, larger than
// kMaxEqFileBytes, not this format, too many filters or points).
bool ReadEqImportFile(const std::string& path, EqImport& out, std::string& error);

// The preset name for an imported file: its file name without folder and
// extension, cut to 32 bytes of Latin-1.
std::string ImportPresetName(const std::string& path);

// True for a file the bank chooser takes as an import rather than a bank:
// its name ends in ".txt" or ".csv" (any case).
bool IsEqImportName(std::string_view path);

}  // namespace kv::presets
