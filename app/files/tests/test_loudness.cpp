// Loudness figures against signals whose loudness the measuring standards
// give (generated here: steady 1 kHz sines, a level step, a quarter-rate sine
// between samples), the loudness flow of ProcessFile scanned again, and the
// normalising rule and texts.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/files/Loudness.h"
#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

using kv::files::LoudnessFigures;
using kv::files::LoudnessResult;

constexpr double kPi = 3.14159265358979323846;

// A sine segment: seconds at dbfs (peak, relative to 32768), frequency hz,
// starting at phase (radians), appended to every channel.
struct Tone {
  double seconds, dbfs, hz, phase = 0.0;
};

kv::files::SoundFileInfo WriteTones(const std::string& path, const std::vector<Tone>& tones,
                                    uint16_t channels = 2, uint32_t rate = 48000) {
  std::vector<int16_t> s;
  for (const Tone& t : tones) {
    const double a = 32768.0 * std::pow(10.0, t.dbfs / 20.0);
    const auto n = static_cast<long>(t.seconds * rate);
    for (long i = 0; i < n; ++i) {
      const double v = std::lround(a * std::sin(2 * kPi * t.hz * static_cast<double>(i) / rate + t.phase));
      for (uint16_t c = 0; c < channels; ++c) s.push_back(static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
  }
  kvtest::Fmt fmt;
  fmt.channels = channels;
  fmt.rate = rate;
  kvtest::Spit(path, kvtest::Wav(fmt, s));
  kv::files::SoundFileInfo info;
  EXPECT_EQ(kv::files::ReadWaveHeader(path, info).status, kv::files::HeaderStatus::kOk);
  return info;
}

class Loudness : public ::testing::Test {
 protected:
  kvtest::TempFolder dir_;
  std::string P(const std::string& n) const { return dir_ / n; }
  LoudnessResult Scan(const std::string& path, const kv::files::SoundFileInfo& info,
                      const kv::files::BandState& bands = {}, double volume = 0.0) {
    LoudnessResult r = kv::files::ScanLoudnessFile(path, info, bands, volume);
    EXPECT_EQ(r.headroom.status, kv::files::HeadroomStatus::kOk);
    return r;
  }
};

// EBU Tech 3341's first cases: a stereo 1 kHz sine at -23 dBFS reads -23.0
// LUFS, at -33 dBFS -33.0, within 0.1 LU; a mono file reads as its stereo copy.
TEST_F(Loudness, SteadySinesReadTheirLevel) {
  for (const double level : {-23.0, -33.0}) {
    for (const uint16_t channels : {uint16_t{2}, uint16_t{1}}) {
      SCOPED_TRACE(std::to_string(level) + " dBFS, channels " + std::to_string(channels));
      const auto info = WriteTones(P("sine.wav"), {{5.0, level, 1000.0}}, channels);
      const LoudnessResult r = Scan(P("sine.wav"), info);
      EXPECT_NEAR(r.input.integratedLufs, level, 0.1);
      EXPECT_NEAR(r.result.integratedLufs, level, 0.1);  // no band, 0 dB: the input itself
      EXPECT_NEAR(r.input.rangeLu, 0.0, 0.1);
      EXPECT_NEAR(r.input.truePeakDbtp, level, 0.1);
      // The volume moves the result, never the input.
      const LoudnessResult louder = Scan(P("sine.wav"), info, {}, 2.5);
      EXPECT_NEAR(louder.result.integratedLufs, r.result.integratedLufs + 2.5, 0.001);
      EXPECT_NEAR(louder.result.truePeakDbtp, r.result.truePeakDbtp + 2.5, 0.001);
      EXPECT_EQ(louder.input.integratedLufs, r.input.integratedLufs);
    }
  }
}

// EBU Tech 3342's first case, at half length: a 1 kHz sine stepping from
// -20 dBFS to -30 dBFS has a loudness range of 10 LU (its tolerance: 1 LU).
TEST_F(Loudness, ALevelStepGivesItsLoudnessRange) {
  const auto info = WriteTones(P("step.wav"), {{10.0, -20.0, 1000.0}, {10.0, -30.0, 1000.0}});
  const LoudnessResult r = Scan(P("step.wav"), info);
  EXPECT_NEAR(r.input.rangeLu, 10.0, 1.0);
  EXPECT_NEAR(r.result.rangeLu, 10.0, 1.0);
}

// A sine at a quarter of the rate, its samples 45 degrees off its crests:
// every sample sits 3 dB below the wave's true peak, and the true peak says so.
TEST_F(Loudness, TruePeakFindsTheCrestBetweenSamples) {
  const auto info = WriteTones(P("quarter.wav"), {{2.0, -6.0, 12000.0, kPi / 4}});
  const LoudnessResult r = Scan(P("quarter.wav"), info);
  const double samplePeakDbfs = 20 * std::log10(r.headroom.headroom.peak[0] / 32768.0);
  EXPECT_NEAR(samplePeakDbfs, -9.0, 0.05);
  EXPECT_NEAR(r.input.truePeakDbtp, -6.0, 0.3);
  EXPECT_GT(r.input.truePeakDbtp, samplePeakDbfs + 2.5);
}

// The meters split the file into chunks on several threads: over a signal
// of many chunks whose level and spectrum keep changing (and an odd length)
// the figures are those of one libebur128 state fed the whole file at once.
TEST_F(Loudness, ChunksMeasureAsOneStateOverTheFile) {
  std::vector<Tone> tones;
  // 80 s: seven chunks of the meters' 12 s.
  for (int i = 0; i < 74; ++i) tones.push_back({0.37 + 0.5 * (i % 4), -8.0 - 3.0 * (i % 7), 200.0 + 900.0 * (i % 5), 0.3 * i});
  for (const uint16_t channels : {uint16_t{2}, uint16_t{1}}) {
    SCOPED_TRACE(channels);
    const auto info = WriteTones(P("varied.wav"), tones, channels, 44100);
    const std::string bytes = kvtest::Slurp(P("varied.wav"));
    std::vector<int16_t> s((bytes.size() - 44) / 2);
    std::memcpy(s.data(), bytes.data() + 44, s.size() * 2);
    ebur128_state* st = ebur128_init(channels, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (channels == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_short(st, s.data(), s.size() / channels);
    double lufs = 0, lra = 0, tp = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_loudness_range(st, &lra);
    for (unsigned ch = 0; ch < channels; ++ch) {
      double v = 0;
      ebur128_true_peak(st, ch, &v);
      tp = std::max(tp, v);
    }
    ebur128_destroy(&st);
    for (const int threads : {1, 5}) {
      const LoudnessResult r = kv::files::ScanLoudnessFile(P("varied.wav"), info, {}, 0.0, kv::files::kAllLoudness,
                                                           kv::files::kAllLoudness, {}, threads);
      EXPECT_NEAR(r.input.integratedLufs, lufs, 0.001);
      EXPECT_NEAR(r.input.rangeLu, lra, 0.001);
      EXPECT_EQ(r.input.truePeakDbtp, 20 * std::log10(tp));
      EXPECT_NEAR(r.result.integratedLufs, lufs, 0.001);  // no band, 0 dB
      EXPECT_GT(lra, 3.0);  // the table must make a range, or it shows little
    }
  }
}

// Silence, and sound shorter than one gating block, have no loudness.
TEST_F(Loudness, SilenceAndShortSoundHaveNone) {
  for (const Tone t : {Tone{3.0, -200.0, 1000.0}, Tone{0.3, -10.0, 1000.0}}) {
    const auto info = WriteTones(P("quiet.wav"), {t});
    const LoudnessResult r = Scan(P("quiet.wav"), info);
    EXPECT_FALSE(r.input.Measurable());
    EXPECT_FALSE(r.result.Measurable());
  }
}

// The result is the filtered signal: a band that lifts 1 kHz by 6 dB lifts
// the loudness of a 1 kHz sine by as much as its response there.
TEST_F(Loudness, TheResultIsTheEqualisedSignal) {
  const auto info = WriteTones(P("sine.wav"), {{4.0, -23.0, 1000.0}});
  kv::files::BandState b;
  CalcoloCoefMd(1, 1000, 48000, 6, 300, &b.b0[0], &b.b1[0], &b.b2[0], &b.a1[0], &b.a2[0]);
  b.gains[0] = 6;
  const LoudnessResult r = Scan(P("sine.wav"), info, b);
  const double w = 2 * kPi * 1000.0 / 48000.0;
  const double re = b.b0[0] + b.b1[0] * std::cos(w) + b.b2[0] * std::cos(2 * w);
  const double im = -b.b1[0] * std::sin(w) - b.b2[0] * std::sin(2 * w);
  const double dre = 1 + b.a1[0] * std::cos(w) + b.a2[0] * std::cos(2 * w);
  const double dim = -b.a1[0] * std::sin(w) - b.a2[0] * std::sin(2 * w);
  const double responseDb = 10 * std::log10((re * re + im * im) / (dre * dre + dim * dim));
  EXPECT_GT(responseDb, 5.0);
  EXPECT_NEAR(r.result.integratedLufs - r.input.integratedLufs, responseDb, 0.05);
  EXPECT_NEAR(r.input.integratedLufs, -23.0, 0.1);
}

// The loudness flow: the output scanned again reads the target, or the
// ceiling where the ceiling decides; silence writes nothing.
TEST_F(Loudness, TheLoudnessFlowReachesItsTargetOrItsCeiling) {
  struct Case {
    Tone tone;
    double target, ceiling;
    bool ceilingDecides;
  };
  // A sine's true peak stands about 3 dB above its loudness.
  const Case cases[] = {{{4.0, -30.0, 1000.0}, -16.0, -1.0, false},
                        {{4.0, -30.0, 1000.0}, -5.0, -9.0, true},
                        {{4.0, -12.0, 1000.0}, -16.0, -1.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " LUFS, ceiling " + std::to_string(c.ceiling));
    const auto info = WriteTones(P("in.wav"), {c.tone});
    kv::files::ProcessRequest req;
    req.source = P("in.wav");
    req.target = P("out.wav");
    req.info = info;
    req.loudness = true;
    req.loudnessLufs = c.target;
    req.truePeakDbtp = c.ceiling;
    const kv::files::ProcessResult res = kv::files::ProcessFile(req);
    ASSERT_EQ(res.status, kv::files::ProcessStatus::kOk);
    EXPECT_EQ(res.loudness.ceilingDecided, c.ceilingDecides);
    kv::files::SoundFileInfo out;
    ASSERT_EQ(kv::files::ReadWaveHeader(P("out.wav"), out).status, kv::files::HeaderStatus::kOk);
    const LoudnessResult again = Scan(P("out.wav"), out);
    EXPECT_NEAR(again.input.integratedLufs, res.loudness.reachedLufs, 0.1);
    if (c.ceilingDecides) {
      EXPECT_NEAR(again.input.truePeakDbtp, c.ceiling, 0.1);
      EXPECT_LT(res.loudness.reachedLufs, c.target);
    } else {
      EXPECT_NEAR(again.input.integratedLufs, c.target, 0.1);
      EXPECT_LE(again.input.truePeakDbtp, c.ceiling + 0.05);
    }
  }
  const auto silent = WriteTones(P("silent.wav"), {{2.0, -200.0, 1000.0}});
  kv::files::ProcessRequest req;
  req.source = P("silent.wav");
  req.target = P("never.wav");
  req.info = silent;
  req.loudness = true;
  EXPECT_EQ(kv::files::ProcessFile(req).status, kv::files::ProcessStatus::kNoLoudness);
  EXPECT_EQ(kvtest::Slurp(P("never.wav")).size(), 0u);  // not a byte
}

TEST(LoudnessRule, TargetOrCeiling) {
  struct Case {
    LoudnessFigures f;
    double target, ceiling;
    bool measurable, ceilingDecided;
    double gain, reached, peak;
  };
  const Case cases[] = {
      {{-23.0, 5.0, -10.0}, -16.0, -1.0, true, false, 7.0, -16.0, -3.0},
      {{-23.0, 5.0, -4.0}, -16.0, -1.0, true, true, 3.0, -20.0, -1.0},
      {{-10.0, 5.0, -1.0}, -16.0, -1.0, true, false, -6.0, -16.0, -7.0},
      {{-23.0, 5.0, -17.0}, -16.0, -1.0, true, false, 7.0, -16.0, -10.0},
      {{-HUGE_VAL, 0.0, -60.0}, -16.0, -1.0, false, false, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const kv::files::LoudnessDecision d = kv::files::DecideLoudnessGain(c.f, c.target, c.ceiling);
    EXPECT_EQ(d.measurable, c.measurable);
    EXPECT_EQ(d.ceilingDecided, c.ceilingDecided);
    EXPECT_DOUBLE_EQ(d.gainDb, c.gain);
    EXPECT_DOUBLE_EQ(d.reachedLufs, c.reached);
    EXPECT_DOUBLE_EQ(d.truePeakDbtp, c.peak);
  }
}

TEST(LoudnessTexts, TheScanLines) {
  LoudnessResult r;
  r.result = {-14.23, 6.04, -0.456};
  r.input = {-HUGE_VAL, 0.0, -HUGE_VAL};
  EXPECT_EQ(kv::files::LoudnessReport(r),
            "Integrated loudness after equalising: -14.2 LUFS\n"
            "Loudness range after equalising: 6.0 LU\n"
            "True peak after equalising: -0.46 dBTP\n"
            "Integrated loudness of the input: none (silence, or less than 0.4 s of sound)\n"
            "Loudness range of the input: 0.0 LU\n"
            "True peak of the input: none (silence)\n");
}

TEST(LoudnessTexts, TheDialogLine) {
  const std::string m = "\u2212";
  LoudnessResult r;
  r.headroom.volumeDb = -2.0;
  r.result = {-20.0, 3.0, -6.5};  // at -2 dB: -18 LUFS and -4.5 dBTP at 0 dB
  EXPECT_EQ(kv::files::LoudnessLine(r, false, -16.0, -1.0),
            "Loudness after equalising: " + m + "20.0 LUFS, true peak " + m + "6.50 dBTP.");
  EXPECT_EQ(kv::files::LoudnessLine(r, true, -16.0, -1.0),
            "Loudness after equalising: " + m + "20.0 LUFS, true peak " + m + "6.50 dBTP. Normalised: " + m +
                "16.0 LUFS, true peak " + m + "2.50 dBTP at a volume of +2.00 dB (the loudness target decides)");
  EXPECT_EQ(kv::files::LoudnessLine(r, true, -14.0, -3.0),
            "Loudness after equalising: " + m + "20.0 LUFS, true peak " + m + "6.50 dBTP. Normalised: " + m +
                "16.5 LUFS, true peak " + m + "3.00 dBTP at a volume of +1.50 dB (the true-peak ceiling decides)");
  r.result = {};
  EXPECT_EQ(kv::files::LoudnessLine(r, true, -16.0, -1.0),
            "Loudness after equalising: none (silence, or less than 0.4 s of sound), so it cannot be normalised");
}

}  // namespace
