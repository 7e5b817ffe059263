// ProcessFile into a caller's descriptor: the bytes go out in order (a pipe
// takes them), equal to a run into a path; a reader that leaves gives the
// system's reason; a reused regular file ends where its RIFF size says. The
// offline run's output crosses ProcessFile's relay thread, hence "threads".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

using kv::files::ProcessStatus;

// Sends one prepared request to different kinds of target and checks what arrives. SetUp writes a
// stereo noise file with sox, reads its header and sets one band and an engineer name; each test
// copies req_, so its changes stay its own. A test sets targetFd to a descriptor it opened, and
// closes that descriptor itself after ProcessFile returns.
class ProcessIntoDescriptor : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd = "sox -n -b 16 -r 44100 -c 2 '" + (dir_ / "in.wav") +
                            "' synth 1.5 pinknoise vol 0.4";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    req_.source = dir_ / "in.wav";
    ASSERT_EQ(kv::files::ReadWaveHeader(req_.source, req_.info).status,
              kv::files::HeaderStatus::kOk);
    req_.bands.gains[0] = -6;
    CalcoloCoefMd(1, 1000, 44100, -6, 300, &req_.bands.b0[0], &req_.bands.b1[0],
                  &req_.bands.b2[0], &req_.bands.a1[0], &req_.bands.a2[0]);
    req_.engineer = "Pipe";
  }
  kvtest::TempFolder dir_;
  kv::files::ProcessRequest req_;
};

TEST_F(ProcessIntoDescriptor, APipeGetsWhatAPathGets) {
  auto byPath = req_;
  byPath.target = dir_ / "path.wav";
  ASSERT_EQ(kv::files::ProcessFile(byPath).status, ProcessStatus::kOk);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string got;
  // The output is about 264 KB, more than a pipe usually holds, so without a reader running
  // alongside ProcessFile would block on a full pipe.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  auto byFd = req_;
  byFd.target = "pipe";
  byFd.targetFd = p[1];
  const auto res = kv::files::ProcessFile(byFd);
  ::close(p[1]);
  // The write end has to be closed before this join, as read returns 0 and ends the loop only once
  // no writer is left.
  reader.join();
  ::close(p[0]);
  ASSERT_EQ(res.status, ProcessStatus::kOk);
  // The runs may fall on different days, so the date is left out. Comparing inside EXPECT_TRUE
  // keeps a mismatch from printing both files.
  EXPECT_TRUE(kvtest::WithoutWavDate(got) == kvtest::WithoutWavDate(kvtest::Slurp(dir_ / "path.wav")));
}

TEST_F(ProcessIntoDescriptor, AReaderThatLeavesGivesItsReason) {
  // By default SIGPIPE would end the test process; ignored, it lets the write fail with EPIPE. The
  // old action is put back afterwards.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  auto byFd = req_;
  byFd.targetFd = p[1];
  const auto res = kv::files::ProcessFile(byFd);
  ::close(p[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(res.status, ProcessStatus::kTargetError);
  EXPECT_EQ(res.targetErrno, EPIPE);
}

TEST_F(ProcessIntoDescriptor, AReusedFileIsCutToItsLength) {
  const std::string path = dir_ / "reused.wav";
  // 1048576 bytes is longer than the output of 264730, and the open below does not truncate, so an
  // uncut tail would show in the size.
  kvtest::Spit(path, std::string(1 << 20, 'x'));
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  auto byFd = req_;
  byFd.targetFd = fd;
  ASSERT_EQ(kv::files::ProcessFile(byFd).status, ProcessStatus::kOk);
  ::close(fd);
  // "Pipe" takes 6 bytes: four letters, a zero byte and one more to make the length even.
  EXPECT_EQ(kvtest::Slurp(path).size(), 124 + static_cast<size_t>(req_.info.DataBytes) + 6);
  kv::files::SoundFileInfo back;
  EXPECT_EQ(kv::files::ReadWaveHeader(path, back).status, kv::files::HeaderStatus::kOk);
  EXPECT_EQ(back.DataBytes, req_.info.DataBytes);
}

}  // namespace
