// Loudness of a file and of its equalised result, measured with libebur128
// (ITU-R BS.1770 integrated loudness with its gates, EBU Tech 3342 loudness
// range, 4x-oversampled true peak) in the headroom scan's one pass over the
// file; the loudness normalising rule; and the texts kelva25-process and the
// windows show. Qt-free.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "app/files/Headroom.h"
#include "app/files/WaveFile.h"

namespace kv::files {

// Which figures a pass measures (each costs time: the true peak most).
enum LoudnessMeasure : unsigned {
  kIntegrated = 1u,
  kRange = 2u,
  kTruePeak = 4u,
  kAllLoudness = 7u,
};

// A signal's figures. Full scale is 32768 in sample units (libebur128's own
// scale for 16-bit samples). A mono file is measured as played on two
// speakers (counted twice), so it reads as its stereo copy does.
struct LoudnessFigures {
  // LUFS; -HUGE_VAL when no 400 ms block passes the gates (silence, or less
  // than 0.4 s of sound).
  double integratedLufs = -HUGE_VAL;
  double rangeLu = 0.0;                // LU; 0 for less than 3 s
  double truePeakDbtp = -HUGE_VAL;     // dBTP, the louder channel's
  bool Measurable() const { return integratedLufs > -HUGE_VAL; }
};

struct LoudnessResult {
  HeadroomResult headroom;  // status, and what a plain run at volumeDb would meet
  LoudnessFigures result;   // the equalised signal at volumeDb (before clipping)
  LoudnessFigures input;    // the file as it is (when asked for)
};

// One pass over the source with the bands: the headroom at volumeDb, the
// result's figures in `resultMeasures` and the input's in `inputMeasures`
// (0: not measured). proceed as for ScanHeadroomFile. The meters run on
// `threads` threads beside the pass (0: one a core the process may run on,
// at most 16).
LoudnessResult ScanLoudnessFile(const std::string& source, const SoundFileInfo& info,
                                const BandState& bands, double volumeDb,
                                unsigned resultMeasures = kAllLoudness,
                                unsigned inputMeasures = kAllLoudness,
                                const HeadroomProceed& proceed = {}, int threads = 0);

// The allowed targets.
constexpr double kLoudnessMin = -40.0, kLoudnessMax = -5.0;  // LUFS
constexpr double kTruePeakMin = -9.0, kTruePeakMax = 0.0;    // dBTP
constexpr double kTruePeakDefault = -1.0;

// The loudness flow's rule (LoudnessDecision in WaveFile.h) over the
// result's figures at 0 dB.
LoudnessDecision DecideLoudnessGain(const LoudnessFigures& atZeroDb, double targetLufs,
                                    double ceilingDbtp);

// "The file is silent or too short to measure its loudness (it needs 0.4 s of
// sound above -70 LUFS)."
extern const char* const kMsgNoLoudness;

// kelva25-process --scan: the three lines for the result and the three for
// the input ("Integrated loudness after equalising: -14.2 LUFS", ...).
std::string LoudnessReport(const LoudnessResult& r);

// One line on what a loudness-normalised process does: "Loudness -16.0 LUFS
// reached; true peak -3.21 dBTP" or "True-peak ceiling -1.00 dBTP decided:
// loudness -18.4 LUFS", with the volume it takes (minus is the character
// given, as SignedDb).
std::string LoudnessDecisionLine(const LoudnessDecision& d, const char* minus = "-");

// The process dialog's loudness line, before OK: the result's integrated
// loudness and true peak at the volume the pass measured (r's), and, when
// withTarget, what the loudness flow would do for targetLufs and
// ceilingDbtp (from the figures at 0 dB), with U+2212 minus signs:
// "Loudness after equalising: −18.3 LUFS, true peak −2.10 dBTP. Normalised:
// −16.0 LUFS, true peak +0.20 dBTP at a volume of +2.30 dB (the loudness
// target decides)".
std::string LoudnessLine(const LoudnessResult& r, bool withTarget, double targetLufs, double ceilingDbtp);
extern const char* const kLoudnessMeasuring;  // "Loudness after equalising: measuring…"

}  // namespace kv::files
