// Preset banks: files of 132-byte records, one named copy of the five bands'
// settings each; reading and writing a bank, capturing the band model into a
// record, the rate check and the application of a record to the model, and
// the loading of one named preset for kelva25-process. Qt-free.
//
// Record layout (little-endian, flags 16-bit: -1 true, 0 false):
//   0 name[32] (8-bit text, blank-padded; first byte 0 = empty slot)
//  32 high shelf: frequency i32, gain i16, range min i16, range max i16, log flag, on flag
//  46 low shelf: the same
//  60, 84, 108 parametric bands 0..2, 24 bytes each: frequency i32, width knob
//     position i16 (1..100), gain i16, gain range flag, type flag (true = type 1),
//     width factor f32, range min i16, range max i16, log flag, on flag
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/equalizer/BandModel.h"

namespace kv::presets {

inline constexpr size_t kRecordBytes = 132;
inline constexpr size_t kNameBytes = 32;
// A bank holds at most this many records; a larger file is refused unread.
inline constexpr size_t kMaxRecords = 32767;

inline constexpr int16_t kTrue = -1;
inline constexpr int16_t kFalse = 0;

struct ShelfBlock {
  int32_t Frequency = 0;  // Hz
  int16_t Gain = 0;       // effective gain, dB
  int16_t RangeMin = 0;   // Hz
  int16_t RangeMax = 0;   // Hz
  int16_t LogFlag = 0;    // true: ScaleMode 1
  int16_t OnFlag = 0;     // true: band on
};

struct ParametricBlock {
  int32_t Frequency = 0;      // Hz
  int16_t WidthKnob = 0;      // the width knob's position 1..100 (not WidthPosition)
  int16_t Gain = 0;           // effective gain, dB
  int16_t GainRangeFlag = 0;  // true: +-24 dB range
  int16_t TypeFlag = 0;       // true: FilterType 1, false: FilterType 0
  float WidthFactor = 0.0f;   // 1.0 .. 3.0
  int16_t RangeMin = 0;       // Hz
  int16_t RangeMax = 0;       // Hz
  int16_t LogFlag = 0;        // true: ScaleMode 1
  int16_t OnFlag = 0;         // true: band on
};

struct PresetRecord {
  char Name[kNameBytes] = {};
  ShelfBlock High;
  ShelfBlock Low;
  ParametricBlock Band[3];
};

// The record's 132 bytes and back; every byte pattern decodes.
void EncodeRecord(const PresetRecord& r, uint8_t out[kRecordBytes]);
PresetRecord DecodeRecord(const uint8_t in[kRecordBytes]);

// ---- Names -----------------------------------------------------------------
// Names are 8-bit Latin-1 text. They match after removing leading and trailing
// blanks and without regard to case (ASCII and Latin-1 letters).

// A name without its leading and trailing blanks.
std::string TrimmedName(std::string_view name);
// The record's 32 name bytes as they are stored (blanks included; up to the
// first zero byte).
std::string StoredName(const PresetRecord& r);
// Stores name trimmed, left-aligned and blank-padded; cut at 32 bytes.
void SetName(PresetRecord& r, std::string_view name);
bool SameName(std::string_view a, std::string_view b);
// List order: names compared byte by byte with case folded as above, ties
// broken by the raw bytes, so the order is total and stable.
bool NameBefore(std::string_view a, std::string_view b);
// Conversions for showing names and for names typed as UTF-8; a character
// outside Latin-1 becomes '?'.
std::string Latin1ToUtf8(std::string_view s);
std::string Utf8ToLatin1(std::string_view s);

// Why a name typed as UTF-8 cannot be stored as it is, or empty when it can:
// a blank name (empty, or only blanks), characters that a bank cannot hold
// (outside Latin-1, control characters, or bytes that are no UTF-8), or more
// than kNameBytes bytes once its leading and trailing blanks are gone. A name
// that passes is stored exactly (Utf8ToLatin1 then loses nothing), so no
// preset is ever stored under a name other than the one asked for.
std::string PresetNameRefusal(std::string_view utf8);

// ---- Bank in memory --------------------------------------------------------

struct ListEntry {
  std::string Name;  // the stored 32 bytes
  size_t Index = 0;  // index of its record in Bank::Records
};

struct Bank {
  std::vector<PresetRecord> Records;  // file order
  std::vector<ListEntry> List;        // non-empty names, sorted with NameBefore
  bool Modified = false;
  size_t IgnoredBytes = 0;  // a trailing fragment shorter than a record: not a record
};

// Puts an entry for record index into the sorted list (after equal names) and
// returns its list position.
size_t InsertListEntry(Bank& bank, size_t index);

// Reads a bank from memory (the file's bytes): whole records in order, the
// trailing fragment ignored. Returns false only for more than kMaxRecords.
bool ReadBankFromMemory(const uint8_t* data, size_t size, Bank& bank, std::string& error);

// Reads the bank file. With missingIsEmpty a missing file reads as a bank
// without presets (nothing is created: WriteBank makes the file once there is
// something to store); otherwise a missing file is an error. On false the
// bank is empty and error says why.
bool ReadBank(const std::string& path, Bank& bank, std::string& error, bool missingIsEmpty = true);

// Only when Modified: writes the listed records in list order (empty slots and
// unlisted records are dropped) to a temporary file beside the bank and
// renames it over the bank, so a failure leaves the old bank whole. A bank
// without presets whose file does not exist is not written (there is nothing
// to keep, and no empty file appears). Clears Modified on success. True when
// nothing needed writing.
bool WriteBank(const std::string& path, Bank& bank, std::string& error);

// Creates the folders on the way to the bank at path that are missing,
// private (0700) as the user's data folders are; false with error otherwise.
bool MakeBankFolder(const std::string& path, std::string& error);

// The user's own bank, opened by the presets dialog until another is chosen:
// $XDG_DATA_HOME/kelvara/kelva.prs when XDG_DATA_HOME is an absolute path,
// else ~/.local/share/kelvara/kelva.prs ($HOME, else the password database's
// home folder).
std::string UserBankPath();

// The list position of the first entry whose name matches name, or -1.
long FindPreset(const Bank& bank, std::string_view name);

// ---- Records and the band model ------------------------------------------
// Every message returned below is UTF-8 text (names converted from Latin-1).

// Fills every field but the name from the model and the main window's controls.
void CaptureSettings(PresetRecord& r, const kv::eq::BandModel& m, const kv::eq::ControlState& c);

// Empty when every field of the record is one that some band allows (ranges
// inside their band's bounds, frequency inside its range, width factor 1..3,
// width knob 1..100, gain inside its knob's range); else the refusal.
std::string CheckRecord(const PresetRecord& r);

// The rate test before a preset is chosen: a refusal for a damaged record or
// an unsupported rate, or one of the two incompatibility messages; range
// maximums that exceed the rate's limits while the frequencies do not are
// lowered in r. Empty when the preset suits the rate.
std::string CheckPresetRate(PresetRecord& r, int32_t rate);

// Applies the record to the model through the same handlers as the controls
// (frequency knobs positioned, filter type, width knob, on/off, gain range and
// gain knob in that order). Refuses a damaged record (returns its message and
// changes nothing); empty on success.
std::string ApplyPreset(kv::eq::BandModel& m, kv::eq::ControlState& c, const PresetRecord& r,
                        int32_t rate);

// A bank is known by its name: it must end in "prs" or "PRS" (other mixes of
// case are refused too).
bool HasBankName(std::string_view path);

// Splits "BANK.prs:NAME" at the first colon that follows a bank name; false
// when there is none. NAME may hold colons and blanks.
bool SplitPresetArgument(std::string_view text, std::string& bank, std::string& name);

// For kelva25-process: reads the bank at path (never creating it), finds the
// preset by name, runs the rate test and applies it to a freshly reset model
// at rate. Empty on success; else the message.
std::string LoadPresetForProcessing(const std::string& path, std::string_view name, int32_t rate,
                                    kv::eq::BandModel& m, kv::eq::ControlState& c);

}  // namespace kv::presets
