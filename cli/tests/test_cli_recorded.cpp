// kelva25-process over a table of settings against outputs recorded from an
// earlier build: SHA-256 of every written file (the INFO chunk's date left
// out) and of --scan's report. Moving or reshaping the code must not change
// a byte of what a run writes; a case whose result is meant to change gets
// its recorded value replaced in the same commit, with the reason.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/CommandOutput.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

using kvtest::ShellQuote;

// Quarter-scale noise from a linear congruential generator, the same bytes on
// every machine; an odd frame count so runs end inside a block.
std::string NoiseInput(uint32_t rate, uint16_t channels) {
  const uint32_t frames = rate * 3 / 10 + 7;
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  uint32_t x = 12345;
  for (int16_t& s : samples) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(x >> 16) / 4 - 8192);
  }
  kvtest::Fmt fmt;
  fmt.channels = channels;
  fmt.rate = rate;
  return kvtest::Wav(fmt, samples);
}

std::string Sha256(const std::string& path) {
  const std::string out = kvtest::CommandOutput("sha256sum " + ShellQuote(path));
  return out.substr(0, out.find(' '));
}

struct Recorded {
  uint32_t rate;
  uint16_t channels;
  std::vector<std::string> args;  // besides INPUT and OUTPUT
  const char* sha256;             // of the output with its date left out, or of --scan's report
};

class CliRecorded : public ::testing::TestWithParam<Recorded> {};

TEST_P(CliRecorded, WritesTheRecordedBytes) {
  const Recorded& c = GetParam();
  kvtest::TempFolder dir;
  const std::string in = dir / "in.wav", out = dir / "out.wav", report = dir / "report.txt";
  kvtest::Spit(in, NoiseInput(c.rate, c.channels));
  const bool scan = !c.args.empty() && c.args.front() == "--scan";
  std::string cmd = ShellQuote(KV_CLI_PATH) + " --quiet";
  for (const auto& a : c.args) cmd += " " + ShellQuote(a);
  cmd += " " + ShellQuote(in);
  if (!scan) cmd += " " + ShellQuote(out);
  cmd += " > " + ShellQuote(report) + " 2> /dev/null";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st)) << cmd;
  ASSERT_EQ(WEXITSTATUS(st), 0) << cmd;
  if (!scan) {
    kvtest::Spit(report, kvtest::WithoutWavDate(kvtest::Slurp(out)));
  }
  EXPECT_EQ(Sha256(report), c.sha256) << cmd;
}

const Recorded kRecorded[] = {
    {44100, 2, {}, "0531964e0464d321f2ccfa3364ecd461bfe2a438daf584c7df49b5a4a58bd476"},
    {44100, 2, {"--peak", "1000,200,6"}, "7094e225e107482175a48b8d2bc0098ff12a6f25953291aa821823e0305bf8d0"},
    {44100, 1, {"--peak", "250,80,-9,0"}, "37dca9d0e7d7f6455be435b4a66eddb8bc02591798d84c92dde02cd2224a8080"},
    {48000, 2, {"--peak", "120,40,12", "--peak", "2500,600,-6,0", "--peak", "9000,3000,4"}, "3d4307c832eb2a7363dfa2015c68826c46a042b736b4b35b7060fe69e3ac935d"},
    {44100, 2, {"--high-shelf", "6000,6"}, "58ac33f1c012a73c78482878c1506470bfe9713801706052bd1428e14d2d141f"},
    {22050, 1, {"--low-shelf", "200,-8"}, "1e166d0215d724aeda9c0b0e9045e2d779362a24c9094ffcb60e4468e9ec5461"},
    {16000, 2, {"--high-shelf", "3000,-12", "--low-shelf", "100,10", "--peak", "800,150,3"}, "81ed1fb29a0e978efb32aa8bae925ffecc3f182d26d77161f373609e206775c6"},
    {88200, 2, {"--high-shelf", "20000,5", "--low-shelf", "60,-4", "--peak", "15000,4000,-10"}, "d73bef8ad5e95990c4786b4cad5ddb0db77a0fbcd84b36cc7aeeec7c3d9d3756"},
    {44100, 2, {"--peak", "1000,200,6", "--volume", "-6.5"}, "47bec6b627dca910ac135f3ce8c01a20fbcfad98be655d36c7db0584a1e51543"},
    {32000, 1, {"--low-shelf", "300,12", "--volume", "3"}, "5ce2b4925580eea768984955f80667214fb309e5a872b35154f9b4befdc3a2a7"},
    {44100, 2, {"--peak", "3000,500,9", "--normalize", "-1"}, "e523e86051b7baf9cb488b53929bc95e1975a0699e05a6f93f847fc59a1e09c7"},
    {22050, 1, {"--high-shelf", "4000,-6", "--normalize", "0"}, "a0aaeded1c1ddbbe6cb06b72aaa3c56104b2dbef2b4cda7be7db9abfc73f33a2"},
    {48000, 1, {"--peak", "440,60,-12,0", "--low-shelf", "80,6", "--normalize", "-3"}, "4e657d63d2647aa204f3738e23c3a814c34ce8d3ca07dbfa860740367406f88b"},
    {44100, 2, {"--engineer", "Eve", "--peak", "700,90,-3"}, "65b8a7663cff9344f830dded1a29e24c6e2acfb0cba84949fde2b10832b84f42"},
    {44100, 2, {"--scan", "--peak", "1000,200,12", "--volume", "2"}, "c3849ecfcc90629e30fa9db362280fc2c198f7ecc33366e64db3f290fb085bbb"},
    {16000, 1, {"--scan", "--low-shelf", "150,9"}, "d1f369eac9eeed5323b135e0db2dd3284a4800d076619c633c24505f603cdc00"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliRecorded, ::testing::ValuesIn(kRecorded));

}  // namespace
