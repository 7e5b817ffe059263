// The sound thread's priority, got for real: RealtimeKit (rtkit-daemon) on a
// private system bus with polkit, for an unprivileged user without a login
// session (a polkit rule of the test's own allows it), and every fallback:
// SCHED_FIFO for root and for a user with an rtprio limit, a nice level for a
// user with a nice limit, normal priority for a user with neither.
//
// The test starts the bus, polkitd and rtkit-daemon itself (it must run as
// root, as CI does) and stops them at the end; each case runs in a child
// process that takes the user's identity and limits, and reports what its
// thread got.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/audio/priority.h"
#include "platform/testing/CommandOutput.h"
#include "platform/testing/Files.h"
#include "platform/testing/Services.h"

namespace {

using namespace std::chrono_literals;
using kv::audio::PriorityKind;

constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kRtkitd = "/usr/libexec/rtkit-daemon";
constexpr const char* kPolkitRules = "/etc/polkit-1/rules.d";

// What a child's thread got.
struct Outcome {
  int32_t kind = -1, level = 0;
  int policy = -1, priority = 0, nice = 99;
  int32_t helperKind = -1, helperLevel = 0;
  int helperNice = 99;
  long long rttimeMax = 0;
  bool limitsSet = false;  // the child's RLIMIT_RTPRIO and RLIMIT_NICE are as asked
  char refusal[160] = {};
};

// Who the child is: uid and gid (0: stays root) and its limits.
struct Who {
  uid_t uid;
  gid_t gid;
  rlim_t rtprio;  // RLIMIT_RTPRIO
  rlim_t nice;    // RLIMIT_NICE (20 - lowest nice level)
};

constexpr Who kRoot{0, 0, 0, 0};
constexpr Who kNobody{65534, 65534, 0, 0};
constexpr Who kDaemon{1, 1, 0, 0};  // polkit allows it high priority only

// Runs RaiseFeeder and then RaiseHelper on a thread of a child process that
// is `who`, with the system bus at `bus`.
Outcome RunAs(const Who& who, const std::string& bus) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit rtprio{who.rtprio, who.rtprio}, nice{who.nice, who.nice};
    // Raising a hard limit takes CAP_SYS_RESOURCE, which a container's root may lack.
    const bool limitsSet =
        ::setrlimit(RLIMIT_RTPRIO, &rtprio) == 0 && ::setrlimit(RLIMIT_NICE, &nice) == 0;
    if (who.uid != 0) {
      // Dropping root's ids drops its capabilities too.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
          ::setresuid(who.uid, who.uid, who.uid) != 0)
        ::_exit(3);
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    Outcome o;
    o.limitsSet = limitsSet;
    std::thread([&] {
      const kv::audio::PriorityGrant g = kv::audio::RaiseFeeder();
      const kv::audio::ThreadScheduling s = kv::audio::CurrentScheduling();
      o.kind = static_cast<int32_t>(g.kind);
      o.level = g.level;
      o.policy = s.policy;
      o.priority = s.priority;
      o.nice = s.nice;
      std::memcpy(o.refusal, g.refusal, sizeof o.refusal);
      std::thread([&] {
        const kv::audio::PriorityGrant h = kv::audio::RaiseHelper(g);
        o.helperKind = static_cast<int32_t>(h.kind);
        o.helperLevel = h.level;
        o.helperNice = kv::audio::CurrentScheduling().nice;
      }).join();
    }).join();
    rlimit rt{};
    ::getrlimit(RLIMIT_RTTIME, &rt);
    o.rttimeMax = rt.rlim_max == RLIM_INFINITY ? -1 : static_cast<long long>(rt.rlim_max);
    const ssize_t n = ::write(fds[1], &o, sizeof o);
    ::_exit(n == static_cast<ssize_t>(sizeof o) ? 0 : 4);
  }
  ::close(fds[1]);
  Outcome o;
  const ssize_t n = ::read(fds[0], &o, sizeof o);
  ::close(fds[0]);
  kvtest::WaitExit(pid);
  if (n != static_cast<ssize_t>(sizeof o)) o.kind = -1;
  return o;
}

// A private system bus (its own socket, the system's service policies) with
// polkitd and rtkit-daemon on it. polkitd runs in a mount namespace of its
// own where the test's rule folder stands in for /etc/polkit-1/rules.d; where
// the system allows no mount namespace, the rule is put there and removed at
// the end.
class SystemServices {
 public:
  static SystemServices& Get() {
    static SystemServices s;
    return s;
  }
  bool Ready() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  const std::string& Address() const { return address_; }

  void Stop() {
    kvtest::EndChild(rtkit_);
    kvtest::EndChild(polkit_);
    kvtest::EndChild(bus_);
    rtkit_ = polkit_ = bus_ = -1;
    if (!placedRule_.empty()) std::remove(placedRule_.c_str());
    placedRule_.clear();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
  }

 private:
  SystemServices() { why_ = Start(); }
  ~SystemServices() { Stop(); }

  std::string Start() {
    if (::geteuid() != 0) return "the system bus, polkitd and rtkit-daemon need root";
    for (const char* p : {kBusDaemon, kPolkitd, kRtkitd, "/usr/bin/dbus-send"})
      if (!kvtest::Executable(p)) return std::string(p) + " is not installed";
    // Readable by polkitd's and the test users: not under the private temp folder.
    char tmpl[] = "/tmp/kv-system-bus.XXXXXX";
    if (!::mkdtemp(tmpl)) return "no folder";
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);
    const std::string socket = dir_ + "/system_bus_socket";
    address_ = "unix:path=" + socket;
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type>\n"
        << "<listen>" << address_ << "</listen><auth>EXTERNAL</auth>\n"
        << "<policy context=\"default\"><allow user=\"*\"/><deny own=\"*\"/>"
           "<deny send_type=\"method_call\"/><allow send_type=\"signal\"/>"
           "<allow send_requested_reply=\"true\" send_type=\"method_return\"/>"
           "<allow send_requested_reply=\"true\" send_type=\"error\"/>"
           "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
           "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/>"
           "<allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>"
           "<allow send_destination=\"org.freedesktop.DBus\" "
           "send_interface=\"org.freedesktop.DBus.Properties\"/></policy>\n"
           "<includedir>/usr/share/dbus-1/system.d</includedir>\n"
           "<includedir>/etc/dbus-1/system.d</includedir></busconfig>\n";
    const std::string rules = dir_ + "/rules";
    std::filesystem::create_directory(rules);
    ::chmod(rules.c_str(), 0755);
    // No login session here: the rule stands in for a desktop's "active
    // session", for the test's two users only.
    const std::string rule =
        "polkit.addRule(function(action, subject) {\n"
        "  if (action.id == \"org.freedesktop.RealtimeKit1.acquire-real-time\" &&\n"
        "      subject.user == \"nobody\") return polkit.Result.YES;\n"
        "  if (action.id == \"org.freedesktop.RealtimeKit1.acquire-high-priority\" &&\n"
        "      (subject.user == \"nobody\" || subject.user == \"daemon\")) return polkit.Result.YES;\n"
        "});\n";
    std::ofstream(rules + "/50-kelvara-test.rules") << rule;
    ::chmod((rules + "/50-kelvara-test.rules").c_str(), 0644);

    bus_ = kvtest::StartProgram({kBusDaemon, "--config-file=" + dir_ + "/bus.conf", "--nofork"},
                                {}, dir_ + "/bus.log");
    if (!kvtest::PollFor([&] { return ::access(socket.c_str(), F_OK) == 0; }, 10s))
      return "the bus did not start: " + kvtest::Slurp(dir_ + "/bus.log");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"DBUS_SYSTEM_BUS_ADDRESS", address_}};
    if (std::system("unshare -m true 2>/dev/null") == 0) {
      polkit_ = kvtest::StartProgram(
          {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
           "mount --bind '" + rules + "' " + kPolkitRules + " && exec " + kPolkitd + " --no-debug"},
          env, dir_ + "/polkit.log");
    } else {
      placedRule_ = std::string(kPolkitRules) + "/50-kelvara-test-" + std::to_string(::getpid()) + ".rules";
      std::ofstream(placedRule_) << rule;
      polkit_ = kvtest::StartProgram({kPolkitd, "--no-debug"}, env, dir_ + "/polkit.log");
    }
    if (!Owned("org.freedesktop.PolicyKit1"))
      return "polkitd did not start: " + kvtest::Slurp(dir_ + "/polkit.log");
    // The daemon's own limits (a few processes for its user) would refuse a
    // second daemon beside the desktop's, or another test program's.
    rtkit_ = kvtest::StartProgram({kRtkitd, "--no-limit-resources"}, env, "");
    if (!Owned("org.freedesktop.RealtimeKit1")) return "rtkit-daemon did not start";
    return "";
  }

  bool Owned(const std::string& name) {
    const std::string cmd = "DBUS_SYSTEM_BUS_ADDRESS=" + kvtest::ShellQuote(address_) +
                            " dbus-send --system --print-reply --dest=org.freedesktop.DBus / "
                            "org.freedesktop.DBus.NameHasOwner string:" + name + " 2>&1";
    return kvtest::PollFor(
        [&] { return kvtest::CommandOutput(cmd).find("boolean true") != std::string::npos; }, 15s);
  }

  std::string why_, dir_, address_, placedRule_;
  pid_t bus_ = -1, polkit_ = -1, rtkit_ = -1;
};

class Priority : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_NEED_SERVICE(SystemServices::Get().Ready(), SystemServices::Get().Why());
  }
  static void TearDownTestSuite() { SystemServices::Get().Stop(); }
  const std::string& Bus() { return SystemServices::Get().Address(); }
};

// The fallbacks need no services: a bus address where nothing listens.
class Fallback : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_NEED_SERVICE(::geteuid() == 0, "taking a user's identity and limits needs root");
  }
  std::string NoBus() { return "unix:path=" + (box / "absent_socket"); }
  kvtest::TempFolder box;
};

// An ordinary user, no login session, no limits of its own: RealtimeKit makes
// the thread real-time (round robin at our priority), once RLIMIT_RTTIME is
// set within the daemon's 200 ms; the reader below it gets a nice level.
// Where polkit allows RealtimeKit's high priority but not real time (the
// second user), the thread gets the nice level, and the refusal names
// RealtimeKit's answer. One test, so one daemon at a time.
TEST_F(Priority, RealtimeKitGivesRealTimeOrItsHighPriorityAsPolkitAllows) {
  const Outcome o = RunAs(kNobody, Bus());
  EXPECT_EQ(o.kind, static_cast<int32_t>(PriorityKind::kRealtimeKit)) << o.refusal;
  EXPECT_EQ(o.policy, SCHED_RR);
  EXPECT_EQ(o.priority, kv::audio::kFeederPriority);
  EXPECT_GT(o.rttimeMax, 0);
  EXPECT_LE(o.rttimeMax, 200000);
  EXPECT_EQ(o.helperKind, static_cast<int32_t>(PriorityKind::kRealtimeKitNice));
  EXPECT_EQ(o.helperNice, kv::audio::kHelperNice);

  const Outcome d = RunAs(kDaemon, Bus());
  EXPECT_EQ(d.kind, static_cast<int32_t>(PriorityKind::kRealtimeKitNice));
  EXPECT_EQ(d.policy, SCHED_OTHER);
  EXPECT_EQ(d.nice, kv::audio::kFeederNice);
  EXPECT_EQ(d.level, kv::audio::kFeederNice);
  EXPECT_NE(std::string(d.refusal).find("RealtimeKit: refused"), std::string::npos) << d.refusal;
  EXPECT_GT(d.helperNice, d.nice);  // the reader stays below the feeder
}

struct FallbackCase {
  const char* name;
  Who who;
  PriorityKind kind;
  int policy, priority, nice;
};

void ExpectFallback(const FallbackCase& c, const Outcome& o) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(o.kind, static_cast<int32_t>(c.kind)) << o.refusal;
  EXPECT_EQ(o.policy, c.policy);
  EXPECT_EQ(o.priority, c.priority);
  EXPECT_EQ(o.nice, c.nice);
  if (c.kind != PriorityKind::kFifo) {
    EXPECT_NE(std::string(o.refusal).find("RealtimeKit: no system bus"), std::string::npos)
        << o.refusal;
  }
}

// Without RealtimeKit (no bus at the address): SCHED_FIFO for root, normal
// priority for a user without limits, and the reader's nice level below the
// feeder for root.
TEST_F(Fallback, WithoutRealtimeKitRootGetsFifoAndAPlainUserNormalPriority) {
  const FallbackCase cases[] = {
      {"root", kRoot, PriorityKind::kFifo, SCHED_FIFO, kv::audio::kFeederPriority, 0},
      {"no limits", kNobody, PriorityKind::kNormal, SCHED_OTHER, 0, 0},
  };
  for (const FallbackCase& c : cases) ExpectFallback(c, RunAs(c.who, NoBus()));
  const Outcome root = RunAs(kRoot, NoBus());
  EXPECT_EQ(root.helperKind, static_cast<int32_t>(PriorityKind::kNice));
  EXPECT_EQ(root.helperNice, kv::audio::kHelperNice);
}

// A user whose limits allow it (an `audio` group's rtprio, a nice limit):
// SCHED_FIFO up to the rtprio limit, else the nice level the limit allows.
TEST_F(Fallback, WithoutRealtimeKitAUsersLimitsGiveFifoOrANiceLevel) {
  const FallbackCase cases[] = {
      {"rtprio limit 20", {65534, 65534, 20, 0}, PriorityKind::kFifo, SCHED_FIFO, 20, 0},
      {"rtprio limit 5", {65534, 65534, 5, 0}, PriorityKind::kFifo, SCHED_FIFO, 5, 0},
      {"nice limit -15", {65534, 65534, 0, 35}, PriorityKind::kNice, SCHED_OTHER, 0, -15},
      {"nice limit -5", {65534, 65534, 0, 25}, PriorityKind::kNice, SCHED_OTHER, 0, -5},
  };
  for (const FallbackCase& c : cases) {
    const Outcome o = RunAs(c.who, NoBus());
    // The one thing no test can make up for: root without CAP_SYS_RESOURCE
    // (a container's) cannot raise a hard limit above the system's 0.
    if (!o.limitsSet) GTEST_SKIP() << "root here may not raise RLIMIT_RTPRIO or RLIMIT_NICE";
    ExpectFallback(c, o);
  }
}

}  // namespace
