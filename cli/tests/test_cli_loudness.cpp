// kelva25-process --scan's loudness lines and --loudness end to end, on
// sox-made signals: the scan reads a sine's level as its loudness and
// predicts what a plain run writes; a normalised output scanned again reads
// its target, or its ceiling where the ceiling decides; refused values and
// combinations, and silence, write nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/Files.h"

namespace {

using kvtest::ShellQuote;
using kvtest::Slurp;

class CliLoudness : public ::testing::Test {
 protected:
  kvtest::TempFolder dir_;
  std::string P(const std::string& n) const { return dir_ / n; }
  // Runs the program; its stdout and stderr into out and err.
  int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    return kvtest::RunProgram(KV_CLI_PATH, args, dir_.path(), out, err);
  }
  void Sox(const std::string& name, const std::string& synth) {
    ASSERT_EQ(std::system(("sox -R -n -r 48000 -c 2 -b 16 " + ShellQuote(P(name)) + " synth " + synth).c_str()), 0);
  }
  // The number after `before` in text; NAN without it.
  static double Figure(const std::string& text, const std::string& before) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + before.size(), nullptr);
  }
  // The scan's figures of a file as it is.
  double InputLoudness(const std::string& path, const char* what = "Integrated loudness of the input: ") {
    std::string out, err;
    EXPECT_EQ(Cli({"--scan", path}, &out, &err), 0) << err;
    return Figure(out, what);
  }
};

TEST_F(CliLoudness, ScanReadsASineAndPredictsThePlainRun) {
  // 10^(-23/20): a stereo 1 kHz sine at -23 dBFS, -23.0 LUFS by the standard.
  Sox("in.wav", "6 sine 1000 vol 0.0707946");
  std::string out, err;
  ASSERT_EQ(Cli({"--scan", P("in.wav")}, &out, &err), 0) << err;
  for (const char* line : {"Integrated loudness after equalising: -23.0 LUFS\n", "Integrated loudness of the input: -23.0 LUFS\n",
                           "Loudness range after equalising: 0.0 LU\n", "Loudness range of the input: 0.0 LU\n",
                           "True peak after equalising: -23.0", "True peak of the input: -23.0"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The headroom lines come first, unchanged.
  EXPECT_EQ(out.find("Peak after equalising, left: "), 0u) << out;

  // With a band and a volume, the result's figures are the plain run's output's.
  ASSERT_EQ(Cli({"--scan", "--peak", "1000,400,5", "--volume", "-2", P("in.wav")}, &out, &err), 0) << err;
  const double predicted = Figure(out, "Integrated loudness after equalising: ");
  const double peak = Figure(out, "True peak after equalising: ");
  EXPECT_NEAR(predicted, -23.0 + 5.0 - 2.0, 0.3);
  ASSERT_EQ(Cli({"--quiet", "--peak", "1000,400,5", "--volume", "-2", P("in.wav"), P("out.wav")}, nullptr, &err), 0)
      << err;
  EXPECT_NEAR(InputLoudness(P("out.wav")), predicted, 0.05);
  EXPECT_NEAR(InputLoudness(P("out.wav"), "True peak of the input: "), peak, 0.05);
}

TEST_F(CliLoudness, NormalisesToTheTargetOrTheCeiling) {
  Sox("in.wav", "8 pinknoise vol 0.05");
  std::string err;
  ASSERT_EQ(Cli({"--quiet", "--low-shelf", "200,6", "--loudness", "-16", P("in.wav"), P("out.wav")}, nullptr, &err), 0)
      << err;
  EXPECT_NE(err.find("The loudness target decided: loudness -16.0 LUFS, true peak "), std::string::npos) << err;
  EXPECT_NEAR(InputLoudness(P("out.wav")), -16.0, 0.1);
  EXPECT_LE(InputLoudness(P("out.wav"), "True peak of the input: "), -1.0);

  // Noise's crest is high: at -5 LUFS its true peak would pass -9 dBTP.
  ASSERT_EQ(Cli({"--quiet", "--loudness=-5", "--true-peak", "-9", P("in.wav"), P("ceiling.wav")}, nullptr, &err), 0)
      << err;
  EXPECT_NE(err.find("The true-peak ceiling decided: loudness "), std::string::npos) << err;
  const double reached = Figure(err, "The true-peak ceiling decided: loudness ");
  EXPECT_LT(reached, -14.0);
  EXPECT_NEAR(InputLoudness(P("ceiling.wav")), reached, 0.1);
  EXPECT_NEAR(InputLoudness(P("ceiling.wav"), "True peak of the input: "), -9.0, 0.1);
}

TEST_F(CliLoudness, RefusalsAndSilenceWriteNothing) {
  Sox("in.wav", "1 sine 1000 vol 0.1");
  Sox("silent.wav", "2 sine 1000 vol 0");
  kvtest::Spit(P("kept.wav"), "the old output");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{"--loudness", "-41", P("in.wav"), P("kept.wav")}, 1, "--loudness: -41 LUFS is out of range (-40 to -5 LUFS)"},
      {{"--loudness", "-4.9", P("in.wav"), P("kept.wav")}, 1, "out of range (-40 to -5 LUFS)"},
      {{"--loudness", "loud", P("in.wav"), P("kept.wav")}, 1, "'loud' is not a number of LUFS"},
      {{"--loudness", "-16", "--true-peak", "0.5", P("in.wav"), P("kept.wav")}, 1, "(-9 to 0 dBTP)"},
      {{"--true-peak", "-2", P("in.wav"), P("kept.wav")}, 1, "--true-peak: only with --loudness"},
      {{"--loudness", "-16", "--normalize", "-1", P("in.wav"), P("kept.wav")}, 1, "--normalize does not go with it"},
      {{"--volume", "-3", "--loudness", "-16", P("in.wav"), P("kept.wav")}, 1, "--volume does not go with it"},
      {{"--scan", "--loudness", "-16", P("in.wav")}, 1, "--loudness does not go with it"},
      {{"--loudness", "-16", P("silent.wav"), P("kept.wav")}, 2, "silent or too short to measure its loudness"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Cli(c.args, nullptr, &err), c.code) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(Slurp(P("kept.wav")), "the old output");
  }
  std::string err;
  EXPECT_EQ(Cli({"--quiet", "--loudness", "-16", P("silent.wav"), P("new.wav")}, nullptr, &err), 2);
  EXPECT_FALSE(std::ifstream(P("new.wav")).good());
}

}  // namespace
