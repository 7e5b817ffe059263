// The test-support library itself: the WAV builder's files as sox reads them
// (an independent reader), its fields set apart from the truth where a test
// asks for a broken file, and temporary folders that are private, apart from
// each other, and removed whole without reaching through links.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/CommandOutput.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

using kvtest::Chunk;
using kvtest::Fmt;
using kvtest::FmtPayload;
using kvtest::Le16;
using kvtest::Le32;
using kvtest::Riff;

TEST(WavBuilder, CanonicalFilesAreWhatSoxReads) {
  const kvtest::TempFolder dir;
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321, 7};
  struct Case {
    const char* name;
    Fmt fmt;
    std::string soxInfo;  // channels, rate, bits as `sox --i` gives them
  };
  const Case cases[] = {
      {"stereo 44100", Fmt{}, "2 44100 16"},
      {"mono 22050", Fmt{.channels = 1, .rate = 22050}, "1 22050 16"},
      {"extensible PCM", Fmt{.extensible = true}, "2 44100 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir / "a.wav";
    kvtest::Spit(p, kvtest::Wav(c.fmt, samples));
    const std::string q = kvtest::ShellQuote(p);
    EXPECT_EQ(kvtest::CommandOutput("echo $(sox --i -c " + q + ") $(sox --i -r " + q + ") $(sox --i -b " + q +
                                    ")"),
              c.soxInfo + "\n");
    const std::string raw = kvtest::CommandOutput("sox -q " + q + " -t raw -e signed -b 16 -L -");
    EXPECT_TRUE(raw == kvtest::Pcm(samples));
  }
}

// Byte for byte, against a header written out here field by field.
TEST(WavBuilder, FieldsAsGivenEvenWhereTheyLie) {
  EXPECT_EQ(FmtPayload({}), Le16(1) + Le16(2) + Le32(44100) + Le32(176400) + Le16(4) + Le16(16));
  const Fmt odd{.tag = 3, .channels = 1, .rate = 8000, .bits = 32, .blockAlign = 3, .byteRate = 5,
                .extensionSize = 2};
  EXPECT_EQ(FmtPayload(odd), Le16(3) + Le16(1) + Le32(8000) + Le32(5) + Le16(3) + Le16(32) + Le16(2) +
                                 std::string(2, '\0'));
  Fmt ext{.tag = 1, .channels = 1, .extensible = true, .subformat = 3, .validBits = 12};
  const std::string guidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  EXPECT_EQ(FmtPayload(ext), Le16(0xFFFE) + Le16(1) + Le32(44100) + Le32(88200) + Le16(2) + Le16(16) +
                                 Le16(22) + Le16(12) + Le32(4) + Le16(3) + guidTail);
  ext.channelMask = 0;
  ext.extensionSize = 0;
  ext.size = 20;
  EXPECT_EQ(FmtPayload(ext), Le16(0xFFFE) + Le16(1) + Le32(44100) + Le32(88200) + Le16(2) + Le16(16) +
                                 Le16(0) + Le16(12));
  // Chunks: true size and pad byte, a stated size of its own, no pad.
  EXPECT_EQ(Chunk("junk", "abc"), "junk" + Le32(3) + "abc" + std::string(1, '\0'));
  EXPECT_EQ(Chunk("data", "abc", 1000, false), "data" + Le32(1000) + "abc");
  EXPECT_EQ(Chunk("data", ""), "data" + Le32(0));
  EXPECT_EQ(Riff("xy"), "RIFF" + Le32(6) + "WAVExy");
  EXPECT_EQ(Riff("xy", "AVI ", 0), "RIFF" + Le32(0) + "AVI xy");
  EXPECT_EQ(kvtest::Pcm({1, -2}), std::string("\x01\x00\xFE\xFF", 4));
  EXPECT_EQ(kvtest::GetLe32(Le32(0x89ABCDEF), 0), 0x89ABCDEFu);
  EXPECT_EQ(kvtest::GetLe16(Le16(0xFEDC), 0), 0xFEDCu);
}

// sox agrees on the length of a long noise file and finds noise in it.
TEST(WavBuilder, NoiseFileIsAWholeCanonicalFile) {
  const kvtest::TempFolder dir;
  const std::string p = dir / "noise.wav";
  kvtest::WriteNoiseWav(p, 16000, 1, 3);
  EXPECT_EQ(kvtest::Lstat(p).st_size, 44 + 16000 * 2 * 3);
  EXPECT_EQ(kvtest::CommandOutput("sox --i -s " + kvtest::ShellQuote(p)), "48000\n");
}

TEST(TempFolder, PrivateNamedForTheProgramAndApartFromAnother) {
  const kvtest::TempFolder a, b;
  ASSERT_FALSE(a.path().empty());
  EXPECT_NE(a.path(), b.path());
  const struct stat st = kvtest::Lstat(a.path());
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const size_t slash = a.path().rfind('/');
  EXPECT_EQ(a.path().substr(slash + 1, 17), "kv-testing_tests.");
  EXPECT_EQ(a / "x", a.path() + "/x");
}

TEST(TempFolder, UnderAGivenBase) {
  const kvtest::TempFolder outer;
  std::string inner;
  {
    const kvtest::TempFolder t(outer.path());
    inner = t.path();
    EXPECT_EQ(inner.rfind(outer.path() + "/kv-testing_tests.", 0), 0u) << inner;
    EXPECT_TRUE(S_ISDIR(kvtest::Lstat(inner).st_mode));
  }
  EXPECT_EQ(kvtest::Lstat(inner).st_mode, 0u);
  EXPECT_THROW(kvtest::TempFolder(outer / "missing"), std::runtime_error);
}

TEST(TempFolder, RemovedWholeButNotThroughLinks) {
  const kvtest::TempFolder outside;
  const std::string kept = outside / "kept";
  kvtest::Spit(kept, "mine");
  ASSERT_EQ(::mkdir((outside / "keptdir").c_str(), 0755), 0);
  kvtest::Spit(outside / "keptdir/f", "mine too");
  std::string path;
  {
    const kvtest::TempFolder t;
    path = t.path();
    ASSERT_EQ(::mkdir((t / "locked").c_str(), 0755), 0);
    kvtest::Spit(t / "locked/f", "x");
    ASSERT_EQ(::mkdir((t / "locked/deeper").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((t / "locked/deeper").c_str(), 0), 0);
    ASSERT_EQ(::chmod((t / "locked").c_str(), 0500), 0);
    ASSERT_EQ(::symlink(kept.c_str(), (t / "file-link").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "keptdir").c_str(), (t / "dir-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  }
  EXPECT_EQ(kvtest::Lstat(path).st_mode, 0u);  // gone
  EXPECT_EQ(kvtest::Slurp(kept), "mine");
  EXPECT_EQ(kvtest::Slurp(outside / "keptdir/f"), "mine too");
}

// A forked child that exits normally runs the destructors of the objects of
// static lifetime it inherited; the program's folder is the parent's and stays.
TEST(TempFolder, ForkedChildThatExitsLeavesTheParentsFolder) {
  const std::string f = kvtest::ProgramFolder() / "f";
  kvtest::Spit(f, "x");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);
  EXPECT_EQ(kvtest::WaitExit(child), 0);
  EXPECT_EQ(kvtest::Slurp(f), "x");
}

TEST(TempFolder, ProgramFolderIsOneForTheProgram) {
  EXPECT_EQ(&kvtest::ProgramFolder(), &kvtest::ProgramFolder());
  EXPECT_TRUE(S_ISDIR(kvtest::Lstat(kvtest::ProgramFolder().path()).st_mode));
}

TEST(Files, EndedPidNamesNoLivingProcess) {
  const pid_t pid = kvtest::EndedPid();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Files, ShellQuoteKeepsAnyWordWhole) {
  for (const std::string& word : {std::string("plain"), std::string("it's"), std::string("a b\t$HOME `x` \"q\" \\"),
                                  std::string("''"), std::string("")}) {
    EXPECT_EQ(kvtest::CommandOutput("printf %s " + kvtest::ShellQuote(word)), word);
  }
}

}  // namespace
