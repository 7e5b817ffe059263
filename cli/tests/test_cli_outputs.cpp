// kelva25-process and the kinds of OUTPUT people give it: a private FIFO
// with a reader, a pseudo-terminal, links, folders, read-only files; the file
// size limit; an input that shrinks while it is processed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/files/WaveFile.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

using kvtest::Entries;
using kvtest::Slurp;
using kvtest::Spit;

using kvtest::Lstat;

// Runs the built program as a child process against one kind of OUTPUT per test, then compares
// exit code, stderr, the bytes that arrived and the names left in the folder. SetUp makes the
// input and reads its header, which the size and truncation arithmetic later relies on. Reference
// supplies the expected bytes from a run to a plain file, so the tests check how OUTPUT is
// delivered and not the filtering itself. Each test gets its own folder, so nothing carries over
// between them.
class CliOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    in_ = dir_ / "in.wav";
    const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + in_ + "' synth 1 pinknoise vol 0.3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(kv::files::ReadWaveHeader(in_, info_).status, kv::files::HeaderStatus::kOk);
  }
  // Runs the CLI with the bands below; stderr into *err.
  int Cli(const std::string& output, std::string* err = nullptr,
          const std::vector<std::string>& extra = {},
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // Kept beside the folder, not in it, so the exact listings by Entries don't see it.
    const std::string errPath = dir_.path() + ".stderr";
    std::vector<std::string> argv = {KV_CLI_PATH, "--peak", "1000,300,-6", "--low-shelf", "120,3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {in_, output});
    const int code = kvtest::WaitExit(kvtest::StartProgram(argv, env, errPath));
    if (err != nullptr) *err = Slurp(errPath);
    ::unlink(errPath.c_str());
    return code;
  }
  // Made on the first call in a test and read back after that. It leaves ref.wav in the folder, so
  // a listing taken afterwards has to include it. The date is dropped because two runs may fall in
  // different seconds.
  std::string Reference() {
    const std::string ref = dir_ / "ref.wav";
    if (::access(ref.c_str(), F_OK) != 0) {
      EXPECT_EQ(Cli(ref), 0);
    }
    return kvtest::WithoutWavDate(Slurp(ref));
  }
  // One second of 16-bit stereo at 44100 Hz is 44100 x 4 = 176400 data bytes, giving 124 + 176400
  // + 2 = 176526. It has to match the output exactly, as the terminal reader below stops by this
  // count.
  size_t OutputSize() const { return 124 + static_cast<size_t>(info_.DataBytes) + 2; }

  kvtest::TempFolder dir_;
  std::string in_;
  kv::files::SoundFileInfo info_;
};

TEST_F(CliOutputs, FifoIsWrittenThroughToItsReader) {
  const std::string ref = Reference();
  const std::string fifo = dir_ / "pipe", copy = dir_ / "copy";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Started before the program, because opening a FIFO for writing blocks until a reader has it
  // open. The shell takes fifo as $0 and copy as $1.
  const pid_t reader =
      kvtest::StartProgram({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", fifo, copy}, {}, "");
  std::string err;
  EXPECT_EQ(Cli(fifo, &err), 0) << err;
  // cat ends when the writer closes the FIFO, so the copy is complete only after this wait.
  EXPECT_EQ(kvtest::WaitExit(reader), 0);
  EXPECT_TRUE(kvtest::WithoutWavDate(Slurp(copy)) == ref);
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"in.wav", "ref.wav", "pipe", "copy"}));
}

// A reader that leaves early is a write error with its reason, not a death by SIGPIPE.
TEST_F(CliOutputs, FifoReaderThatLeavesIsAWriteError) {
  const std::string fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The output is far larger than a pipe's usual 64 KiB buffer, so writes are still to come when
  // head has left, and they fail with EPIPE.
  const pid_t reader = kvtest::StartProgram({"/usr/bin/head", "-c", "100", fifo}, {}, "");
  std::string err;
  EXPECT_EQ(Cli(fifo, &err), 3);
  EXPECT_EQ(err, "kelva25-process: " + fifo + ": cannot be written: " + std::strerror(EPIPE) + "\n");
  EXPECT_EQ(kvtest::WaitExit(reader), 0);
}

TEST_F(CliOutputs, CharacterDeviceIsWrittenThrough) {
  const std::string ref = Reference();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // holds the raw settings
  ASSERT_GE(keep, 0);
  termios t{};
  // Raw mode turns off output processing, which would otherwise send each 0x0A byte in the samples
  // as 0x0D 0x0A.
  ASSERT_EQ(::tcgetattr(keep, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(keep, TCSANOW, &t), 0);
  const std::string copy = dir_ / "copy";
  const size_t want = OutputSize();
  // The terminal's buffer is small: a reader drains it while the run writes.
  const pid_t reader = ::fork();
  if (reader == 0) {
    std::string got;
    char buf[4096];
    // With keep still open the master reports no end of file, so the count ends the loop; a size
    // set too high would leave the reader waiting.
    while (got.size() < want) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    Spit(copy, got);
    ::_exit(0);
  }
  std::string err;
  EXPECT_EQ(Cli(slave, &err), 0) << err;
  EXPECT_EQ(kvtest::WaitExit(reader), 0);
  EXPECT_TRUE(kvtest::WithoutWavDate(Slurp(copy)) == ref);
  ::close(keep);
  ::close(master);
}

TEST_F(CliOutputs, LinkIsFollowedAndTheModeKept) {
  const std::string ref = Reference();
  kvtest::TempFolder other;
  const std::string target = other / "target.wav";
  Spit(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_EQ(::symlink(target.c_str(), (dir_ / "link.wav").c_str()), 0);
  std::string err;
  EXPECT_EQ(Cli(dir_ / "link.wav", &err), 0) << err;
  EXPECT_TRUE(S_ISLNK(Lstat(dir_ / "link.wav").st_mode));
  EXPECT_TRUE(kvtest::WithoutWavDate(Slurp(target)) == ref);
  // The mask drops the file type bits. 0640 differs from the usual 0644 of a new file, so a
  // replacement that lost the mode would show.
  EXPECT_EQ(Lstat(target).st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(other.path()), std::set<std::string>{"target.wav"});
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"in.wav", "ref.wav", "link.wav"}));
}

TEST_F(CliOutputs, FoldersAndReadOnlyFilesAreRefused) {
  ::mkdir((dir_ / "folder").c_str(), 0755);
  Spit(dir_ / "ro.wav", "kept");
  ::chmod((dir_ / "ro.wav").c_str(), 0444);
  const struct {
    std::string output, message;
  } cases[] = {{dir_ / "folder", dir_ / "folder" + ": is a folder, not a file"},
               {dir_ / "ro.wav", dir_ / "ro.wav" + ": cannot be written: the file is read-only"}};
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(Cli(c.output, &err), 3);
    EXPECT_EQ(err, "kelva25-process: " + c.message + "\n");
  }
  EXPECT_EQ(Slurp(dir_ / "ro.wav"), "kept");
  EXPECT_EQ(Entries(dir_ / "folder"), std::set<std::string>{});
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"in.wav", "folder", "ro.wav"}));
}

// ulimit -f: exit 3 with the system's reason naming OUTPUT, no SIGXFSZ death,
// the old OUTPUT kept and nothing left beside it (named temporary too).
TEST_F(CliOutputs, FileSizeLimitIsAWriteError) {
  for (const char* named : {"0", "1"}) {
    SCOPED_TRACE(named);
    const std::string out = dir_ / "out.wav";
    Spit(out, "old");
    const std::string errPath = dir_.path() + ".stderr";
    // exec puts the program in the shell's place, so it inherits the limit and the exit status
    // waited for is its own.
    const pid_t pid = kvtest::StartProgram(
        {"/bin/sh", "-c", "ulimit -f 16; exec \"$0\" \"$@\"", KV_CLI_PATH, "--peak", "1000,300,-6",
         in_, out},
        {{"KELVARA_TEST_NAMED_TEMPORARY", named}}, errPath);
    EXPECT_EQ(kvtest::WaitExit(pid), 3);
    EXPECT_EQ(Slurp(errPath),
              "kelva25-process: " + out + ": cannot be written: " + std::strerror(EFBIG) + "\n");
    ::unlink(errPath.c_str());
    EXPECT_EQ(Slurp(out), "old");
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"in.wav", "out.wav"}));
  }
}

// The input loses its end after the checks (the run is stopped at the moment
// OUTPUT is open): a read failure, exit 2, the input named, no output.
TEST_F(CliOutputs, InputThatShrinksIsAReadFailure) {
  for (bool normalize : {false, true}) {
    SCOPED_TRACE(normalize ? "normalising" : "plain");
    const std::string out = dir_ / "out.wav";
    Spit(out, "old");
    const std::string errPath = dir_.path() + ".stderr";
    std::vector<std::string> argv = {KV_CLI_PATH, "--peak", "1000,300,-6"};
    if (normalize) argv.insert(argv.end(), {"--normalize", "0"});
    argv.insert(argv.end(), {in_, out});
    const pid_t pid = kvtest::StartProgram(argv, {{"KELVARA_TEST_PAUSE_STEP", "open"}}, errPath);
    // Cutting the file before this stop could let the program accept it as a short input with a
    // warning and exit 0.
    ASSERT_TRUE(kvtest::WaitStopped(pid));
    const std::string whole = Slurp(in_);
    // Leaves 70000 of the 176400 data bytes, 17500 whole frames, so the header claims more than
    // the file holds.
    ASSERT_EQ(::truncate(in_.c_str(), info_.DataOffset + 70000), 0);
    ::kill(pid, SIGCONT);
    EXPECT_EQ(kvtest::WaitExit(pid), 2);
    const std::string err = Slurp(errPath);
    ::unlink(errPath.c_str());
    EXPECT_EQ(err.rfind("kelva25-process: " + in_ + ": a read failed", 0), 0u) << err;
    EXPECT_TRUE(Slurp(out) == "old");
    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"in.wav", "out.wav"}));
    // SetUp doesn't run between rounds, so the second one needs the full input put back.
    Spit(in_, whole);
  }
}

}  // namespace
