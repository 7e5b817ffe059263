/*
 * Tests the 132-byte preset record, its passage into and out of the equalizer model, the rate and
 * damage checks, name rules, and the bank file that holds records end to end. Expected bytes come
 * from Fixture, which writes at literal offsets, and WarmVocal is the shared sample that tests
 * decode, rename, spoil or join into banks. Bank tests work on a path in a temporary folder. There
 * ReadBank fills Records in file order and List in name order, and WriteBank touches the disk only
 * when Modified is set. Functions that can refuse a preset return a message, and an empty string
 * means success.
 */
#include "app/presets/Presets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/testing/Files.h"

namespace kv::presets {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A record laid out byte by byte at the documented offsets, independent of
// EncodeRecord.
struct Fixture {
  // 132 = 32 name bytes + two shelves of 14 (at 32 and 46) + three bands of 24 (at 60, 84 and
  // 108).
  Bytes b = Bytes(132, 0);
  // Low byte first, negatives in two's complement: 16000 (0x3E80) becomes 80 3E, and -6 becomes FA
  // FF.
  void i16(size_t at, int v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  // Takes 64 bits so that f32 can pass an unsigned 32-bit pattern, top bit included, without a
  // change of value.
  void i32(size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
  }
  // Stores the float's bit pattern, not a rounded number: 1.5f is 0x3FC00000, laid out as 00 00 C0
  // 3F.
  void f32(size_t at, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    i32(at, u);
  }
  // Blanks the whole field first, so that a shorter name put over a longer one, as Named does,
  // leaves no old letters behind. The name must fit in 32 bytes, or the copy runs into the high
  // shelf's frequency.
  void name(const char* n) {
    std::memset(b.data(), ' ', 32);
    std::memcpy(b.data(), n, std::strlen(n));
  }
};

// "Warm Vocal": high shelf 6000 Hz +3 dB log on; low shelf 120 Hz -4 dB linear
// off (gain stored 0 as captured); band 0 type 1 factor 1.5 at 2500 Hz, width
// knob 70, +9 dB in the wide range; band 1 type 0 at 400 Hz, knob 1, -6 dB;
// band 2 at 30 Hz, gain 0, knob 100, on.
Fixture WarmVocal() {
  Fixture f;
  f.name("Warm Vocal");
  // A shelf is frequency, gain, range minimum, range maximum and two flags. Flags are 16-bit, -1
  // for true and 0 for false.
  f.i32(32, 6000); f.i16(36, 3); f.i16(38, 1000); f.i16(40, 16000); f.i16(42, -1); f.i16(44, -1);
  f.i32(46, 120); f.i16(50, 0); f.i16(52, 30); f.i16(54, 1000); f.i16(56, 0); f.i16(58, 0);
  // A band puts its width knob between frequency and gain, and its float factor between the two
  // pairs of flags and range limits.
  f.i32(60, 2500); f.i16(64, 70); f.i16(66, 9); f.i16(68, -1); f.i16(70, -1); f.f32(72, 1.5f);
  f.i16(76, 30); f.i16(78, 7300); f.i16(80, -1); f.i16(82, -1);
  f.i32(84, 400); f.i16(88, 1); f.i16(90, -6); f.i16(92, 0); f.i16(94, 0); f.f32(96, 1.0f);
  f.i16(100, 100); f.i16(102, 16000); f.i16(104, -1); f.i16(106, -1);
  f.i32(108, 30); f.i16(112, 100); f.i16(114, 0); f.i16(116, 0); f.i16(118, -1); f.f32(120, 1.0f);
  f.i16(124, 30); f.i16(126, 11000); f.i16(128, -1); f.i16(130, -1);
  return f;
}

// Records made here differ in the name alone, so comparing a bank's bytes shows which records it
// holds and in what order.
Fixture Named(const char* n) {
  Fixture f = WarmVocal();
  f.name(n);
  return f;
}

class BankFile : public ::testing::Test {
 protected:
  // Replaces the file's contents. The stream is a temporary, so it is flushed and closed before
  // the statement ends and the next read sees all the bytes.
  void Put(const Bytes& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file gives no bytes, just as an empty one does; tests that must tell them apart ask
  // fs::exists.
  Bytes Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  // Must stay ahead of dir_ and path_: members are initialised in declaration order, and both are
  // built from it.
  kvtest::TempFolder folder_;
  fs::path dir_ = folder_.path();
  std::string path_ = folder_ / "kelva.prs";
};

TEST(Record, DecodesAndEncodesByteExact) {
  const Fixture f = WarmVocal();
  const PresetRecord r = DecodeRecord(f.b.data());
  // Decoding keeps the padding: 10 letters and 22 blanks.
  EXPECT_EQ(StoredName(r), "Warm Vocal                      ");
  EXPECT_EQ(r.High.Frequency, 6000);
  EXPECT_EQ(r.High.RangeMax, 16000);
  EXPECT_EQ(r.Low.LogFlag, 0);
  EXPECT_EQ(r.Band[0].WidthKnob, 70);
  EXPECT_EQ(r.Band[0].WidthFactor, 1.5f);
  EXPECT_EQ(r.Band[1].Gain, -6);
  EXPECT_EQ(r.Band[2].OnFlag, -1);
  uint8_t out[kRecordBytes];
  EncodeRecord(r, out);
  EXPECT_EQ(Bytes(out, out + kRecordBytes), f.b);
}

TEST(Record, CaptureFillsEveryFieldFromTheModel) {
  kv::eq::BandModel m;
  kv::eq::ControlState c;
  const int32_t rate = 44100;
  kv::eq::ResetBands(m, c, rate);
  // The state WarmVocal stores, reached through the controls.
  m.RangeMax[0] = 7300;
  // Model fields without a handler call here are assigned directly. What the test does not set,
  // such as band 2's 30 Hz and its range of 30 to 11000, has to come from ResetBands and the
  // handlers.
  m.WidthFactor[0] = 1.5f;
  m.Frequency[0] = 2500;
  kv::eq::OnWidthKnob(m, c, 0, 70, rate);
  kv::eq::OnGainRangeToggle(m, c, 0, true, rate);
  kv::eq::OnGainKnob(m, c, 0, 9, rate);
  kv::eq::OnFilterTypeToggle(m, c, 1, true, rate);
  // Set after the type toggle, so these values hold whatever range the toggle leaves.
  m.RangeMin[1] = 100;
  m.RangeMax[1] = 16000;
  m.Frequency[1] = 400;
  kv::eq::OnGainKnob(m, c, 1, -6, rate);
  kv::eq::OnWidthKnob(m, c, 2, 100, rate);
  // The model keeps the high shelf at index 3 and the low shelf at 4, behind the bands; the record
  // stores both shelves ahead of them.
  m.Frequency[3] = 6000;
  kv::eq::OnGainKnob(m, c, 3, 3, rate);
  m.ScaleMode[4] = 2;
  m.Frequency[4] = 120;
  // Turned to -4 before the band is switched off, so the 0 expected at offset 50 shows that the
  // knob's value is not what gets stored.
  kv::eq::OnGainKnob(m, c, 4, -4, rate);
  kv::eq::OnBandToggle(m, c, 4, false, rate);  // off: stored with gain 0 and on false
  PresetRecord r;
  // The outer blanks are trimmed before padding; otherwise the name would start at the third byte
  // and the comparison below would fail.
  SetName(r, "  Warm Vocal ");
  CaptureSettings(r, m, c);
  uint8_t out[kRecordBytes];
  EncodeRecord(r, out);
  EXPECT_EQ(Bytes(out, out + kRecordBytes), WarmVocal().b);
}

TEST(Record, ApplyThenCaptureGivesTheRecordBack) {
  const PresetRecord stored = DecodeRecord(WarmVocal().b.data());
  kv::eq::BandModel m;
  kv::eq::ControlState c;
  kv::eq::ResetBands(m, c, 44100);
  ASSERT_EQ(ApplyPreset(m, c, stored, 44100), "");
  EXPECT_EQ(m.FilterType[0], 1);
  EXPECT_EQ(m.FilterType[1], 0);
  EXPECT_TRUE(c.TypePressed[1]);
  EXPECT_EQ(m.RangeLimit[1], 16000);
  // Knob and position are different scales: the record's knob 70 is position 31 in the model.
  EXPECT_EQ(m.WidthPosition[0], 31);
  EXPECT_EQ(m.BandGains[0], 9);
  EXPECT_EQ(c.GainKnob[0], 9);
  EXPECT_TRUE(c.RangePressed[0]);
  EXPECT_EQ(m.ScaleMode[4], 2);
  EXPECT_FALSE(c.BandOn[4]);
  EXPECT_EQ(m.BandGains[4], 0);
  EXPECT_EQ(c.FrequencyKnob[0], kv::eq::PositionFromFrequency(m, 0));
  EXPECT_EQ(m.Width[0], kv::eq::WidthFromPosition(m, 0));
  // The applied bands are designed exactly as a knob turn designs them.
  kv::eq::BandModel again = m;
  // Designs a copy, so m still holds what ApplyPreset left. The same inputs go through the same
  // arithmetic, which is why exact equality is fair.
  kv::eq::DesignBand(again, 0, 44100);
  EXPECT_EQ(again.Coefficients.b0[0], m.Coefficients.b0[0]);
  EXPECT_EQ(again.Coefficients.a2[0], m.Coefficients.a2[0]);
  PresetRecord back;
  // Capturing takes settings from the model and controls, not a name, so the name is carried over
  // by hand for the byte comparison.
  std::memcpy(back.Name, stored.Name, kNameBytes);
  CaptureSettings(back, m, c);
  uint8_t a[kRecordBytes], b[kRecordBytes];
  EncodeRecord(stored, a);
  EncodeRecord(back, b);
  EXPECT_EQ(Bytes(a, a + kRecordBytes), Bytes(b, b + kRecordBytes));
}

TEST(RateCheck, ExamplesAtLowerRates) {
  PresetRecord r = DecodeRecord(WarmVocal().b.data());
  r.Band[0].WidthFactor = 1.0f;  // keep band 0 inside 5500 Hz
  r.Band[0].RangeMax = 5500;
  r.Band[1].RangeMax = 8000;
  // 22050 Hz: the high shelf's 16000 Hz range max is lowered to 8000.
  EXPECT_EQ(CheckPresetRate(r, 22050), "");
  // CheckPresetRate changes the record it is given: an accepted preset comes back with its range
  // maximum cut to what the rate allows.
  EXPECT_EQ(r.High.RangeMax, 8000);
  r.High.Frequency = 9000;
  // Puts back the maximum that the accepted check cut to 8000. With 8000 still there, 9000 Hz
  // would lie outside the record's own range and count as damage instead of a rate mismatch.
  r.High.RangeMax = 16000;
  EXPECT_EQ(CheckPresetRate(r, 22050),
            "The presets with the name Warm Vocal isn't compatible with the current sampling "
            "rate. Please, read carefully the help file to know more about the possible causes.");

  // 44100 Hz, type 1, factor 2, range max 8000: limit 5500 (floored).
  PresetRecord p = DecodeRecord(WarmVocal().b.data());
  // Factor 2 halves the 11000 Hz that factor 1 allows at this rate, giving 5500. The frequency
  // 6000 is inside the stored maximum of 8000, so the record is sound but does not fit the rate.
  p.Band[2].WidthFactor = 2.0f;
  p.Band[2].RangeMax = 8000;
  p.Band[2].Frequency = 6000;
  // The band's message says "sample rate" where the high shelf's says "sampling rate"; the texts
  // are compared whole, so the difference matters.
  EXPECT_EQ(CheckPresetRate(p, 44100),
            "The presets with the name Warm Vocal isn't compatible with the current sample "
            "rate. Please, read carefully the help file to know more about the possible causes.");
  p.Band[2].Frequency = 5000;
  EXPECT_EQ(CheckPresetRate(p, 44100), "");
  EXPECT_EQ(p.Band[2].RangeMax, 5500);
  EXPECT_EQ(p.Band[1].RangeMax, 16000);  // type 0: the shelf limit
  EXPECT_EQ(p.Low.RangeMax, 1000);        // the low shelf is not tested
}

TEST(RateCheck, DamagedRecordsAreRefused) {
  // Each row breaks a rule in a fresh copy of the sample. In the empty range, minimum, maximum and
  // frequency are all 30, so the frequency is inside and the range itself is what is refused.
  const struct { const char* what; void (*spoil)(PresetRecord&); } cases[] = {
      {"NaN factor", [](PresetRecord& r) { r.Band[0].WidthFactor = std::numeric_limits<float>::quiet_NaN(); }},
      {"infinite factor", [](PresetRecord& r) { r.Band[1].WidthFactor = std::numeric_limits<float>::infinity(); }},
      {"factor 0.5", [](PresetRecord& r) { r.Band[2].WidthFactor = 0.5f; }},
      {"width knob 0", [](PresetRecord& r) { r.Band[0].WidthKnob = 0; }},
      {"width knob 101", [](PresetRecord& r) { r.Band[2].WidthKnob = 101; }},
      {"frequency above range", [](PresetRecord& r) { r.Band[1].Frequency = 20000; }},
      {"frequency beyond 16 bits", [](PresetRecord& r) { r.High.Frequency = 70000; }},
      {"negative range", [](PresetRecord& r) { r.Band[0].RangeMin = -5; }},
      {"empty range", [](PresetRecord& r) { r.Band[2].RangeMax = 30; }},
      {"high shelf below 1000", [](PresetRecord& r) { r.High.RangeMin = 500; }},
      {"low shelf above 1000", [](PresetRecord& r) { r.Low.RangeMax = 2000; }},
      {"gain beyond the narrow range", [](PresetRecord& r) { r.Band[1].Gain = 13; }},
      {"shelf gain 30", [](PresetRecord& r) { r.Low.Gain = -30; }},
  };
  for (const auto& c : cases) {
    PresetRecord r = DecodeRecord(WarmVocal().b.data());
    c.spoil(r);
    const std::string msg = CheckPresetRate(r, 44100);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason that follows is left open.
    EXPECT_EQ(msg.rfind("The preset Warm Vocal is damaged and cannot be used: ", 0), 0u) << c.what << ": " << msg;
    kv::eq::BandModel m;
    kv::eq::ControlState ctl;
    kv::eq::ResetBands(m, ctl, 44100);
    // Kept to show that a refused preset leaves the model's frequencies and gains as they were,
    // not half applied.
    const kv::eq::BandModel before = m;
    EXPECT_EQ(ApplyPreset(m, ctl, r, 44100), msg) << c.what;
    EXPECT_EQ(std::memcmp(&before.Frequency, &m.Frequency, sizeof m.Frequency), 0);
    EXPECT_EQ(std::memcmp(&before.BandGains, &m.BandGains, sizeof m.BandGains), 0);
  }
  PresetRecord fine = DecodeRecord(WarmVocal().b.data());
  // The record itself is sound; 96000 Hz alone causes the refusal.
  EXPECT_EQ(CheckPresetRate(fine, 96000),
            "The sample rate of this file (96000 Hz) is above the highest rate the equalizer "
            "supports (90315 Hz).");
}

TEST(Names, MatchingAndOrder) {
  // Blanks around a name and letter case do not count, but blanks inside it do.
  EXPECT_TRUE(SameName("  warm VOCAL ", "Warm Vocal                      "));
  EXPECT_TRUE(SameName("\xC9t\xE9", "\xE9T\xC9"));  // Latin-1 letters fold too
  EXPECT_FALSE(SameName("Warm Vocal", "Warm  Vocal"));
  // Sorting is stricter than matching. Leading blanks count, so "  lead" comes first; case breaks
  // a tie, capitals first, as in "Bass" before "bass"; otherwise case is ignored, so "bass boost"
  // precedes "Bright". The reverse check below proves the order strict.
  const char* sorted[] = {"  lead", "Bass", "bass", "bass boost", "Bright", "\xC9t\xE9"};
  for (size_t i = 0; i + 1 < std::size(sorted); ++i) {
    EXPECT_TRUE(NameBefore(sorted[i], sorted[i + 1])) << sorted[i] << " < " << sorted[i + 1];
    EXPECT_FALSE(NameBefore(sorted[i + 1], sorted[i]));
  }
  PresetRecord r;
  SetName(r, "   ");
  EXPECT_EQ(StoredName(r), std::string(32, ' '));
  SetName(r, std::string(40, 'x'));
  EXPECT_EQ(StoredName(r), std::string(32, 'x'));
  // The euro sign has no Latin-1 code, so its three UTF-8 bytes become a single question mark.
  EXPECT_EQ(Utf8ToLatin1("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), "\xE9t\xE9 ?");
  EXPECT_EQ(Latin1ToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
}

TEST(Names, BankNamesAndPresetArguments) {
  // The extension counts in all small or all capital letters, not mixed.
  EXPECT_TRUE(HasBankName("/x/kelva.prs"));
  EXPECT_TRUE(HasBankName("BANK.PRS"));
  EXPECT_FALSE(HasBankName("bank.Prs"));
  EXPECT_FALSE(HasBankName("bank.wav"));
  // The split falls at the colon that follows a bank name, not simply the first or last one. In
  // "/a:b/my.PRS:x:y" the first colon leaves "/a", which is no bank, so the second is used and the
  // name keeps its own colon. An empty name still splits successfully.
  const struct { const char* text; bool ok; const char* bank; const char* name; } cases[] = {
      {"kelva.prs:Warm Vocal", true, "kelva.prs", "Warm Vocal"},
      {"/a:b/my.PRS:x:y", true, "/a:b/my.PRS", "x:y"},
      {"kelva.prs:", true, "kelva.prs", ""},
      {"kelva.prs", false, "", ""},
      {"kelva.wav:Name", false, "", ""}};
  for (const auto& c : cases) {
    std::string bank, name;
    EXPECT_EQ(SplitPresetArgument(c.text, bank, name), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bank, c.bank);
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST_F(BankFile, ReadListsNamedRecordsAndIgnoresTheFragment) {
  Fixture empty = Named("Unused");
  // A zero first byte marks an unused slot. It stays in Records, which counts 4, but is left out
  // of List, which counts 3.
  empty.b[0] = 0;
  Put(Join({Named("zeta").b, empty.b, Named("Alpha").b, Named("beta").b, Bytes(50, 'Q')}));
  Bank bank;
  std::string error;
  ASSERT_TRUE(ReadBank(path_, bank, error));
  ASSERT_EQ(bank.Records.size(), 4u);
  ASSERT_EQ(bank.List.size(), 3u);
  EXPECT_EQ(TrimmedName(bank.List[0].Name), "Alpha");
  // Index points into Records: Alpha is first by name but third in the file.
  EXPECT_EQ(bank.List[0].Index, 2u);
  EXPECT_EQ(TrimmedName(bank.List[1].Name), "beta");
  EXPECT_EQ(TrimmedName(bank.List[2].Name), "zeta");
  EXPECT_EQ(bank.IgnoredBytes, 50u);
  EXPECT_FALSE(bank.Modified);
  // The result is a position in List, not in Records: zeta is 2 here although it is record 0.
  EXPECT_EQ(FindPreset(bank, " ZETA"), 2);
  EXPECT_EQ(FindPreset(bank, "Unused"), -1);

  // Unmodified: nothing is written.
  ASSERT_TRUE(WriteBank(path_, bank, error));
  EXPECT_EQ(Contents().size(), 4 * 132u + 50u);
  // Modified: the listed records in list order; the empty slot and the
  // fragment are gone.
  bank.Modified = true;
  ASSERT_TRUE(WriteBank(path_, bank, error));
  EXPECT_FALSE(bank.Modified);
  EXPECT_EQ(Contents(), Join({Named("Alpha").b, Named("beta").b, Named("zeta").b}));
  Bank again;
  ASSERT_TRUE(ReadBank(path_, again, error));
  for (size_t i = 0; i < again.List.size(); ++i) EXPECT_EQ(again.List[i].Index, i);
}

TEST_F(BankFile, AddToAMissingBankMakesOneRecord) {
  Bank bank;
  std::string error;
  ASSERT_TRUE(ReadBank(path_, bank, error));  // a missing bank reads as empty ...
  EXPECT_FALSE(fs::exists(path_));            // ... and is not made by reading it
  EXPECT_TRUE(bank.List.empty());
  // Nothing to store: a changed bank without presets makes no file either.
  bank.Modified = true;
  ASSERT_TRUE(WriteBank(path_, bank, error));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(bank.Modified);
  PresetRecord r = DecodeRecord(WarmVocal().b.data());
  // The record goes in first, because InsertListEntry is given its index in Records; it returns
  // the position taken in List.
  bank.Records.push_back(r);
  EXPECT_EQ(InsertListEntry(bank, 0), 0u);
  bank.Modified = true;
  ASSERT_TRUE(WriteBank(path_, bank, error));
  EXPECT_EQ(Contents(), WarmVocal().b);
  // A deleted entry leaves its record in memory but not in the file.
  bank.List.clear();
  bank.Modified = true;
  ASSERT_TRUE(WriteBank(path_, bank, error));
  EXPECT_TRUE(Contents().empty());
}

TEST(BankPlace, TheUsersBankLivesInTheUsersDataFolder) {
  const struct {
    const char* xdg;   // XDG_DATA_HOME, null: not set
    const char* home;  // HOME
    const char* bank;
  } cases[] = {
      {"/x/data", "/home/ann", "/x/data/kelvara/kelva.prs"},
      {nullptr, "/home/ann", "/home/ann/.local/share/kelvara/kelva.prs"},
      {"", "/home/ann", "/home/ann/.local/share/kelvara/kelva.prs"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/kelvara/kelva.prs"},  // only an absolute one counts
  };
  const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  // After setenv this pointer is used only for its null test, since the text it points to may no
  // longer be valid; the text to restore is in savedXdg.
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
  for (const auto& c : cases) {
    if (c.xdg != nullptr)
      ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(UserBankPath(), c.bank) << (c.xdg ? c.xdg : "(unset)");
  }
  ::setenv("HOME", oldHome.c_str(), 1);
  if (oldXdg != nullptr)
    ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(BankFile, MissingBankForProcessingIsNotCreated) {
  Bank bank;
  std::string error;
  // With false as the last argument a missing bank is an error that names the path, not an empty
  // bank.
  EXPECT_FALSE(ReadBank(path_, bank, error, false));
  EXPECT_NE(error.find(path_), std::string::npos);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(BankFile, FailedWriteKeepsTheOldBank) {
  const Bytes old = Join({Named("One").b, Named("Two").b});
  Put(old);
  Bank bank;
  std::string error;
  ASSERT_TRUE(ReadBank(path_, bank, error));
  for (const char* n : {"Three", "Four", "Five"}) {
    bank.Records.push_back(DecodeRecord(Named(n).b.data()));
    InsertListEntry(bank, bank.Records.size() - 1);
  }
  bank.Modified = true;
  // In a child whose file size limit stops the write part-way.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The signal's default action would kill the child; ignored, the write fails with an error
    // that WriteBank can report.
    signal(SIGXFSZ, SIG_IGN);
    // Five records need 660 bytes, so 300 bytes stops the write within the third.
    rlimit lim{300, 300};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string e;
    // Leaves at once, without the test framework's exit work or a second flush of copied output
    // buffers. Code 7 tells a reported failure from success and from a crash.
    _exit(WriteBank(path_, bank, e) ? 0 : 7);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Contents(), old);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);  // no temporary left behind
}

TEST_F(BankFile, LoadForProcessing) {
  Fixture narrowRate = Named("Too High");
  // Still inside the stored range of 1000 to 16000, so the record is valid and only the rate rules
  // it out.
  narrowRate.i32(32, 12000);  // high shelf at 12000 Hz: beyond 8000 at 22050 Hz
  Put(Join({WarmVocal().b, narrowRate.b}));
  kv::eq::BandModel m;
  kv::eq::ControlState c;
  // m and c arrive without a ResetBands call while the reference below gets one, so a match means
  // the load prepares the model itself.
  EXPECT_EQ(LoadPresetForProcessing(path_, " warm vocal", 44100, m, c), "");
  kv::eq::BandModel ref;
  kv::eq::ControlState refc;
  kv::eq::ResetBands(ref, refc, 44100);
  ASSERT_EQ(ApplyPreset(ref, refc, DecodeRecord(WarmVocal().b.data()), 44100), "");
  for (int b = 0; b < 5; ++b) {
    EXPECT_EQ(ref.Frequency[b], m.Frequency[b]);
    EXPECT_EQ(ref.RangeMin[b], m.RangeMin[b]);
    EXPECT_EQ(ref.RangeMax[b], m.RangeMax[b]);
    EXPECT_EQ(ref.ScaleMode[b], m.ScaleMode[b]);
    EXPECT_EQ(ref.BandGains[b], m.BandGains[b]);
    EXPECT_EQ(ref.Coefficients.b0[b], m.Coefficients.b0[b]);
    EXPECT_EQ(ref.Coefficients.a1[b], m.Coefficients.a1[b]);
  }
  // Widths stop at band 2: the shelves have no width in the record.
  for (int b = 0; b < 3; ++b) EXPECT_EQ(ref.Width[b], m.Width[b]);

  EXPECT_EQ(LoadPresetForProcessing(path_, "Nope", 44100, m, c),
            "The preset bank " + path_ + " holds no preset named Nope.");
  // "sampling rate" is the high shelf's wording, which ties the refusal to the 12000 Hz shelf and
  // not to a missing name.
  EXPECT_NE(LoadPresetForProcessing(path_, "too high", 22050, m, c).find("sampling rate"),
            std::string::npos);
  EXPECT_NE(LoadPresetForProcessing((dir_ / "none.prs").string(), "x", 44100, m, c).find("cannot be opened"),
            std::string::npos);
}

}  // namespace
}  // namespace kv::presets
