// Option parsing and the rate-dependent range checks of kelva25-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

using kv::cli::Options;

// Runs the parser on a command line built from args. args is taken by value because argv holds
// bare pointers into its strings; those pointers end with this call, yet the tests read paths from
// o afterwards, so Options has to keep its own text. argv has no closing null entry, so the count
// is the only end marker.
kv::cli::ParseError Parse(std::vector<std::string> args, Options& o) {
  // The program name takes slot 0 and goes in before any c_str() is taken, since a later insert
  // would move the strings and leave the pointers stale.
  args.insert(args.begin(), "kelva25-process");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return kv::cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

// Mixes the "--name value" and "--name=value" spellings and puts the input path between options,
// so position among the options must not matter. Peaks fill bands 0 to 2 in the order given; band
// 3 is the high shelf and band 4 the low shelf.
TEST(ParseOptions, BandsVolumeAndPaths) {
  Options o;
  const auto e = Parse({"--peak", "100,50,-6", "in.wav", "--peak=2000,400,3,0", "--high-shelf",
                        "5000,4", "--low-shelf=200,-3", "--volume", "-2.5", "--engineer", "Ann",
                        "--quiet", "out.wav"},
                       o);
  ASSERT_TRUE(e.ok) << e.message;
  EXPECT_EQ(o.input, "in.wav");
  EXPECT_EQ(o.output, "out.wav");
  EXPECT_EQ(o.band[0].frequency, 100);
  EXPECT_EQ(o.band[0].width, 50);
  // The value "100,50,-6" and the later "-2.5" contain minus signs; a separate value is consumed
  // as it stands, even when it begins with a dash.
  EXPECT_EQ(o.band[0].gain, -6);
  // The first peak has three fields and gets type 1 by default; the second ends in ",0" and gets
  // type 0.
  EXPECT_EQ(o.band[0].type, 1);
  EXPECT_EQ(o.band[1].frequency, 2000);
  EXPECT_EQ(o.band[1].type, 0);
  // Two peaks leave the third slot unset, and the shelves do not move down into it.
  EXPECT_FALSE(o.band[2].given);
  EXPECT_EQ(o.band[3].frequency, 5000);
  EXPECT_EQ(o.band[3].gain, 4);
  EXPECT_EQ(o.band[4].gain, -3);
  EXPECT_DOUBLE_EQ(o.volumeDb, -2.5);
  EXPECT_FALSE(o.normalize);
  EXPECT_EQ(o.engineer, "Ann");
  EXPECT_TRUE(o.quiet);
  // Later options carry higher sequence numbers (what a multi-band option resolves against).
  EXPECT_LT(o.band[0].sequence, o.band[1].sequence);
  EXPECT_LT(o.band[1].sequence, o.band[3].sequence);
}

// Each shelf has one slot, so a repeated option replaces both frequency and gain, where a repeated
// --peak takes the next slot.
TEST(ParseOptions, LaterShelfOverridesEarlierAndDashDashEndsOptions) {
  Options o;
  ASSERT_TRUE(Parse({"--low-shelf", "100,6", "--low-shelf", "300,-6", "--normalize", "-3", "--",
                     "-in.wav", "--out.wav"},
                    o)
                  .ok);
  EXPECT_EQ(o.band[4].frequency, 300);
  EXPECT_EQ(o.band[4].gain, -6);
  EXPECT_TRUE(o.normalize);
  EXPECT_DOUBLE_EQ(o.normalizeDb, -3.0);
  // After "--" even names that look like options are taken as paths.
  EXPECT_EQ(o.input, "-in.wav");
  EXPECT_EQ(o.output, "--out.wav");
}

TEST(ParseOptions, HelpNeedsNoPaths) {
  Options o;
  EXPECT_TRUE(Parse({"--help"}, o).ok);
  EXPECT_TRUE(o.help);
}

// Every refusal names the option it is about.
TEST(ParseOptions, ErrorsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    // A substring of the expected message, so wording after it may change without breaking the
    // case.
    std::string part;
  };
  // The peak number in a message counts from 0 in the order given: a bad second peak is "--peak
  // 1". Two or five fields fail the F,W,G shape check, while "1000,,3" has three fields and is
  // reported as an empty width.
  const Case cases[] = {
      {{"--bass", "1,2", "a", "b"}, "--bass: unknown option"},
      {{"a", "b", "--volume"}, "--volume: a value is missing"},
      {{"--quiet=1", "a", "b"}, "--quiet: takes no value"},
      {{"--peak", "1000,100", "a", "b"}, "--peak: expected F,W,G"},
      {{"--peak", "1000,100,3,1,1", "a", "b"}, "--peak: expected F,W,G"},
      {{"--peak", "1k,100,3", "a", "b"}, "--peak 0: frequency '1k'"},
      {{"--peak", "1000,,3", "a", "b"}, "--peak 0: width ''"},
      {{"--peak", "1000,100,2.5", "a", "b"}, "--peak 0: gain '2.5'"},
      {{"--peak", "1000,100,25", "a", "b"}, "--peak 0: gain 25 dB is out of range (-24 to 24 dB)"},
      {{"--peak", "1,1,1", "--peak", "1000,100,-25", "a", "b"}, "--peak 1: gain -25 dB"},
      {{"--peak", "1000,100,3,2", "a", "b"}, "--peak 0: design '2'"},
      {{"--peak", "1,1,1", "--peak", "1,1,1", "--peak", "1,1,1", "--peak", "1,1,1", "a", "b"},
       "--peak: at most three"},
      {{"--high-shelf", "5000", "a", "b"}, "--high-shelf: expected F,G"},
      {{"--low-shelf", "100,30", "a", "b"}, "--low-shelf: gain 30 dB is out of range"},
      {{"--volume", "4", "a", "b"}, "--volume: 4 dB is out of range (-90 to 3 dB)"},
      {{"--volume", "nan", "a", "b"}, "--volume: 'nan' is not a number"},
      {{"--normalize", "-3.5", "a", "b"}, "--normalize: -3.5 dB is out of range (-3 to 0 dB)"},
      {{"--normalize", "1", "a", "b"}, "--normalize: 1 dB is out of range"},
      {{"--normalize", "abc", "a", "b"}, "--normalize: 'abc' is not a number"},
      {{"a"}, "INPUT.wav and OUTPUT.wav are both needed"},
      {{"a", "b", "c"}, "only INPUT.wav and OUTPUT.wav"},
  };
  for (const Case& c : cases) {
    Options o;
    const auto e = Parse(c.args, o);
    EXPECT_FALSE(e.ok) << c.part;
    EXPECT_NE(e.message.find(c.part), std::string::npos) << e.message;
  }
}

// One rule for every number: blanks around it are ignored; only plain
// decimals (sign, digits, for dB a fraction) are numbers.
TEST(ParseOptions, PlainDecimalNumbersWithBlanksAround) {
  // Compared with exact equality, so parsing has to round correctly: the long 0.1000...01 must
  // give the same double as 0.1, and the last entry, too small for a double, must be accepted as
  // 0. "-0" passes with either sign of zero.
  const struct {
    const char* volume;
    double want;
  } accepted[] = {{"1", 1.0},   {" 1", 1.0},     {"1 ", 1.0},     {"\t 1 \t", 1.0},
                  {"+2", 2.0},  {"-2.5", -2.5},  {".5", 0.5},     {"-0.25", -0.25},
                  {"3.", 3.0},  {"-90", -90.0},  {"-0", 0.0},     {"0.10000000000000000000000000000000000000001", 0.1},
                  {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000"
                   "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                   "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                   "000000000000000000000000000000000000000000000000000000000000000000000000000000"
                   "000000000001",
                   0.0}};
  for (const auto& c : accepted) {
    Options o;
    const auto e = Parse({"--volume", c.volume, "a", "b"}, o);
    ASSERT_TRUE(e.ok) << "'" << c.volume << "': " << e.message;
    EXPECT_EQ(o.volumeDb, c.want) << c.volume;
  }
  // Spaces and tabs count as blanks, but a newline and the UTF-8 no-break space do not. A 1 with
  // 400 zeros is a plain decimal yet overflows a double, and must be refused as not a number, not
  // as out of range. The split literal keeps the digit 1 out of the hex escape.
  for (const std::string& bad : std::vector<std::string>{"0x1p1", "1e-310", "1e0", "1E0", "inf", "nan", "1 2", "--1", "+-1", "1..",
                          ".", "", " ", "1,5", "1" + std::string(400, '0'), "\xc2\xa0" "1", "1\n"}) {
    Options o;
    const auto e = Parse({"--volume", bad, "a", "b"}, o);
    EXPECT_FALSE(e.ok) << "'" << bad << "'";
    EXPECT_NE(e.message.find("is not a number of dB (plain decimal"), std::string::npos) << e.message;
  }
  // In a list the blanks are ignored around each field, not just around the whole value.
  Options o;
  ASSERT_TRUE(Parse({"--peak", " 1000 , 300,-6 ", "--low-shelf", "+120, 3", "a", "b"}, o).ok);
  EXPECT_EQ(o.band[0].frequency, 1000);
  EXPECT_EQ(o.band[0].width, 300);
  EXPECT_EQ(o.band[0].gain, -6);
  EXPECT_EQ(o.band[4].frequency, 120);
  // Band fields are whole numbers, so "3.0" is refused here although --volume accepts "3.".
  for (const char* bad : {"0x10,100,3", "1e3,100,3", "1000,100,3.0", "10 00,100,3", "1000,100,+-3"}) {
    Options p;
    EXPECT_FALSE(Parse({"--peak", bad, "a", "b"}, p).ok) << bad;
  }
}

// With --output-dir every path is an input, kept in order even when --jobs stands between them.
TEST(ParseOptions, BatchForm) {
  Options o;
  ASSERT_TRUE(Parse({"--output-dir", "out", "a.wav", "--jobs", "3", "b.wav", "c.wav"}, o).ok);
  EXPECT_EQ(o.outputDir, "out");
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
  EXPECT_EQ(o.jobs, 3);
  // --jobs is refused without --output-dir even when its count is valid, and 0 workers is refused
  // like a word.
  const struct {
    std::vector<std::string> args;
    std::string part;
  } cases[] = {
      {{"--output-dir", "out"}, "--output-dir: at least one INPUT.wav"},
      {{"--output-dir=", "a"}, "--output-dir: the folder is missing"},
      {{"--jobs", "2", "a", "b"}, "--jobs: only with --output-dir"},
      {{"--output-dir", "o", "--jobs", "0", "a"}, "--jobs: '0' is not a number of workers"},
      {{"--output-dir", "o", "--jobs", "two", "a"}, "--jobs: 'two'"},
  };
  for (const auto& c : cases) {
    Options p;
    const auto e = Parse(c.args, p);
    EXPECT_FALSE(e.ok) << c.part;
    EXPECT_NE(e.message.find(c.part), std::string::npos) << e.message;
  }
}

// Parsing knows no sample rate, so every case must first parse; the limits apply only in
// CheckBandRanges.
TEST(CheckBandRanges, LimitsFollowTheRate) {
  struct Case {
    int32_t rate;
    std::vector<std::string> args;
    std::string part;  // empty: allowed
  };
  // Cases sit on both sides of a limit: at 44100 Hz a width of 11025 passes and 11026 fails.
  // Design 0 allows frequencies up to 16000 instead of 11000, but its width limit depends on the
  // frequency, 454 at 1000 Hz. In the last case the gain of 0 makes the band inactive.
  const Case cases[] = {
      {44100, {"--peak", "30,1,3", "--peak", "11000,11025,-3"}, ""},
      {44100, {"--peak", "29,10,3"}, "--peak 0: frequency 29 Hz is out of range at 44100 Hz (30 to 11000 Hz)"},
      {44100, {"--peak", "11001,10,3"}, "(30 to 11000 Hz)"},
      {44100, {"--peak", "1000,11026,3"}, "--peak 0: width 11026 Hz is out of range"},
      {44100, {"--peak", "1000,0,3"}, "--peak 0: width 0 Hz"},
      {44100, {"--peak", "16000,100,3,0"}, ""},
      {44100, {"--peak", "16001,100,3,0"}, "(30 to 16000 Hz)"},
      {44100, {"--peak", "1000,454,3,0"}, ""},
      {44100, {"--peak", "1000,455,3,0"}, "resonator design at 1000 Hz (1 to 454 Hz)"},
      {44100, {"--high-shelf", "999,3"}, "--high-shelf: frequency 999 Hz is out of range at 44100 Hz (1000 to 16000 Hz)"},
      {44100, {"--high-shelf", "16000,3", "--low-shelf", "1000,3"}, ""},
      {44100, {"--low-shelf", "1001,3"}, "--low-shelf: frequency 1001 Hz is out of range at 44100 Hz (30 to 1000 Hz)"},
      {22050, {"--peak", "5501,100,3"}, "(30 to 5500 Hz)"},
      {22050, {"--high-shelf", "8001,3"}, "(1000 to 8000 Hz)"},
      {48000, {"--peak", "12000,100,3"}, ""},
      {16000, {"--high-shelf", "5801,3"}, "(1000 to 5800 Hz)"},
      {44100, {"--peak", "50000,100000,0"}, ""},  // an inactive band is never designed
  };
  for (const Case& c : cases) {
    Options o;
    // Copied because the table is const; the two paths are added since Parse refuses a command
    // line without them.
    auto args = c.args;
    args.push_back("a");
    args.push_back("b");
    ASSERT_TRUE(Parse(args, o).ok);
    const std::string m = kv::cli::CheckBandRanges(o, c.rate);
    // An empty part needs its own branch: find("") succeeds on any text, so the substring check
    // would pass whatever the message said.
    if (c.part.empty())
      EXPECT_EQ(m, "") << c.rate;
    else
      EXPECT_NE(m.find(c.part), std::string::npos) << m;
  }
}

// 0.454 times 30 is 13.62 and the expected result is 14, so truncating to 13 would fail. The 454
// at 1000 Hz is also the resonator width limit in the range cases above.
TEST(TwoThirdsOctaveWidth, AboutPointFourFiveFourOfTheFrequency) {
  EXPECT_EQ(kv::cli::TwoThirdsOctaveWidth(1000), 454);
  EXPECT_EQ(kv::cli::TwoThirdsOctaveWidth(30), 14);
}

}  // namespace
