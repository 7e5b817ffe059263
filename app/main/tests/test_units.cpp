// The instance lock, the hand-over socket, the working copies and their
// cleanup, the choice of the output device.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <QLocalSocket>
#include <cstdio>
#include <cstring>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/main/FrmPar.h"
#include "app/instance/InstanceChannel.h"
#include "app/instance/InstanceLock.h"
#include "app/commands/WorkingCopies.h"
#include "platform/testing/Files.h"
#include "platform/testing/QtTestApp.h"

namespace fs = std::filesystem;
using namespace kv::shell;

namespace {

// Scratch folder for one test. `folder` must stay declared before `path`, which is initialised
// from it. Names() returns a set, so tests compare the whole content regardless of listing order.
struct TempDir {
  kvtest::TempFolder folder;
  fs::path path = folder.path();
  void Touch(const std::string& name) const { kvtest::Spit(folder / name, "x"); }
  std::set<std::string> Names() const { return kvtest::Entries(folder.path()); }
};

}  // namespace

TEST(WorkingCopies, NameForm) {
  struct Case {
    const char* name;
    bool ok;
    long pid;
  };
  // Accepted names are "EQ", the copy number 1 or 2, at least one digit of process id, then ".WAV"
  // in capitals with nothing before or after. EQ24567.WAV is thus copy 2 of process 4567, and
  // EQ10.WAV is copy 1 of process 0.
  const Case cases[] = {
      {"EQ1123.WAV", true, 123}, {"EQ24567.WAV", true, 4567}, {"EQ10.WAV", true, 0},
      {"EQ1.WAV", false, 0},     {"EQ3123.WAV", false, 0},    {"EQ1123.wav", false, 0},
      {"eq1123.WAV", false, 0},  {"EQ112a.WAV", false, 0},    {"EQ1123.WAV.bak", false, 0},
      {"xEQ1123.WAV", false, 0}, {"EQ1-12.WAV", false, 0},    {"EQ1 12.WAV", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 because 0 is an expected result: a name accepted without its id being written
    // would otherwise pass for EQ10.WAV.
    long pid = -1;
    EXPECT_EQ(IsWorkingCopyName(c.name, &pid), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
  EXPECT_EQ(WorkingCopyPath("/w", 2, 4711), "/w/EQ24711.WAV");
  // Round trip: the name built for a real process id, however many digits it has, must be
  // recognised again.
  EXPECT_TRUE(IsWorkingCopyName(fs::path(WorkingCopyPath("/w", 1, getpid())).filename().string()));
}

TEST(WorkingCopies, CleanupTakesOnlyLeftoversOfTheirForm) {
  TempDir d;
  const long dead = kvtest::EndedPid();
  const long own = getpid();
  const long live = getppid();  // some other running process
  for (const std::string& n :
       {"EQ1" + std::to_string(dead) + ".WAV", "EQ2" + std::to_string(dead) + ".WAV", "EQ1" + std::to_string(own) + ".WAV",
        "EQ1" + std::to_string(live) + ".WAV", std::string("EQ1123.wav"), std::string("EQ3123.WAV"),
        std::string("EQ1.WAV"), std::string("notes.txt"), std::string("EQ1x.WAV")})
    d.Touch(n);
  // With dead = 4321 this is EQ243210.WAV, a well-formed name for process 43210, so the name alone
  // would not spare it.
  fs::create_directory(d.path / ("EQ2" + std::to_string(dead) + "0.WAV"));  // a folder of that name stays

  // The three are both copies of the ended process and the one under the caller's own id, which
  // counts as a leftover too. The copy of the live parent process stays.
  EXPECT_EQ(DeleteLeftoverWorkingCopies(d.path.string(), own), 3);
  EXPECT_EQ(d.Names(), (std::set<std::string>{"EQ1" + std::to_string(live) + ".WAV", "EQ1123.wav", "EQ3123.WAV",
                                               "EQ1.WAV", "notes.txt", "EQ1x.WAV",
                                               "EQ2" + std::to_string(dead) + "0.WAV"}));
}

TEST(WorkingCopies, ExitDeletesExactlyThisInstancesTwo) {
  TempDir d;
  // The paths are EQ177.WAV and EQ277.WAV. EQ278.WAV below is copy 2 of process 78, a near
  // neighbour that must survive.
  const std::string c1 = WorkingCopyPath(d.path.string(), 1, 77), c2 = WorkingCopyPath(d.path.string(), 2, 77);
  d.Touch("EQ177.WAV");
  d.Touch("EQ278.WAV");
  DeleteWorkingCopies(c1, c2);  // copy 2 never existed: fine
  EXPECT_EQ(d.Names(), (std::set<std::string>{"EQ278.WAV"}));
}

TEST(InstanceLock, OneHolderAtATimeAndFreedWithTheProcess) {
  TempDir d;
  InstanceLock first;
  ASSERT_EQ(first.Acquire(d.path.string()), InstanceLock::State::Held);
  // The refusal within one process shows that the lock belongs to the open file. A classic fcntl
  // record lock belongs to the process and would be granted here a second time.
  InstanceLock second;  // an open file of its own, as another process has
  EXPECT_EQ(second.Acquire(d.path.string()), InstanceLock::State::HeldElsewhere);
  EXPECT_FALSE(second.Held());

  // Another process sees it held too.
  const pid_t child = fork();
  if (child == 0) {
    InstanceLock other;
    // The verdict travels in the exit code, 0 for "held elsewhere". _exit skips destructors and
    // exit handlers, so the child neither cleans up the parent's folder nor goes on to run the
    // remaining tests.
    _exit(other.Acquire(d.path.string()) == InstanceLock::State::HeldElsewhere ? 0 : 1);
  }
  // -1 does not read as a normal exit, so a failed waitpid fails the check below, as does a child
  // killed by a signal.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.Release();
  // An object whose Acquire was refused can try again. The child has been waited for by now, so no
  // inherited descriptor of its can still keep the first lock alive.
  EXPECT_EQ(second.Acquire(d.path.string()), InstanceLock::State::Held);
  EXPECT_EQ(InstanceLock().Acquire(""), InstanceLock::State::Unavailable);
}

TEST(InstanceLock, PrivateFolders) {
  TempDir d;
  // The parent "a" does not exist yet, so the call has to create both levels.
  const fs::path mine = d.path / "a" / "kelvara";
  ASSERT_TRUE(MakePrivateFolder(mine.string()));
  struct stat st {};
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(mine.c_str(), 0755);  // loosened by someone: tightened again
  ASSERT_TRUE(MakePrivateFolder(mine.string()));
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A symbolic link planted in its place is not ours.
  fs::create_directory_symlink(mine, d.path / "planted");
  // The link leads to a folder that has just passed with mode 0700. Following it would succeed, so
  // the refusal must come from looking at the link itself.
  EXPECT_FALSE(MakePrivateFolder((d.path / "planted").string()));
  d.Touch("file");
  EXPECT_FALSE(MakePrivateFolder((d.path / "file").string()));
  EXPECT_FALSE(MakePrivateFolder("relative/path"));

  setenv("XDG_RUNTIME_DIR", d.path.c_str(), 1);
  EXPECT_EQ(RuntimeFolder(), (d.path / "kelvara").string());
  setenv("XDG_RUNTIME_DIR", "not-absolute", 1);
  // A value that is not an absolute path is ignored. The fallback carries the effective user id,
  // so that users sharing /tmp get different folders: id 1000 gives /tmp/kelvara-1000.
  EXPECT_EQ(RuntimeFolder(), "/tmp/kelvara-" + std::to_string(geteuid()));
  setenv("XDG_CACHE_HOME", d.path.c_str(), 1);
  EXPECT_EQ(WorkingFolder(), (d.path / "kelvara").string());
}

TEST(OutputDeviceChoice, LastExactMatchElseDeviceZero) {
  struct Case {
    std::vector<std::string> names;
    std::string stored;
    int index;
    std::string after;
  };
  // The stored name is both input and output: without a match it becomes the name of device 0.
  // With an empty list the index is still 0 but the name comes back empty, so index 0 alone does
  // not prove that a device exists.
  const Case cases[] = {
      {{"default", "USB Audio", "Virtual"}, "USB Audio", 1, "USB Audio"},
      {{"default", "USB Audio", "USB Audio", "Virtual"}, "USB Audio", 2, "USB Audio"},  // the higher index
      {{"default", "USB Audio"}, "usb audio", 0, "default"},                              // exact text only
      {{"default", "USB Audio"}, "Gone", 0, "default"},
      {{"default", "USB Audio"}, "", 0, "default"},
      {{}, "Gone", 0, ""},
  };
  for (const Case& c : cases) {
    std::string name = c.stored;
    EXPECT_EQ(ChooseOutputDevice(c.names, name), c.index) << c.stored;
    EXPECT_EQ(name, c.after) << c.stored;
  }
}

namespace {

// A peer on the hand-over socket: sends `bytes` as they are and returns the
// line the server answers ("" when it answers nothing before it hangs up).
std::string SendRaw(const std::string& folder, const QByteArray& bytes) {
  QLocalSocket peer;
  peer.connectToServer(QString::fromStdString(InstanceSocketPath(folder)));
  // The server runs in this same thread, so waiting has to keep the event loop turning; a blocking
  // read would leave it no chance to answer. The text returned on failure equals no reply a test
  // expects.
  if (!QTest::qWaitFor([&] { return peer.state() == QLocalSocket::ConnectedState; }, 5000)) return "no connection";
  peer.write(bytes);
  QByteArray reply;
  (void)QTest::qWaitFor([&] {
    reply += peer.readAll();
    return reply.contains('\n') || peer.state() == QLocalSocket::UnconnectedState;
  }, 5000);
  // Takes what arrived after the last look, also when the wait ended by timeout.
  reply += peer.readAll();
  return reply.toStdString();
}

}  // namespace

TEST(InstanceChannel, TakesOnlyTheAbsolutePathOfAnExistingRegularFile) {
  kvtest::TestApp();
  TempDir d;
  d.Touch("take 1.wav");
  fs::create_directory(d.path / "folder.wav");
  fs::create_symlink(d.path / "take 1.wav", d.path / "link.wav");
  const std::string file = (d.path / "take 1.wav").string();
  InstanceServer server;
  ASSERT_TRUE(server.Listen(d.path.string()));
  std::vector<std::string> received;
  QObject::connect(&server, &InstanceServer::fileReceived, [&](const std::string& p) { received.push_back(p); });
  int forward = 0;
  QObject::connect(&server, &InstanceServer::forwardRequested, [&] { ++forward; });

  // The socket is the user's alone, whatever the folder around it allows.
  struct stat st {};
  // lstat examines the entry itself, so a link to a socket would not pass. The mask 077 covers all
  // rights of group and others.
  ASSERT_EQ(lstat(InstanceSocketPath(d.path.string()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);

  const QByteArray path = QByteArray::fromStdString(file);
  struct Case {
    const char* what;
    QByteArray bytes;
    std::string reply;
    std::string opened;
  };
  // An accepted path is reported as it was sent, with a link left unresolved. The limit counts the
  // bytes before the line end: "/" plus kMaxHandedPathBytes letters is one too many. The case
  // without a line end shows that the refusal comes once the limit is passed, without waiting for
  // the rest.
  const Case cases[] = {
      {"the file", path + "\n", "OK\n", file},
      {"through a link to a file", QByteArray::fromStdString((d.path / "link.wav").string()) + "\n", "OK\n",
       (d.path / "link.wav").string()},
      {"a relative path", "take 1.wav\n", "REFUSED\n", ""},
      {"a file that is not there", path + "x\n", "REFUSED\n", ""},
      {"a folder", QByteArray::fromStdString((d.path / "folder.wav").string()) + "\n", "REFUSED\n", ""},
      {"an empty line: come forward", "\n", "OK\n", ""},
      {"blanks are no empty line", " \n", "REFUSED\n", ""},
      {"a NUL inside", path + QByteArray(1, '\0') + "\n", "REFUSED\n", ""},
      {"more after the line", path + "\n/etc/passwd\n", "REFUSED\n", ""},
      {"no line end within the limit", "/" + QByteArray(kMaxHandedPathBytes + 100, 'a'), "REFUSED\n", ""},
      {"a path longer than the limit", "/" + QByteArray(kMaxHandedPathBytes, 'a') + "\n", "REFUSED\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received.clear();
    forward = 0;
    EXPECT_EQ(SendRaw(d.path.string(), c.bytes), c.reply);
    if (c.bytes == "\n") {
      EXPECT_TRUE(QTest::qWaitFor([&] { return forward == 1; }, 5000));
    } else {
      // Gives a signal that is still queued the chance to arrive; without this the zero would
      // prove nothing.
      QCoreApplication::processEvents();
      EXPECT_EQ(forward, 0);
    }
    // The hand-over is queued behind the answer.
    if (c.opened.empty()) {
      QCoreApplication::processEvents();
      EXPECT_TRUE(received.empty());
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
      EXPECT_EQ(received, std::vector<std::string>{c.opened});
    }
  }
}

TEST(InstanceChannel, ASocketLeftByAnEndedRunIsReplaced) {
  kvtest::TestApp();
  TempDir d;
  {
    InstanceServer ended;
    ASSERT_TRUE(ended.Listen(d.path.string()));
  }
  d.Touch("stale");
  // The rename puts an ordinary file at the socket's path, replacing any entry still there, so
  // Listen has to clear away more than a dead socket.
  fs::rename(d.path / "stale", InstanceSocketPath(d.path.string()));  // whatever was left there
  InstanceServer server;
  EXPECT_TRUE(server.Listen(d.path.string()));
  // Even a refusal proves the point: the new server is the one answering at that path.
  EXPECT_EQ(SendRaw(d.path.string(), "relative\n"), "REFUSED\n");
  // Nobody listening: a second start learns it at once.
  TempDir empty;
  EXPECT_EQ(HandFileToRunningInstance(empty.path.string(), "/x", 300), HandOverResult::NoServer);
}

TEST(InstanceChannel, APeerThatSaysNothingIsDroppedInTime) {
  kvtest::TestApp();
  TempDir d;
  // The second argument is the time a peer gets to complete its line, kept short here. The peer
  // sends no line end and is cut off without a reply, unlike one that exceeds the length limit and
  // reads REFUSED.
  InstanceServer server(nullptr, 100);
  ASSERT_TRUE(server.Listen(d.path.string()));
  QLocalSocket peer;
  peer.connectToServer(QString::fromStdString(InstanceSocketPath(d.path.string())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::ConnectedState; }, 5000));
  peer.write("/half a path");
  EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 5000));
  EXPECT_TRUE(peer.readAll().isEmpty());
}

// Behind the private folder and the socket's own mode, the server still
// checks who is calling: a peer of another user is hung up on unanswered.
TEST(InstanceChannel, APeerOfAnotherUserIsHungUpOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to call as another user";
  kvtest::TestApp();
  TempDir d;
  d.Touch("take.wav");
  // Lets the other user pass through the folder. Otherwise connect would fail there and the
  // server's own check would never be reached.
  chmod(d.path.c_str(), 0755);
  InstanceServer server;
  ASSERT_TRUE(server.Listen(d.path.string()));
  const std::string socketPath = InstanceSocketPath(d.path.string());
  chmod(socketPath.c_str(), 0777);  // as if both outer guards had failed
  bool received = false;
  QObject::connect(&server, &InstanceServer::fileReceived, [&](const std::string&) { received = true; });

  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls here: the parent's Qt threads are not in this process.
    char answer[16] = "connect failed";
    // The group goes first: once the user id is given up, the process no longer has the right to
    // change its group. If either call or the connect fails, `answer` keeps its initial text and
    // the parent can tell that from a silent hang-up.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = (d.path / "take.wav").string() + "\n";
        ssize_t n = write(fd, line.data(), line.size());
        // Blocks until the server answers or hangs up. End of file and a reset connection both
        // leave an empty answer.
        n = read(fd, answer, sizeof answer - 1);
        answer[n > 0 ? n : 0] = '\0';
      }
    }
    // The terminating NUL is sent along, so that even an empty answer reaches the parent as one
    // byte.
    ssize_t w = write(result[1], answer, std::strlen(answer) + 1);
    _exit(w > 0 ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies without reporting shows up as end of
  // file on the pipe.
  close(result[1]);
  std::string answer;
  (void)QTest::qWaitFor([&] {
    char buf[32];
    pollfd pfd{result[0], POLLIN, 0};
    // A zero timeout keeps this from blocking: the server needs this thread's event loop to notice
    // the peer and drop it, and the child reports only after that.
    if (poll(&pfd, 1, 0) > 0) {
      const ssize_t n = read(result[0], buf, sizeof buf);
      if (n > 0) answer.append(buf, static_cast<size_t>(n));
      return n <= 0 || answer.find('\0') != std::string::npos;
    }
    return false;
  }, 5000);
  close(result[0]);
  waitpid(child, nullptr, 0);
  // The explicit length makes this a string of one NUL. A plain "\0" would be empty, which is also
  // what a child that never reported leaves behind.
  EXPECT_EQ(answer, std::string("\0", 1));  // connected, and got no answer at all
  QCoreApplication::processEvents();
  EXPECT_FALSE(received);
}
