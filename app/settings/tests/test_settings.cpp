#include "app/settings/Settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/testing/Files.h"

namespace kv::settings {
namespace {

namespace fs = std::filesystem;

// A 1280 x 960 screen; window sizes chosen so that one centring lands on an
// exact half (4567.5 -> 4568, halves to even) and one on a plain half below.
constexpr Geometry kGeometry{19200, 14400, 10065, 4035, 9000, 6001};

class SettingsFile : public ::testing::Test {
 protected:
  void Put(const std::string& text) {
    fs::create_directories(dir_);
    kvtest::Spit(path_, text);
  }
  std::string Text() const { return kvtest::Slurp(path_); }
  kvtest::TempFolder folder_;
  fs::path dir_ = fs::path(folder_.path()) / "settings";  // made by Load, not here
  std::string path_ = (dir_ / "kelva25.ini").string();
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndWritesThemBack) {
  const Settings s = Load(path_, kGeometry);
  EXPECT_TRUE(s.LogMode);
  EXPECT_FALSE(s.SavePositions);
  EXPECT_TRUE(s.ShowTip1);  // stored off, shown this run all the same
  EXPECT_TRUE(s.ShowTip2);
  EXPECT_EQ(s.MainLeft, 4568);   // (19200 - 10065) / 2 = 4567.5
  EXPECT_EQ(s.MainTop, 5182);    // (14400 - 4035) / 2 = 5182.5
  EXPECT_EQ(s.MonitorLeft, 5100);
  EXPECT_EQ(s.MonitorTop, 4200);  // 4199.5
  EXPECT_EQ(s.Latency, 150);
  EXPECT_EQ(s.DeviceName, "");
  EXPECT_EQ(s.GraphColor, 255);
  EXPECT_EQ(Text(),
            "[Monitor mode]\nLog. mode=True\n\n"
            "[Save windows position]\nSave=False\n\n"
            "[Show tips]\nShow Tip1=False\nShow Tip2=False\n\n"
            "[Equalizer window position]\nTop= 5182\nLeft= 4568\n\n"
            "[Monitor window position]\nTop= 4200\nLeft= 5100\n");
  // The second start finds everything and writes nothing.
  const Settings again = Load(path_, kGeometry);
  EXPECT_FALSE(again.ShowTip1);
  EXPECT_EQ(again.MainLeft, 4568);
}

TEST_F(SettingsFile, OnlyExactTrueIsOn) {
  Put("[monitor MODE]\nlog. mode = true\n[Save windows position]\nSave=TRUE\n"
      "[Show tips]\nShow Tip1=True\nShow Tip2=yes\n");
  const Settings s = Load(path_, kGeometry);
  EXPECT_FALSE(s.LogMode);
  EXPECT_FALSE(s.SavePositions);
  EXPECT_TRUE(s.ShowTip1);
  EXPECT_FALSE(s.ShowTip2);
  EXPECT_NE(Text().find("log. mode = true\n"), std::string::npos);  // not rewritten
}

TEST_F(SettingsFile, ZeroOrUnfitPositionIsCentredAndStored) {
  const struct { const char* top; const char* left; bool centred; } cases[] = {
      {" 500", " 0", true}, {" 0", " 700", true}, {" 500", " 99999", true},
      {" 500", "-300", false}, {" 500", " 700", false}};
  for (const auto& c : cases) {
    Put(std::string("[Equalizer window position]\nTop=") + c.top + "\nLeft=" + c.left + "\n");
    const Settings s = Load(path_, kGeometry);
    if (c.centred) {
      EXPECT_EQ(s.MainTop, 5182) << c.top << c.left;
      EXPECT_EQ(s.MainLeft, 4568) << c.top << c.left;
      EXPECT_NE(Text().find("Top= 5182\nLeft= 4568\n"), std::string::npos);
    } else {
      EXPECT_EQ(s.MainTop, 500);
      EXPECT_EQ(s.MainLeft, c.left[0] == '-' ? -300 : 700);
    }
  }
}

TEST_F(SettingsFile, SaveWritesEveryKeyInItsForm) {
  Settings s;
  s.LogMode = false;
  s.SavePositions = true;
  s.ShowTip1 = false;
  s.ShowTip2 = true;
  s.MainTop = 120;
  s.MainLeft = -45;
  s.MonitorTop = 0;
  s.MonitorLeft = 3000;
  s.Latency = 300;
  s.DeviceName = "HDA Intel PCH: ALC3246 Analog";
  s.GraphColor = 65280;
  s.WindowSize = 150;
  s.MatchLoudness = true;
  s.SpectrumSource = 2;
  s.SpectrumMonoSum = true;
  s.SpectrumPeakHold = false;
  ASSERT_TRUE(Save(path_, s));
  EXPECT_EQ(Text(),
            "[Save windows position]\nSave=True\n\n"
            "[Monitor window position]\nTop= 0\nLeft= 3000\n\n"
            "[Equalizer window position]\nTop= 120\nLeft=-45\n\n"
            "[Monitor mode]\nLog. mode=False\n\n"
            "[Wave Out]\nLatency Time= 300\nDevice=HDA Intel PCH: ALC3246 Analog\nMatch loudness=True\n\n"
            "[Graph color]\nColor= 65280\n\n"
            "[Show tips]\nShow Tip1=False\nShow Tip2=True\n\n"
            "[Window size]\nPercent= 150\n\n"
            "[Spectrum]\nSource=Before\nChannels=Mono sum\nPeak hold=False\n");
  const Settings back = Load(path_, kGeometry);
  EXPECT_FALSE(back.LogMode);
  EXPECT_EQ(back.MainLeft, -45);
  EXPECT_EQ(back.MonitorTop, 4200);  // a stored 0 is centred at the next start
  EXPECT_EQ(back.Latency, 300);
  EXPECT_EQ(back.DeviceName, s.DeviceName);
  EXPECT_EQ(back.GraphColor, 65280);
  EXPECT_EQ(back.WindowSize, 150);
  EXPECT_EQ(back.SpectrumSource, 2);
  EXPECT_TRUE(back.SpectrumMonoSum);
  EXPECT_FALSE(back.SpectrumPeakHold);
  EXPECT_TRUE(back.MatchLoudness);
}

TEST_F(SettingsFile, MatchLoudnessIsOffUnlessStoredOn) {
  for (const char* stored : {static_cast<const char*>(nullptr), "False", "True", "yes"}) {
    SCOPED_TRACE(stored ? stored : "(missing)");
    Put(stored ? std::string("[Wave Out]\nMatch loudness=") + stored + "\n" : std::string("[Wave Out]\n"));
    const Settings s = Load(path_, kGeometry);
    EXPECT_EQ(s.MatchLoudness, stored != nullptr && std::string(stored) == "True");
    if (!stored) {
      EXPECT_EQ(Text().find("Match loudness"), std::string::npos);  // a missing key stays missing
    }
  }
}

TEST_F(SettingsFile, WindowSizeReadsOnlyItsThreeValues) {
  const struct {
    const char* stored;  // nullptr: no key
    int16_t read;
  } cases[] = {{nullptr, 100}, {" 100", 100}, {" 150", 150}, {"200", 200}, {" 125", 100},
               {" 300", 100}, {"-150", 100}, {"0", 100},   {"big", 100}, {" 150%", 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    Put(c.stored ? std::string("[Window size]\nPercent=") + c.stored + "\n" : std::string());
    const Settings s = Load(path_, kGeometry);
    EXPECT_EQ(s.WindowSize, c.read);
    EXPECT_EQ(s.WindowSizeStored, c.stored != nullptr);  // a stored value, even a bad one, is the user's
    if (!c.stored) {
      EXPECT_EQ(Text().find("Window size"), std::string::npos);  // a missing key stays missing
    }
  }
}

TEST_F(SettingsFile, SpectrumKeysReadTheirWordsAndStayMissingWhenMissing) {
  const struct {
    const char* stored;  // the [Spectrum] section's lines; nullptr: none
    int16_t source;
    bool monoSum, peakHold;
  } cases[] = {{nullptr, 1, false, true},
               {"Source=Off\nChannels=Mono sum\nPeak hold=False\n", 0, true, false},
               {"Source=Before\nChannels=Louder\nPeak hold=True\n", 2, false, true},
               {"Source=off\nChannels=mono\nPeak hold=no\n", 1, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    Put(c.stored ? std::string("[Spectrum]\n") + c.stored : std::string());
    const Settings s = Load(path_, kGeometry);
    EXPECT_EQ(s.SpectrumSource, c.source);
    EXPECT_EQ(s.SpectrumMonoSum, c.monoSum);
    EXPECT_EQ(s.SpectrumPeakHold, c.peakHold);
    if (!c.stored) {
      EXPECT_EQ(Text().find("Spectrum"), std::string::npos);
    }
  }
}

// The folders the file dialogs were last used in: a section of their own,
// read at load (nothing written back when missing), written at exit only
// once a dialog was used, read back exactly (any bytes of a path, non-ASCII
// too), and left alone when a run used none.
TEST_F(SettingsFile, TheFileDialogsFoldersGoAndComeBack) {
  Settings s = Load(path_, kGeometry);
  EXPECT_EQ(s.OpenFolder, "");
  EXPECT_EQ(s.SaveAsFolder, "");
  EXPECT_EQ(s.BankFolder, "");
  ASSERT_TRUE(Save(path_, s));
  EXPECT_EQ(Text().find("[File dialogs]"), std::string::npos);
  s.OpenFolder = "/home/ann/Musik/Proben 2026";
  s.SaveAsFolder = "/home/ann/\xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(Save(path_, s));
  EXPECT_NE(Text().find("[File dialogs]\nOpen=/home/ann/Musik/Proben 2026\nSave As=/home/ann/\xC3\xA9t\xC3\xA9\n"),
            std::string::npos)
      << Text();
  EXPECT_EQ(Text().find("Bank="), std::string::npos);
  Settings again = Load(path_, kGeometry);
  EXPECT_EQ(again.OpenFolder, s.OpenFolder);
  EXPECT_EQ(again.SaveAsFolder, s.SaveAsFolder);
  EXPECT_EQ(again.BankFolder, "");
  // A run that used no dialog keeps the folders stored.
  ASSERT_TRUE(Save(path_, again));
  EXPECT_EQ(Load(path_, kGeometry).OpenFolder, s.OpenFolder);
  // A long path is kept whole.
  again.BankFolder = "/" + std::string(3000, 'b');
  ASSERT_TRUE(Save(path_, again));
  EXPECT_EQ(Load(path_, kGeometry).BankFolder, again.BankFolder);
}

TEST_F(SettingsFile, SwitchOffKeepsTheStoredPositions) {
  Put("[Equalizer window position]\nTop= 111\nLeft= 222\n");
  Settings s = Load(path_, kGeometry);
  s.MainTop = 999;  // the window was moved in this run
  s.MainLeft = 888;
  s.DeviceName = "Device 0";  // the main window replaced a device that is gone
  ASSERT_TRUE(Save(path_, s));
  const Settings back = Load(path_, kGeometry);
  EXPECT_EQ(back.MainTop, 111);
  EXPECT_EQ(back.MainLeft, 222);
  EXPECT_EQ(back.DeviceName, "Device 0");
}

TEST_F(SettingsFile, LongDeviceNameIsCutAndBadLatencyFallsBack) {
  Put("[Wave Out]\nDevice=" + std::string(300, 'd') + "\nLatency Time= 70000\n");
  const Settings s = Load(path_, kGeometry);
  EXPECT_EQ(s.DeviceName, std::string(254, 'd'));
  EXPECT_EQ(s.Latency, 150);
}

// A hand-edited latency outside 15 to 500 ms is brought to the nearer end, as
// the preferences would have it; inside, it is used as it is.
TEST_F(SettingsFile, LatencyIsBroughtIntoItsRange) {
  const struct {
    const char* stored;
    int16_t read;
  } cases[] = {{" 0", 15},   {" 14", 15},  {" 15", 15},   {"-20", 15},    {" 500", 500},
               {" 501", 500}, {" 32767", 500}, {" 70", 70}, {"abc", 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Put(std::string("[Wave Out]\nLatency Time=") + c.stored + "\n");
    EXPECT_EQ(Load(path_, kGeometry).Latency, c.read);
  }
}

TEST_F(SettingsFile, FailedWritesAreReported) {
  Put("");
  const std::string blocked = (dir_ / "kelva25.ini" / "kelva25.ini").string();  // parent is a file
  EXPECT_FALSE(Save(blocked, Settings{}));
  const Settings s = Load(blocked, kGeometry);  // unreadable reads as defaults
  EXPECT_TRUE(s.LogMode);
  EXPECT_EQ(s.Latency, 150);
}

struct FileState {
  bool exists;
  mode_t type;
  ino_t inode;
  off_t size;
  std::string head;  // the first bytes of a regular file
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {false, 0, 0, 0, {}};
  std::string head;
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(p, std::ios::binary);
    head.resize(64);
    in.read(head.data(), 64);
    head.resize(static_cast<size_t>(in.gcount()));
  }
  return {true, st.st_mode & S_IFMT, st.st_ino, st.st_size, head};
}

// Files that must be neither hung on, nor read whole, nor written: each reads
// as defaults (or as what it holds, when it is readable), and Load and Save
// leave it exactly as it was. A FIFO with a reader open shows any write.
TEST_F(SettingsFile, UnusableFilesAreNeverWritten) {
  fs::create_directories(dir_);
  const std::string fifo = (dir_ / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int watch = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(watch, 0);
  const std::string linkToFifo = (dir_ / "link.ini").string();
  fs::create_symlink(fifo, linkToFifo);
  // The case that read 2 GB and died of bad_alloc; reading /dev/zero is harmless.
  const std::string linkToZero = (dir_ / "zero.ini").string();
  fs::create_symlink("/dev/zero", linkToZero);
  const std::string folder = (dir_ / "folder.ini").string();
  fs::create_directories(folder);
  const std::string large = (dir_ / "large.ini").string();
  std::ofstream(large, std::ios::binary) << "[Wave Out]\nLatency Time= 70\n";
  fs::resize_file(large, 2 * 1024 * 1024);
  const std::string readOnly = (dir_ / "ro.ini").string();
  std::ofstream(readOnly, std::ios::binary) << "[Wave Out]\nLatency Time= 70\n";
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string noAccess = (dir_ / "noaccess.ini").string();
  std::ofstream(noAccess, std::ios::binary) << "[Wave Out]\nLatency Time= 70\n";
  fs::permissions(noAccess, fs::perms::none);
  const bool root = ::geteuid() == 0;  // root reads and writes a file without permissions

  const struct {
    std::string path;
    int16_t latency;  // what Load reads
    bool warns;
  } cases[] = {{fifo, 150, false},     {linkToFifo, 150, false}, {linkToZero, 150, false},
               {folder, 150, false},
               {large, 150, true},     {readOnly, 70, false},   {noAccess, int16_t(root ? 70 : 150), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path == noAccess && root) continue;
    const FileState before = StateOf(c.path);
    ::testing::internal::CaptureStderr();
    const Settings s = Load(c.path, kGeometry);
    EXPECT_FALSE(Save(c.path, s));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.Latency, c.latency);
    EXPECT_TRUE(s.LogMode);
    EXPECT_EQ(StateOf(c.path), before);
    if (c.warns) {
      EXPECT_EQ(err, "kelva25: " + c.path + " is larger than 1048576 bytes: it is not read "
                     "(defaults are used) and not written\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  char byte;
  EXPECT_EQ(::read(watch, &byte, 1), 0);  // nothing ever reached the FIFO
  ::close(watch);
  EXPECT_TRUE(fs::is_fifo(fifo));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"fifo.ini", "link.ini", "zero.ini", "folder.ini",
                                          "large.ini", "ro.ini", "noaccess.ini"}));
}

// A link to a regular settings file is read and written through.
TEST_F(SettingsFile, LinkToARegularFileIsUsed) {
  Put("[Wave Out]\nLatency Time= 70\n");
  const std::string link = (dir_ / "link.ini").string();
  fs::create_symlink(path_, link);
  Settings s = Load(link, kGeometry);
  EXPECT_EQ(s.Latency, 70);
  s.Latency = 90;
  EXPECT_TRUE(Save(link, s));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(Text().find("Latency Time= 90\n"), std::string::npos) << Text();
}

TEST(SettingsPathTest, FollowsXdgConfigHomeElseHome) {
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(SettingsPath(), "/tmp/xdg/kelva25.ini");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(SettingsPath(), "/home/someone/.config/kelva25.ini");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsPath(), "/home/someone/.config/kelva25.ini");
  if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace kv::settings
