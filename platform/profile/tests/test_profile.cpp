/*
 * Checks reading and writing of profile files against real files on disk. The fixture gives each
 * test an emptied folder of its own and a path in it that does not exist yet. Tests seed that path
 * with raw bytes, go through the path-based functions or a ProfileFile, then compare looked-up
 * values or the file's exact bytes, so line endings and blank lines count as well.
 */
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::profile {
namespace {

namespace fs = std::filesystem;

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KV_BINARY_DIR) / "test-output" / "profile" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Nothing is removed after a test, so leftovers of an earlier run go here; tests that start
    // without a file or count the folder's entries depend on it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "test.ini").string();
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the test's next line reads it.
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(Profile, ReadsMatchWithoutCaseAndTrimBlanks) {
  Put("; note\n[Wave Out]\n  latency TIME =  150  \nDevice= Card A =x \n[Other]\nKey=other\n");
  EXPECT_EQ(GetPrivateProfileString("wave out", "Latency Time", "d", path_), "150");
  // Only the first '=' separates key from value: " Card A =x " loses its outer blanks and keeps
  // the inner '='.
  EXPECT_EQ(GetPrivateProfileString(" WAVE OUT ", "device", "d", path_), "Card A =x");
  EXPECT_EQ(GetPrivateProfileString("Wave Out", "Key", "d", path_), "d");  // other section's key
  EXPECT_EQ(GetPrivateProfileString("Missing", "Key", "dflt", path_), "dflt");
  // Size counts a terminator as well, so 4 leaves room for three characters of "other".
  EXPECT_EQ(GetPrivateProfileString("Other", "Key", "", path_, 4), "oth");
  EXPECT_EQ(GetPrivateProfileString("Other", "Key", "", (dir_ / "none.ini").string()), "");
}

TEST_F(Profile, IntegersTakeLeadingDigits) {
  Put("[N]\na= 150\nb=-15\nc=12abc\nd=abc\ne=\nf=99999999999\ng=-99999999999\n");
  // An empty value (e) gives the default 7 like a missing key, whereas text without digits (d)
  // gives 0.
  const struct { const char* key; int32_t want; } cases[] = {
      {"a", 150}, {"b", -15}, {"c", 12}, {"d", 0}, {"e", 7}, {"missing", 7},
      {"f", INT32_MAX}, {"g", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileInt("n", c.key, 7, path_), c.want) << c.key;
}

TEST_F(Profile, WriteCreatesFileAndSections) {
  ASSERT_TRUE(WritePrivateProfileString("Monitor mode", "Log. mode", "True", path_));
  ASSERT_TRUE(WritePrivateProfileString("Wave Out", "Latency Time", " 150", path_));
  ASSERT_TRUE(WritePrivateProfileString("monitor MODE", "Other", "x", path_));
  // The blank in " 150" is written as given; only reading trims it.
  EXPECT_EQ(Text(), "[Monitor mode]\nLog. mode=True\nOther=x\n\n[Wave Out]\nLatency Time= 150\n");
}

TEST_F(Profile, WriteReplacesInPlaceAndKeepsOtherLines) {
  Put("; kept comment\r\n[A]\r\nx=1\r\nKEY = old value\r\ny=2\r\n\r\n[B]\r\nkey=b\r\n");
  ASSERT_TRUE(WritePrivateProfileString("a", "Key", "new", path_));
  ASSERT_TRUE(WritePrivateProfileString("B", "z", "3", path_));
  // The replaced line takes the caller's spelling, so "KEY = old value" becomes "Key=new", and the
  // added z line follows the file's CRLF endings.
  EXPECT_EQ(Text(), "; kept comment\r\n[A]\r\nx=1\r\nKey=new\r\ny=2\r\n\r\n[B]\r\nkey=b\r\nz=3\r\n");
}

TEST_F(Profile, NewKeyGoesAfterTheSectionsLastLine) {
  Put("[A]\nx=1\n\n[B]\ny=2");
  ASSERT_TRUE(WritePrivateProfileString("A", "n", "v", path_));
  ASSERT_TRUE(WritePrivateProfileString("C", "c", "w", path_));
  // n lands before the blank line that separates the sections, and the unterminated "y=2" gains
  // its line end before [C] is added.
  EXPECT_EQ(Text(), "[A]\nx=1\nn=v\n\n[B]\ny=2\n\n[C]\nc=w\n");
}

TEST_F(Profile, ValuesCannotAddLines) {
  ASSERT_TRUE(WritePrivateProfileString("S", "Device", "card\n[Evil]\nk=v", path_));
  EXPECT_EQ(Text(), "[S]\nDevice=card [Evil] k=v\n");
  EXPECT_EQ(GetPrivateProfileString("Evil", "k", "none", path_), "none");
}

TEST_F(Profile, FailedWriteLeavesNoFileBehind) {
  const std::string missingDir = (dir_ / "no" / "such" / "x.ini").string();
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", missingDir));
  EXPECT_FALSE(fs::exists(missingDir));
  // A successful write leaves only the file, no temporary beside it.
  Put("[S]\nk=old\n");
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", path_));
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(Profile, WriteFollowsSymbolicLink) {
  const fs::path real = dir_ / "real.ini";
  std::ofstream(real) << "[S]\nk=1\n";
  const std::string link = (dir_ / "link.ini").string();
  fs::create_symlink(real, link);
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", link));
  // Renaming over the link itself would leave a regular file here and the old value in real.ini.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(GetPrivateProfileString("S", "k", "", real.string()), "2");
}

// One read per load: lookups and changes work on what was read, and a file
// that changes meanwhile is replaced by the loaded text and the changes.
TEST_F(Profile, ProfileFileReadsOnceAndWritesOnce) {
  Put("[A]\nx=1\n");
  ProfileFile f;
  ASSERT_EQ(f.Load(path_), ProfileStatus::kOk);
  // Changed behind the loaded object: x=2 is overwritten by the x=1 held in memory when Save runs.
  Put("[A]\nx=2\n");
  EXPECT_EQ(f.GetInt("a", "X", 0), 1);
  f.Set("A", "y", "3");
  f.Set("B", "z", "4");
  EXPECT_EQ(Text(), "[A]\nx=2\n");  // nothing written before Save
  ASSERT_TRUE(f.Save());
  EXPECT_EQ(Text(), "[A]\nx=1\ny=3\n\n[B]\nz=4\n");
}

TEST_F(Profile, ReadsOnlyBoundedRegularFiles) {
  EXPECT_EQ(ProfileFile().Load((dir_ / "none.ini").string()), ProfileStatus::kMissing);
  EXPECT_EQ(ProfileFile().Load(dir_.string()), ProfileStatus::kUnreadable);
  // The limit is inclusive: exactly kMaxProfileBytes loads, one byte more does not.
  Put(std::string(kMaxProfileBytes, ';'));
  EXPECT_EQ(ProfileFile().Load(path_), ProfileStatus::kOk);
  Put(std::string(kMaxProfileBytes + 1, ';'));
  ProfileFile f;
  EXPECT_EQ(f.Load(path_), ProfileStatus::kTooLarge);
  f.Set("S", "k", "v");
  EXPECT_FALSE(f.Save());
  EXPECT_EQ(fs::file_size(path_), kMaxProfileBytes + 1);
}

}  // namespace
}  // namespace kv::profile
