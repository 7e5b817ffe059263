// kelva25-process --scan, --import-eq and --save-preset end to end on
// sox-made inputs: the scan's clip count is what the plain run then reports,
// its suggested volume clips nothing while 0.01 dB more clips; an imported
// file gives the same output as the preset saved from it; broken import
// files and refused combinations get their exit codes and messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/Files.h"

namespace {

using kvtest::ShellQuote;
using kvtest::Slurp;

class CliHeadroom : public ::testing::Test {
 protected:
  kvtest::TempFolder dir_;
  std::string P(const std::string& n) const { return dir_ / n; }
  // Runs the program; its stdout and stderr into out and err.
  int Cli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    return kvtest::RunProgram(KV_CLI_PATH, args, dir_.path(), out, err);
  }
  void Sox(const std::string& synth) {
    ASSERT_EQ(std::system(("sox -R -n -r 44100 -c 2 -b 16 " + ShellQuote(P("in.wav")) + " synth " + synth)
                              .c_str()),
              0);
  }
  void Write(const std::string& name, const std::string& text) { kvtest::Spit(P(name), text); }
  // The word of text that follows `before` (up to a blank or line end); empty without it.
  static std::string After(const std::string& text, const std::string& before) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return {};
    const size_t from = at + before.size();
    return text.substr(from, text.find_first_of(" \n", from) - from);
  }
  // The count a plain run reports on stderr, or 0 without the message.
  static long DistortionCount(const std::string& err) {
    const std::string n = After(err, "Distortion has occured (");
    EXPECT_EQ(n.empty(), err.find(" samples out of range)") == std::string::npos) << err;
    return n.empty() ? 0 : std::stol(n);
  }
};

TEST_F(CliHeadroom, ScanPredictsThePlainRunAndItsCleanVolume) {
  Sox("0.6 sine 900 sine 1100 vol 0.8");
  const std::vector<std::string> bands = {"--peak", "1000,400,7", "--low-shelf", "200,4"};
  for (const char* volume : {"0", "-3.5"}) {
    SCOPED_TRACE(volume);
    ::unlink(P("out.wav").c_str());
    std::vector<std::string> scan = bands;
    scan.insert(scan.end(), {"--volume", volume, "--scan", P("in.wav")});
    std::string out, err;
    ASSERT_EQ(Cli(scan, &out, &err), 0) << err;
    EXPECT_FALSE(std::ifstream(P("out.wav")).good());  // writes nothing
    const std::string count = After(out, std::string("At a volume of ") + (volume[0] == '-' ? "" : "+") +
                                               (volume[1] == '\0' ? "0.00" : "-3.50") + " dB: ");
    ASSERT_FALSE(count.empty()) << out;
    const long predicted = std::stol(count);
    EXPECT_GT(predicted, 1000);
    EXPECT_NE(out.find(" samples would clip\n"), std::string::npos) << out;
    for (const char* side : {"left", "right"}) {
      const std::string peak = After(out, std::string("Peak after equalising, ") + side + ": ");
      ASSERT_EQ(peak.size(), 5u) << out;  // +d.dd: the boost lifts the peak above full scale
      EXPECT_EQ(peak[0], '+') << out;
      EXPECT_NE(out.find(side + std::string(": ") + peak + " dBFS\n"), std::string::npos) << out;
    }

    std::vector<std::string> plain = bands;
    plain.insert(plain.end(), {"--volume", volume, "--quiet", P("in.wav"), P("out.wav")});
    ASSERT_EQ(Cli(plain, nullptr, &err), 0) << err;
    EXPECT_EQ(DistortionCount(err), predicted) << err;

    const std::string clean = After(out, "Highest volume that clips nothing: ");
    ASSERT_EQ(clean.substr(0, 1), "-") << out;
    ASSERT_NE(out.find(clean + " dB\n"), std::string::npos) << out;
    const double safe = std::stod(clean);
    char louder[32];
    std::snprintf(louder, sizeof louder, "%.2f", safe + 0.01);
    for (auto [v, clips] : {std::pair<std::string, bool>{clean, false}, {louder, true}}) {
      std::vector<std::string> run = bands;
      run.insert(run.end(), {"--volume", v, "--quiet", P("in.wav"), P("out.wav")});
      ASSERT_EQ(Cli(run, nullptr, &err), 0) << err;
      EXPECT_EQ(DistortionCount(err) > 0, clips) << v << ": " << err;
      std::vector<std::string> scanAt = bands;
      scanAt.insert(scanAt.end(), {"--volume", v, "--scan", P("in.wav")});
      ASSERT_EQ(Cli(scanAt, &out), 0);
      EXPECT_EQ(out.find(": 0 samples would clip") == std::string::npos, clips) << out;
    }
  }
}

TEST_F(CliHeadroom, ScanRefusals) {
  Sox("0.1 sine 440");
  std::string err;
  EXPECT_EQ(Cli({"--scan", P("in.wav"), P("out.wav")}, nullptr, &err), 1);
  EXPECT_NE(err.find("--scan: exactly one INPUT.wav"), std::string::npos) << err;
  EXPECT_EQ(Cli({"--scan", "--normalize", "-1", P("in.wav")}, nullptr, &err), 1);
  EXPECT_EQ(Cli({"--scan", P("missing.wav")}, nullptr, &err), 2);
}

const char kEqFile[] =
    "Preamp: -6.2 dB\n"
    "Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70\n"
    "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
    "Filter 3: ON HSC Fc 9000 Hz Gain -2.0 dB Q 0.71\n"
    "Filter 4: ON PK Fc 2500 Hz Gain -4.4 dB Q 2.0\n"
    "Filter 5: ON PK Fc 6100 Hz Gain 3.1 dB Q 3.5\n";

// The INFO chunk's date (MM-DD-YYYY) blanked out; the rest byte for byte.
std::string WithoutDate(std::string f) {
  auto digit = [&](size_t i) { return f[i] >= '0' && f[i] <= '9'; };
  for (size_t at = f.size() > 200 ? f.size() - 200 : 0; at + 10 <= f.size(); ++at) {
    bool date = f[at + 2] == '-' && f[at + 5] == '-';
    for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) date = date && digit(at + i);
    if (date) return f.replace(at, 10, 10, 'X');
  }
  ADD_FAILURE() << "no date in the INFO chunk";
  return f;
}

TEST_F(CliHeadroom, ImportedRunEqualsItsSavedPreset) {
  Sox("0.5 pinknoise pinknoise vol 0.3");
  Write("Phones.txt", kEqFile);
  std::string out, err;
  ASSERT_EQ(Cli({"--quiet", "--import-eq", P("Phones.txt"), P("in.wav"), P("import.wav")}, &out, &err), 0)
      << err;
  EXPECT_EQ(out, "");  // the report goes to stderr
  EXPECT_NE(err.find("line 2: Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70\n  -> "), std::string::npos) << err;
  EXPECT_NE(err.find("Largest difference from the file's curve"), std::string::npos) << err;
  EXPECT_NE(err.find("RMS difference from the file's curve: "), std::string::npos) << err;
  // The fitted volume, as the preamp's line reports it.
  const size_t at = err.find("volume ", err.find("line 1: Preamp"));
  ASSERT_NE(at, std::string::npos) << err;
  const std::string volume = err.substr(at + 7, err.find(' ', at + 7) - at - 7);

  // Saved without an output: the bank is created, one record.
  ASSERT_EQ(Cli({"--import-eq", P("Phones.txt"), "--save-preset", P("bank.prs") + ":My Phones", P("in.wav")},
                nullptr, &err),
            0)
      << err;
  EXPECT_FALSE(std::ifstream(P("out.wav")).good());
  const std::string bank = Slurp(P("bank.prs"));
  ASSERT_EQ(bank.size(), 132u);
  EXPECT_EQ(bank.substr(0, 32), "My Phones" + std::string(23, ' '));

  ASSERT_EQ(Cli({"--quiet", "--preset", P("bank.prs") + ":my phones", "--volume", volume, P("in.wav"),
                 P("preset.wav")},
                nullptr, &err),
            0)
      << err;
  const std::string a = Slurp(P("import.wav")), b = Slurp(P("preset.wav"));
  ASSERT_GT(a.size(), 44000u);
  EXPECT_EQ(WithoutDate(a), WithoutDate(b));
  // Without the preamp the preset run differs: the volume came from the file.
  ASSERT_EQ(Cli({"--quiet", "--preset", P("bank.prs") + ":my phones", P("in.wav"), P("loud.wav")}), 0);
  EXPECT_NE(WithoutDate(Slurp(P("loud.wav"))), WithoutDate(a));

  // The name again: refused, the bank as it was. Another name is added.
  EXPECT_EQ(Cli({"--import-eq", P("Phones.txt"), "--save-preset", P("bank.prs") + ": MY PHONES ", P("in.wav")},
                nullptr, &err),
            1);
  EXPECT_NE(err.find("already holds a preset named MY PHONES"), std::string::npos) << err;
  EXPECT_EQ(Slurp(P("bank.prs")), bank);
  ASSERT_EQ(Cli({"--import-eq", P("Phones.txt"), "--save-preset", P("bank.prs") + ":Also", P("in.wav"),
                 P("also.wav")},
                nullptr, &err),
            0)
      << err;
  EXPECT_EQ(Slurp(P("bank.prs")).size(), 264u);
  EXPECT_EQ(WithoutDate(Slurp(P("also.wav"))), WithoutDate(a));
}

// A name the bank cannot hold exactly is refused before anything is read or
// written: the bank keeps its bytes, and no output appears.
TEST_F(CliHeadroom, PresetNamesTheBankCannotHoldAreRefused) {
  Sox("0.1 sine 440");
  Write("eq.txt", kEqFile);
  ASSERT_EQ(Cli({"--import-eq", P("eq.txt"), "--save-preset", P("bank.prs") + ":Kept", P("in.wav")}), 0);
  const std::string bank = Slurp(P("bank.prs"));
  ASSERT_EQ(bank.size(), 132u);
  const struct {
    std::string name;
    const char* says;
  } cases[] = {
      {"", "A preset needs a name"},
      {"   ", "A preset needs a name"},
      {std::string(33, 'n'), "is 33 characters long; a preset name holds at most 32."},
      {"caf\xC3\xA9 \xE2\x82\xAC", "cannot store (\xE2\x82\xAC)"},
      {"line\nbreak", "cannot store (U+000A)"},
      {"caf\xE9", "not UTF-8"},
      {"  " + std::string(32, 'n') + " ", ""},  // blanks around do not count: stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(P("out.wav").c_str());
    std::string err;
    const int code = Cli({"--import-eq", P("eq.txt"), "--save-preset", P("bank.prs") + ":" + c.name, P("in.wav"),
                          P("out.wav")},
                         nullptr, &err);
    if (*c.says == '\0') {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(Slurp(P("bank.prs")).size(), 264u);
      continue;
    }
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("--save-preset: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(Slurp(P("bank.prs")), bank);
    EXPECT_FALSE(std::ifstream(P("out.wav")).good());
  }
}

// OUTPUT that is the bank or the EQ file being read or written (also through a
// link, or a hard link) is refused as INPUT = OUTPUT is: nothing is replaced.
TEST_F(CliHeadroom, AnOutputThatIsTheBankOrTheEqFileIsRefused) {
  Sox("0.1 sine 440");
  Write("eq.txt", kEqFile);
  ASSERT_EQ(Cli({"--import-eq", P("eq.txt"), "--save-preset", P("bank.prs") + ":one", P("in.wav")}), 0);
  ASSERT_EQ(::symlink(P("bank.prs").c_str(), P("bank-link.wav").c_str()), 0);
  ASSERT_EQ(::link(P("eq.txt").c_str(), P("eq-hard.wav").c_str()), 0);
  const std::string bank = Slurp(P("bank.prs")), eq = Slurp(P("eq.txt"));
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"--preset", P("bank.prs") + ":one"}, P("bank.prs")},
      {{"--preset", P("bank.prs") + ":one"}, P("bank-link.wav")},
      {{"--preset", P("bank.prs") + ":one"}, P("./bank.prs")},
      {{"--import-eq", P("eq.txt")}, P("eq.txt")},
      {{"--import-eq", P("eq.txt")}, P("eq-hard.wav")},
      {{"--import-eq", P("eq.txt"), "--save-preset", P("bank.prs") + ":two"}, P("bank.prs")},
      {{"--import-eq", P("eq.txt"), "--save-preset", P("bank.prs") + ":two"}, P("eq.txt")},
      // The bank is not there yet, so it and OUTPUT are one name only.
      {{"--import-eq", P("eq.txt"), "--save-preset", P("new.prs") + ":two"}, P("new.prs")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {P("in.wav"), c.output});
    std::string err;
    EXPECT_EQ(Cli(args, nullptr, &err), 1) << err;
    EXPECT_NE(err.find("Input File and Output are the same."), std::string::npos) << err;
    EXPECT_EQ(Slurp(P("bank.prs")), bank);
    EXPECT_EQ(Slurp(P("eq.txt")), eq);
    EXPECT_FALSE(std::ifstream(P("new.prs")).good());
  }
}

TEST_F(CliHeadroom, BrokenImportFilesAndRefusedCombinations) {
  Sox("0.1 sine 440");
  Write("words.txt", "hello\nthis is no equaliser\n");
  Write("empty.txt", "");
  ::mkdir(P("folder.txt").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::string eq = P("eq.txt");
  Write("eq.txt", kEqFile);
  const Case cases[] = {
      {{"--import-eq", P("missing.txt")}, 2, "cannot be read"},
      {{"--import-eq", P("folder.txt")}, 2, "cannot be read"},
      {{"--import-eq", P("words.txt")}, 2, "The EQ file " + P("words.txt") + ": "},
      {{"--import-eq", P("empty.txt")}, 2, "The EQ file " + P("empty.txt") + ": "},
      {{"--import-eq", eq, "--peak", "1000,100,3"}, 1, "--import-eq: takes the place of band options"},
      {{"--low-shelf", "100,3", "--import-eq", eq}, 1, "--import-eq: takes the place of band options"},
      {{"--import-eq", eq, "--preset", P("b.prs") + ":x"}, 1, "--import-eq: takes the place of --preset"},
      {{"--save-preset", P("b.prs") + ":x"}, 1, "--save-preset: only with --import-eq"},
      {{"--import-eq", eq, "--save-preset", P("b.txt") + ":x"}, 1, "--save-preset: expected BANK.prs:NAME"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {P("in.wav"), P("out.wav")});
    std::string err;
    EXPECT_EQ(Cli(args, nullptr, &err), c.code) << c.args[1] << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(P("out.wav")).good());
    EXPECT_FALSE(std::ifstream(P("b.prs")).good());
  }
}

}  // namespace
