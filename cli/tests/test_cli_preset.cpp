// kelva25-process --preset BANK.prs:NAME end to end: a bank written byte by
// byte here, a sox-made input, and the samples of a preset run against a run
// with the same bands given as options; band options after --preset override
// its bands; every refusal exits 1 with its message and writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/files/WaveFile.h"

namespace {

// One 132-byte record at the documented offsets.
struct Record {
  std::string b = std::string(132, '\0');
  void i16(size_t at, int v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  void i32(size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  }
  void f32(size_t at, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    i32(at, static_cast<int32_t>(u));
  }
  void name(const std::string& n) { b.replace(0, 32, (n + std::string(32, ' ')).substr(0, 32)); }
  void shelf(size_t at, int32_t f, int gain, int min, int max, bool on) {
    i32(at, f); i16(at + 4, gain); i16(at + 6, min); i16(at + 8, max); i16(at + 10, -1); i16(at + 12, on ? -1 : 0);
  }
  void band(int n, int32_t f, int knob, int gain, bool wide, bool type1, float factor, int min, int max, bool on) {
    const size_t at = 60 + 24 * static_cast<size_t>(n);
    i32(at, f); i16(at + 4, knob); i16(at + 6, gain); i16(at + 8, wide ? -1 : 0); i16(at + 10, type1 ? -1 : 0);
    f32(at + 12, factor); i16(at + 16, min); i16(at + 18, max); i16(at + 20, -1); i16(at + 22, on ? -1 : 0);
  }
};

// Band 0: 2500 Hz, type 1, factor 1.5, width knob 70, +9 dB in the wide range.
//   widest a = 2500 x 1.5 = 3750, narrowest n = 3750 / 26.66667 = 140.6 -> 141,
//   step s = (3750 - 141) / 99 = 36.4545 (single), position 101 - 70 = 31:
//   width = 3750 - 30 x 36.4545 = 2656.4 -> 2656 Hz.
// Band 1: 400 Hz, type 0, width knob 1 (narrowest), -6 dB:
//   a = two-thirds octave of 400 = 181.6 -> 182, n = 6.8 -> 7, width = 7 Hz.
// Band 2: +5 dB but off, so inactive. High shelf 6000 Hz +3; low shelf 120 Hz -4.
Record WarmVocal() {
  Record r;
  r.name("Warm Vocal");
  r.shelf(32, 6000, 3, 1000, 16000, true);
  r.shelf(46, 120, -4, 30, 1000, true);
  r.band(0, 2500, 70, 9, true, true, 1.5f, 30, 7300, true);
  r.band(1, 400, 1, -6, false, false, 1.0f, 100, 16000, true);
  r.band(2, 5000, 50, 0, false, true, 1.0f, 30, 11000, false);
  return r;
}
const std::vector<std::string> kWarmVocalBands = {"--peak", "2500,2656,9,1", "--peak", "400,7,-6,0",
                                                  "--high-shelf", "6000,3", "--low-shelf", "120,-4"};

class CliPreset : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "cli_preset_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0755);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string P(const std::string& n) const { return dir_ + "/" + n; }
  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  int Cli(const std::vector<std::string>& args, std::string* err = nullptr) {
    std::string cmd = Quote(KV_CLI_PATH);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " 2> " + Quote(P("stderr.txt")) + " > /dev/null";
    const int st = std::system(cmd.c_str());
    if (err) *err = Slurp(P("stderr.txt"));
    ::unlink(P("stderr.txt").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  static std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {(std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()};
  }
  void Bank(const std::string& name, const std::vector<Record>& records) {
    std::ofstream out(P(name), std::ios::binary);
    for (const Record& r : records) out << r.b;
  }
  void Sox(int rate) {
    ASSERT_EQ(std::system(("sox -R -n -r " + std::to_string(rate) + " -c 2 -b 16 " + Quote(P("in.wav")) +
                           " synth 0.4 pinknoise pinknoise vol 0.3").c_str()),
              0);
  }
  static std::vector<int16_t> Data(const std::string& path) {
    kv::files::SoundFileInfo info;
    EXPECT_EQ(kv::files::ReadWaveHeader(path, info).status, kv::files::HeaderStatus::kOk) << path;
    const std::string f = Slurp(path);
    std::vector<int16_t> s(static_cast<size_t>(info.DataBytes) / 2);
    if (!s.empty()) std::memcpy(s.data(), f.data() + info.DataOffset, s.size() * 2);
    return s;
  }
  std::vector<int16_t> Run(std::vector<std::string> args, const std::string& out) {
    args.insert(args.end(), {P("in.wav"), P(out)});
    std::string err;
    EXPECT_EQ(Cli(args, &err), 0) << err;
    return Data(P(out));
  }
  std::string dir_;
};

TEST_F(CliPreset, PresetRunEqualsItsBandsGivenAsOptions) {
  Sox(44100);
  Record other = WarmVocal();
  other.name("Another");
  other.band(0, 300, 10, -12, false, true, 1.0f, 30, 11000, true);
  Bank("bank.prs", {other, WarmVocal()});
  const auto expected = Run(kWarmVocalBands, "explicit.wav");
  ASSERT_FALSE(expected.empty());
  // The name as the presets dialog matches it: blanks trimmed, case ignored.
  EXPECT_EQ(Run({"--preset", P("bank.prs") + ":  warm VOCAL "}, "preset.wav"), expected);
  EXPECT_EQ(Run({"--preset=" + P("bank.prs") + ":Warm Vocal"}, "preset2.wav"), expected);
  EXPECT_NE(Run({"--preset", P("bank.prs") + ":another"}, "other.wav"), expected);
}

TEST_F(CliPreset, BandOptionsAfterThePresetOverrideIt) {
  Sox(44100);
  Bank("bank.prs", {WarmVocal()});
  // A high shelf given before --preset is replaced by the preset's; a peak
  // given after it replaces the preset's band 0.
  const auto overridden = Run({"--high-shelf", "9000,-5", "--preset", P("bank.prs") + ":Warm Vocal",
                               "--peak", "1000,200,4"},
                              "overridden.wav");
  const auto expected = Run({"--peak", "1000,200,4", "--peak", "400,7,-6,0", "--high-shelf", "6000,3",
                             "--low-shelf", "120,-4"},
                            "explicit.wav");
  EXPECT_EQ(overridden, expected);
}

TEST_F(CliPreset, RefusalsExitOneWithTheirMessage) {
  Record broken = WarmVocal();
  broken.name("Broken");
  broken.f32(72, std::numeric_limits<float>::quiet_NaN());
  Record bright = WarmVocal();
  bright.name("Bright");
  bright.shelf(32, 9000, 6, 1000, 16000, true);
  Bank("bank.prs", {WarmVocal(), broken, bright});
  const struct { const char* what; int rate; std::string argument; int code; const char* message; } cases[] = {
      {"unknown name", 44100, P("bank.prs") + ":Nothing", 1, "holds no preset named Nothing"},
      {"missing bank", 44100, P("none.prs") + ":Warm Vocal", 1, "cannot be opened"},
      {"damaged record", 44100, P("bank.prs") + ":broken", 1, "The preset Broken is damaged"},
      {"rate check", 22050, P("bank.prs") + ":Bright", 1,
       "The presets with the name Bright isn't compatible with the current sampling rate."},
      // Refused as an input, with or without a preset, as the program refuses it at open.
      {"rate above the model", 96000, P("bank.prs") + ":Warm Vocal", 2,
       "(96000 Hz) is above the highest rate"},
      {"no bank name", 44100, P("bank.wav") + ":Warm Vocal", 1, "BANK.prs:NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sox(c.rate);
    std::string err;
    EXPECT_EQ(Cli({"--preset", c.argument, P("in.wav"), P("out.wav")}, &err), c.code);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(::access(P("out.wav").c_str(), F_OK), 0);
  }
  EXPECT_NE(::access(P("none.prs").c_str(), F_OK), 0);  // a missing bank is not created
}

}  // namespace
