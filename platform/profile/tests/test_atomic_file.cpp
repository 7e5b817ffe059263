// Whole-file replacement against real file kinds: regular files, links,
// private FIFOs and pseudo-terminals, folders and sockets; a process killed
// at each step; the file size limit; copies across file systems.
#include "platform/profile/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>
#include <string>

#include "platform/testing/Files.h"

namespace kv::profile {
namespace {

using kvtest::Entries;
using kvtest::Slurp;
using kvtest::Spit;

using kvtest::Lstat;

TEST(ReplacingFile, NewAndExistingRegularFiles) {
  kvtest::TempFolder dir;
  const std::string fresh = dir / "new.bin";
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(ReplaceFile(fresh, "one"));
  EXPECT_EQ(Slurp(fresh), "one");
  EXPECT_EQ(Lstat(fresh).st_mode & 07777, 0644u);  // 0666 less the umask

  const std::string old = dir / "old.bin";
  Spit(old, "old contents");
  ::chmod(old.c_str(), 0640);
  const ino_t before = Lstat(old).st_ino;
  std::string error;
  ASSERT_TRUE(ReplaceFile(old, "new", &error)) << error;
  EXPECT_EQ(Slurp(old), "new");
  EXPECT_EQ(Lstat(old).st_mode & 07777, 0640u);  // the old file's bits, not the umask's
  EXPECT_NE(Lstat(old).st_ino, before);          // replaced, not rewritten in place
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"new.bin", "old.bin"}));
  ::umask(mask);
}

TEST(ReplacingFile, LinksAreFollowedAndStayLinks) {
  kvtest::TempFolder a, b;
  const std::string target = b / "target.bin";
  Spit(target, "old");
  ::chmod(target.c_str(), 0600);
  ASSERT_EQ(::symlink(target.c_str(), (a / "hop").c_str()), 0);
  ASSERT_EQ(::symlink("hop", (a / "link").c_str()), 0);  // relative, and a chain of two
  std::string error;
  ASSERT_TRUE(ReplaceFile(a / "link", "new", &error)) << error;
  EXPECT_TRUE(S_ISLNK(Lstat(a / "link").st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(a / "hop").st_mode));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);
  // The temporary lived beside the target: nothing new in either folder.
  EXPECT_EQ(Entries(a.path()), (std::set<std::string>{"hop", "link"}));
  EXPECT_EQ(Entries(b.path()), (std::set<std::string>{"target.bin"}));

  // A dangling link creates the file it names.
  ASSERT_EQ(::symlink((b / "later.bin").c_str(), (a / "dangling").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(a / "dangling", "made", &error)) << error;
  EXPECT_TRUE(S_ISLNK(Lstat(a / "dangling").st_mode));
  EXPECT_EQ(Slurp(b / "later.bin"), "made");
}

TEST(ReplacingFile, FifoIsWrittenThrough) {
  kvtest::TempFolder dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string copy = dir / "copy";
  // A reader in a process of its own, as a pipeline's next command would be.
  const pid_t reader = kvtest::StartProgram({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", fifo, copy},
                                            {}, "");
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ReplacingFile f;
  std::string error;
  ASSERT_TRUE(f.Open(fifo, &error)) << error;
  EXPECT_TRUE(f.streaming());
  ASSERT_TRUE(f.Write(bytes.data(), bytes.size(), &error)) << error;
  ASSERT_TRUE(f.Commit(&error)) << error;
  EXPECT_EQ(kvtest::WaitExit(reader), 0);
  EXPECT_EQ(Slurp(copy), bytes);
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"pipe", "copy"}));
}

TEST(ReplacingFile, CharacterDeviceIsWrittenThrough) {
  // A pseudo-terminal of our own: its slave side is a character device.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(keep, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(keep, &t), 0);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(keep, TCSANOW, &t), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFile(slave, std::string("raw\nbytes\0!", 11), &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(slave.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  char got[32];
  size_t n = 0;
  while (n < 11) {
    const ssize_t r = ::read(master, got + n, sizeof got - n);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  EXPECT_EQ(std::string(got, n), std::string("raw\nbytes\0!", 11));
  ::close(keep);
  ::close(master);
}

TEST(ReplacingFile, FoldersSocketsAndReadOnlyFilesAreRefused) {
  kvtest::TempFolder dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir / "sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Spit(dir / "ro", "kept");
  ::chmod((dir / "ro").c_str(), 0444);  // refused also for root, who could write it

  const struct {
    std::string path, says;
  } cases[] = {{dir / "folder", "is a folder"},
               {sockPath, "not a file, a FIFO or a character device"},
               {dir / "ro", "read-only"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReplaceFile(c.path, "x", &error)) << c.path;
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_EQ(Slurp(dir / "ro"), "kept");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"folder", "sock", "ro"}));
  ::close(sock);
}

TEST(ReplacingFile, AbortAndDestructionKeepTheOldFile) {
  kvtest::TempFolder dir;
  const std::string p = dir / "f";
  Spit(p, "old");
  {
    ReplacingFile f;
    ASSERT_TRUE(f.Open(p, nullptr));
    ASSERT_TRUE(f.Write("new", 3, nullptr));
  }
  ReplacingFile g;
  ASSERT_TRUE(g.Open(p, nullptr));
  ASSERT_TRUE(g.Write("new", 3, nullptr));
  g.Abort();
  g.Abort();
  EXPECT_FALSE(g.Commit(nullptr));
  EXPECT_EQ(Slurp(p), "old");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
}

// The same with the named temporary (a file system without O_TMPFILE): Abort
// and the destructor remove it.
TEST(ReplacingFile, AbortAndDestructionRemoveTheNamedTemporary) {
  for (const char* how : {"abort", "drop"}) {
    SCOPED_TRACE(how);
    kvtest::TempFolder dir;
    const std::string p = dir / "f";
    Spit(p, "old");
    EXPECT_EQ(kvtest::WaitExit(kvtest::StartProgram({KV_REPLACE_TOOL, p, "new", how},
                                                    {{"KELVARA_TEST_NAMED_TEMPORARY", "1"}}, "")),
              0);
    EXPECT_EQ(Slurp(p), "old");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
  }
}

TEST(ReplacingFile, WritersThroughTheDescriptorAndItsPath) {
  kvtest::TempFolder dir;
  const std::string p = dir / "f";
  ReplacingFile f;
  ASSERT_TRUE(f.Open(p, nullptr));
  ASSERT_EQ(::write(f.fd(), "head-", 5), 5);
  // A routine that takes a path and opens it for appending.
  const int other = ::open(f.FdPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::write(other, "body-", 5), 5);
  ::close(other);
  ASSERT_EQ(::lseek(f.fd(), 0, SEEK_END), 10);  // the other descriptor's appends moved the end
  ASSERT_TRUE(f.Write("tail", 4, nullptr));
  EXPECT_FALSE(::access(p.c_str(), F_OK) == 0);  // nothing under the name before the commit
  ASSERT_TRUE(f.Commit(nullptr));
  EXPECT_EQ(Slurp(p), "head-body-tail");
}

// A replacement killed at each step leaves the old file or the new one, never
// a part; an unnamed temporary leaves nothing behind before it has a name.
TEST(ReplacingFile, KilledAtEachStep) {
  const struct {
    const char* step;
    bool named;
    const char* content;
    size_t leftovers;
  } cases[] = {
      {"open", false, "old", 0},  {"sync", false, "old", 0}, {"link", false, "old", 1},
      {"rename", false, "new", 0}, {"open", true, "old", 1},  {"sync", true, "old", 1},
      {"rename", true, "new", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.named ? " named" : " unnamed"));
    kvtest::TempFolder dir;
    const std::string p = dir / "f";
    Spit(p, "old");
    const pid_t pid = kvtest::StartProgram(
        {KV_REPLACE_TOOL, p, "new"},
        {{"KELVARA_TEST_PAUSE_STEP", c.step}, {"KELVARA_TEST_NAMED_TEMPORARY", c.named ? "1" : "0"}},
        "");
    ASSERT_TRUE(kvtest::WaitStopped(pid));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(kvtest::WaitExit(pid), 128 + SIGKILL);
    EXPECT_EQ(Slurp(p), c.content);
    const auto names = Entries(dir.path());
    EXPECT_EQ(names.size(), 1 + c.leftovers);
    for (const auto& n : names) EXPECT_TRUE(n == "f" || n.rfind(".f.", 0) == 0) << n;
  }
  // Not stopped: the named form runs to the end.
  kvtest::TempFolder dir;
  EXPECT_EQ(kvtest::WaitExit(kvtest::StartProgram({KV_REPLACE_TOOL, dir / "f", "new"},
                                                  {{"KELVARA_TEST_NAMED_TEMPORARY", "1"}}, "")),
            0);
  EXPECT_EQ(Slurp(dir / "f"), "new");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
}

// The order of the steps on disk, seen by strace: the data is flushed before
// it gets a name, and the folder after the rename.
TEST(ReplacingFile, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "no strace here";
  for (const char* named : {"0", "1"}) {
    SCOPED_TRACE(named);
    kvtest::TempFolder dir;
    const std::string p = dir / "f";
    const std::string trace = dir.path() + ".trace";
    const pid_t pid = kvtest::StartProgram(
        {"/usr/bin/strace", "-o", trace, "-e", "trace=openat,fsync,linkat,rename",
         KV_REPLACE_TOOL, p, "new"},
        {{"KELVARA_TEST_NAMED_TEMPORARY", named}, {"ASAN_OPTIONS", "detect_leaks=0"}}, "");
    ASSERT_EQ(kvtest::WaitExit(pid), 0);
    // The calls on our file and folder, in order, each reduced to a word.
    std::vector<std::string> steps;
    std::istringstream in(Slurp(trace));
    ::unlink(trace.c_str());
    for (std::string line; std::getline(in, line);) {
      if (line.find(dir.path()) == std::string::npos && line.rfind("fsync", 0) != 0) continue;
      if (line.find("O_TMPFILE") != std::string::npos) steps.push_back("tmpfile");
      else if (line.find("O_EXCL") != std::string::npos) steps.push_back("create");
      else if (line.find("O_DIRECTORY") != std::string::npos) steps.push_back("folder");
      else if (line.rfind("fsync", 0) == 0) steps.push_back("fsync");
      else if (line.rfind("linkat", 0) == 0) steps.push_back("link");
      else if (line.rfind("rename", 0) == 0) steps.push_back("rename");
    }
    const std::vector<std::string> want =
        std::string(named) == "1"
            ? std::vector<std::string>{"create", "fsync", "rename", "folder", "fsync"}
            : std::vector<std::string>{"tmpfile", "fsync", "link", "rename", "folder", "fsync"};
    EXPECT_EQ(steps, want);
    EXPECT_EQ(Slurp(p), "new");
  }
}

// ulimit -f: the write fails with EFBIG (no SIGXFSZ kill), the message names
// the target and gives the system's reason, the old file stays.
TEST(ReplacingFile, FileSizeLimitIsAWriteError) {
  kvtest::TempFolder dir;
  const std::string p = dir / "f";
  Spit(p, "old");
  const std::string errPath = dir.path() + ".err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string error;
    const bool ok = ReplaceFile(p, std::string(10000, 'x'), &error);
    Spit(errPath, error);
    ::_exit(ok ? 0 : 3);
  }
  EXPECT_EQ(kvtest::WaitExit(pid), 3);
  const std::string error = Slurp(errPath);
  ::unlink(errPath.c_str());
  EXPECT_EQ(error, p + ": cannot be written: " + std::strerror(EFBIG));
  EXPECT_EQ(Slurp(p), "old");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"f"});
}

TEST(CopyFileReplacing, AcrossFileSystemsKeepingTheMode) {
  // /dev/shm is a tmpfs of its own, apart from the test folder under $TMPDIR.
  const std::string source = "/dev/shm/kvtest-copy-" + std::to_string(::getpid());
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (char& ch : bytes) ch = static_cast<char>(rng());
  Spit(source, bytes);
  kvtest::TempFolder dir;
  const std::string target = dir / "song.wav";
  Spit(target, "old");
  ::chmod(target.c_str(), 0604);
  std::string error;
  ASSERT_TRUE(CopyFileReplacing(source, target, &error)) << error;
  EXPECT_TRUE(Slurp(target) == bytes);
  EXPECT_EQ(Lstat(target).st_mode & 07777, 0604u);

  ::unlink(source.c_str());
  EXPECT_FALSE(CopyFileReplacing(source, target, &error));
  EXPECT_EQ(error, source + ": cannot be read: " + std::strerror(ENOENT));
  EXPECT_FALSE(CopyFileReplacing(dir.path(), target, &error));
  EXPECT_EQ(error.rfind(dir.path() + ": cannot be read", 0), 0u) << error;
  EXPECT_TRUE(Slurp(target) == bytes);
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"song.wav"});
}

// Set-id and sticky bits survive the replacement, also for an owner without
// the privilege that keeps them across writes: the kernel clears set-id bits
// when such a process writes to the file. Run as an ordinary user (nobody,
// when the tests run as root), in both forms of temporary.
TEST(ReplacingFile, KeepsSetIdAndStickyBits) {
  // The tool, copied where that user can run it: the build tree may lie in a
  // folder only its owner enters (a checkout made in mktemp -d, say).
  kvtest::TempFolder toolDir;
  const std::string tool = toolDir / "replace_tool";
  Spit(tool, Slurp(KV_REPLACE_TOOL));
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(toolDir.path().c_str(), 0755), 0);
  for (const bool named : {false, true}) {
    for (const mode_t mode : {mode_t{02644}, mode_t{04755}, mode_t{01640}, mode_t{06750}}) {
      SCOPED_TRACE(testing::Message() << std::oct << mode << (named ? " named" : " unnamed"));
      kvtest::TempFolder dir;
      const std::string p = dir / "f";
      Spit(p, "old");
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
      ASSERT_EQ(Lstat(p).st_mode & 07777, mode);
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          ::_exit(2);
        ::setenv("KELVARA_TEST_NAMED_TEMPORARY", named ? "1" : "0", 1);
        ::execl(tool.c_str(), tool.c_str(), p.c_str(), "new", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ASSERT_EQ(kvtest::WaitExit(pid), 0);
      EXPECT_EQ(Slurp(p), "new");
      EXPECT_EQ(Lstat(p).st_mode & 07777, mode);
    }
  }
}

TEST(ReplacingFile, KeepsTheOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  kvtest::TempFolder dir;
  const std::string p = dir / "f";
  Spit(p, "old");
  ASSERT_EQ(::chown(p.c_str(), 4321, 4321), 0);
  ASSERT_TRUE(ReplaceFile(p, "new"));
  EXPECT_EQ(Lstat(p).st_uid, 4321u);
  EXPECT_EQ(Lstat(p).st_gid, 4321u);
}

}  // namespace
}  // namespace kv::profile
