// Priority for the sound threads: RealtimeKit over the system bus (libdbus),
// the scheduler directly, nice levels.
#include "platform/audio/priority.h"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kv::audio {

namespace {

// Serves as the bus name, as the interface of the method calls and as the interface argument when
// properties are read.
constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
// Applies to each call separately, and the calling thread is blocked while it waits.
constexpr int kCallTimeoutMs = 3000;  // polkit may take a moment on a busy machine

// `text` must already be a terminated string. What does not fit is cut off, and the result stays
// terminated.
void Append(char* text, size_t size, const char* more) {
  const size_t used = std::strlen(text);
  if (used + 1 >= size) return;
  std::snprintf(text + used, size - used, "%s", more);
}

// The part of a D-Bus error name after its last dot ("AccessDenied").
const char* ShortName(const char* name) {
  // The result points into `name`, so it must be used before the D-Bus error that owns the name is
  // freed.
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  return dot ? dot + 1 : (name ? name : "?");
}

// One private connection to the system bus and RealtimeKit's limits, for the
// few calls of one request.
class Rtkit {
 public:
  Rtkit() {
    dbus_error_init(&err_);
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A variable that is set but empty counts as not set.
    const char* address = env && *env ? env : "unix:path=/run/dbus/system_bus_socket";
    // A private connection belongs to this object alone, so Close may close it; libdbus forbids
    // that for a shared one.
    conn_ = dbus_connection_open_private(address, &err_);
    if (!conn_) {
      Fail("no system bus");
      return;
    }
    // With this flag on, libdbus would end the whole process when the bus drops the connection.
    dbus_connection_set_exit_on_disconnect(conn_, FALSE);
    // The bus accepts no other message until the connection has registered.
    if (!dbus_bus_register(conn_, &err_)) {
      Fail("no system bus");
      Close();
      return;
    }
    int64_t v = 0;
    // This limit is indispensable, because MakeRealtime sets RLIMIT_RTTIME from it: without it the
    // connection is closed and Available() is false. The two limits read next keep their defaults
    // if they cannot be had.
    if (!GetProperty("RTTimeUSecMax", &v)) {
      Close();
      return;
    }
    rttime_max_ = v;
    if (GetProperty("MaxRealtimePriority", &v)) max_priority_ = static_cast<int32_t>(v);
    if (GetProperty("MinNiceLevel", &v)) min_nice_ = static_cast<int32_t>(v);
  }
  ~Rtkit() {
    Close();
    dbus_error_free(&err_);
  }
  Rtkit(const Rtkit&) = delete;
  Rtkit& operator=(const Rtkit&) = delete;

  bool Available() const { return conn_ != nullptr; }
  int32_t MaxPriority() const { return max_priority_; }
  int32_t MinNice() const { return min_nice_; }
  // The latest failure, not cleared by a later success. The pointer is good only as long as this
  // object lives.
  const char* Why() const { return why_; }

  // RealtimeKit grants real time only to a process whose RLIMIT_RTTIME is
  // set and not above its RTTimeUSecMax: a thread that runs that long without
  // sleeping gets SIGXCPU (soft) or is killed (hard), so a runaway real-time
  // thread cannot take the machine.
  bool MakeRealtime(pid_t tid, int32_t priority) {
    // Returns without calling Fail, so that Why() still gives the constructor's reason.
    if (!conn_) return false;
    rlimit rl{};
    if (getrlimit(RLIMIT_RTTIME, &rl) != 0) return Fail("cannot read RLIMIT_RTTIME");
    // At least 1, since a negative value would turn into a huge one in the unsigned rlim_t.
    const rlim_t most = static_cast<rlim_t>(std::max<int64_t>(rttime_max_, 1));
    // With a maximum of 200000 and no limit set, both limits become 200000; limits already low
    // enough are left alone. They hold for the whole process, and an unprivileged process cannot
    // raise its hard limit again.
    if (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > most || rl.rlim_cur > most) {
      rl.rlim_max = std::min(rl.rlim_max, most);
      rl.rlim_cur = rl.rlim_max;
      if (setrlimit(RLIMIT_RTTIME, &rl) != 0) return Fail("cannot set RLIMIT_RTTIME");
    }
    // dbus_message_append_args reads through the pointers according to the type codes, so each
    // variable must have exactly the width its code names.
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    const dbus_uint32_t prio = static_cast<dbus_uint32_t>(priority);
    return Call("MakeThreadRealtime", DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &prio);
  }

  bool MakeHighPriority(pid_t tid, int32_t nice) {
    if (!conn_) return false;
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    // Signed, unlike the priority above, because the levels asked for are negative.
    const dbus_int32_t level = nice;
    return Call("MakeThreadHighPriority", DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &level);
  }

 private:
  // Starts the text afresh and adds the short error name if there is one, as in "refused:
  // AccessDenied". Returns false so that callers can fail in one statement.
  bool Fail(const char* what) {
    why_[0] = '\0';
    Append(why_, sizeof why_, what);
    if (dbus_error_is_set(&err_)) {
      Append(why_, sizeof why_, ": ");
      Append(why_, sizeof why_, ShortName(err_.name));
      // libdbus wants an unset error at the start of the next call, and ShortName's result dies
      // here.
      dbus_error_free(&err_);
    }
    return false;
  }

  void Close() {
    if (!conn_) return;
    // A private connection has to be closed before its last reference is dropped. The null
    // afterwards makes a second Close harmless.
    dbus_connection_close(conn_);
    dbus_connection_unref(conn_);
    conn_ = nullptr;
  }

  // Asks through the standard Properties interface, whose answer wraps the value in a variant.
  // Both integer widths are accepted and widened; *out is written only on success.
  bool GetProperty(const char* name, int64_t* out) {
    DBusMessage* m = dbus_message_new_method_call(kRtkitName, kRtkitPath,
                                                  "org.freedesktop.DBus.Properties", "Get");
    if (!m) return Fail("out of memory");
    const char* iface = kRtkitName;
    dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, m, kCallTimeoutMs, &err_);
    dbus_message_unref(m);
    if (!r) {
      // Has to be worked out before Fail, which frees the error.
      const bool absent = dbus_error_has_name(&err_, DBUS_ERROR_SERVICE_UNKNOWN) ||
                          dbus_error_has_name(&err_, DBUS_ERROR_NAME_HAS_NO_OWNER);
      return Fail(absent ? "not running" : "no answer");
    }
    bool ok = false;
    DBusMessageIter it, var;
    if (dbus_message_iter_init(r, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &var);
      const int type = dbus_message_iter_get_arg_type(&var);
      if (type == DBUS_TYPE_INT64) {
        dbus_int64_t v;
        dbus_message_iter_get_basic(&var, &v);
        *out = v;
        ok = true;
      } else if (type == DBUS_TYPE_INT32) {
        dbus_int32_t v;
        dbus_message_iter_get_basic(&var, &v);
        *out = v;
        ok = true;
      }
    }
    dbus_message_unref(r);
    return ok ? true : Fail("unexpected answer");
  }

  // Waits for the reply and ignores its contents: that one came is the success. An error reply
  // arrives as null with err_ filled in, and so ends as "refused". Each type code must match the
  // type its pointer points to.
  template <class A, class B>
  bool Call(const char* method, int typeA, const A* a, int typeB, const B* b) {
    DBusMessage* m = dbus_message_new_method_call(kRtkitName, kRtkitPath, kRtkitName, method);
    if (!m) return Fail("out of memory");
    dbus_message_append_args(m, typeA, a, typeB, b, DBUS_TYPE_INVALID);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(conn_, m, kCallTimeoutMs, &err_);
    dbus_message_unref(m);
    if (!r) return Fail("refused");
    dbus_message_unref(r);
    return true;
  }

  DBusError err_;
  DBusConnection* conn_ = nullptr;
  int64_t rttime_max_ = 0;
  // These defaults are the feeder's own wishes, so an unread limit changes nothing when
  // RaiseFeeder combines the two.
  int32_t max_priority_ = kFeederPriority;
  int32_t min_nice_ = kFeederNice;
  char why_[96] = "not asked";
};

// SCHED_FIFO at `priority`, or at the highest the process's RLIMIT_RTPRIO
// allows where that is lower (an `audio` group's limit may be 10).
bool SetFifo(int32_t priority, int* err) {
  sched_param sp{};
  const int top = sched_get_priority_max(SCHED_FIFO);
  sp.sched_priority = std::max(1, std::min(top, priority));
  *err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  // The pthread call returns its error instead of setting errno. Only a lack of permission is
  // worth a second try at a lower priority.
  if (*err != EPERM) return *err == 0;
  rlimit rl{};
  // Asked for 20 with a limit of 10, the second try uses 10. A limit of 0 permits no real time,
  // and one at or above the priority means the refusal had another cause; *err then still holds
  // EPERM for the caller's message.
  if (getrlimit(RLIMIT_RTPRIO, &rl) != 0 || rl.rlim_cur == 0 ||
      rl.rlim_cur >= static_cast<rlim_t>(sp.sched_priority))
    return false;
  sp.sched_priority = static_cast<int>(rl.rlim_cur);
  *err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  return *err == 0;
}

// Nice level `nice` for thread `tid`, or the lowest RLIMIT_NICE allows where
// that is higher but still below 0; the level set goes to *got.
bool SetNice(pid_t tid, int32_t nice, int32_t* got) {
  // On Linux a nice level belongs to a thread, so a thread id is valid here.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) {
    *got = nice;
    return true;
  }
  rlimit rl{};
  if (getrlimit(RLIMIT_NICE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return false;
  // RLIMIT_NICE counts as 20 minus the nice level: a limit of 30 allows down to -10. The cap of 40
  // keeps the result at -20 or above.
  const int32_t lowest = 20 - static_cast<int32_t>(std::min<rlim_t>(rl.rlim_cur, 40));
  // A level of 0 or more would be no gain, and one at or below `nice` means the limit was not what
  // stopped the first call.
  if (lowest >= 0 || lowest <= nice) return false;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), lowest) != 0) return false;
  *got = lowest;
  return true;
}

std::mutex g_last_mu;
PriorityGrant g_last;
std::atomic<bool> g_said{false};

void Record(const PriorityGrant& g) {
  {
    std::lock_guard lk(g_last_mu);
    g_last = g;
  }
  // exchange hands back the old value, so one caller alone prints, even if several arrive at once;
  // later grants are stored silently.
  if (g_said.exchange(true)) return;
  char line[320];
  DescribeGrant(g, line, sizeof line);
  std::fprintf(stderr, "kelvara: %s\n", line);
}

}  // namespace

// Must run on the thread to be raised, since it acts on the calling thread. Tries the strongest
// means first: real time from RealtimeKit, SCHED_FIFO directly, a nice level from RealtimeKit, a
// nice level directly, and otherwise leaves things as they are.
PriorityGrant RaiseFeeder() {
  PriorityGrant g;
  const pid_t tid = gettid();
  Rtkit rtkit;
  const int32_t priority = std::min(kFeederPriority, rtkit.Available() ? rtkit.MaxPriority() : 99);
  int fifoErr = 0;
  if (rtkit.MakeRealtime(tid, std::max(1, priority))) {
    g.kind = PriorityKind::kRealtimeKit;
    g.level = std::max(1, priority);
  } else if (SetFifo(kFeederPriority, &fifoErr)) {
    g.kind = PriorityKind::kFifo;
    // Read back from the system, because SetFifo may have settled for a lower priority.
    g.level = CurrentScheduling().priority;
  } else {
    // Written before MakeHighPriority is tried, as a failure there would replace the reason in
    // Why().
    std::snprintf(g.refusal, sizeof g.refusal, "RealtimeKit: %s; SCHED_FIFO: %s", rtkit.Why(),
                  std::strerror(fifoErr));
    // The larger number is the weaker level: wanting -15 where the minimum is -10 asks for -10.
    const int32_t nice = std::max(kFeederNice, rtkit.MinNice());
    int32_t got = 0;
    if (rtkit.MakeHighPriority(tid, nice)) {
      g.kind = PriorityKind::kRealtimeKitNice;
      g.level = nice;
    } else if (SetNice(tid, kFeederNice, &got)) {
      g.kind = PriorityKind::kNice;
      g.level = got;
    } else {
      g.kind = PriorityKind::kNormal;
      g.level = CurrentScheduling().nice;
    }
  }
  Record(g);
  return g;
}

// Acts on the calling thread too, but does not record its result, so LastFeederGrant still
// describes the feeder. If the feeder got nothing, the target stays 0 and the helper is not raised
// above it.
PriorityGrant RaiseHelper(const PriorityGrant& feeder) {
  PriorityGrant g;
  g.kind = PriorityKind::kNormal;
  int32_t target = 0;
  if (feeder.Realtime()) {
    target = kHelperNice;
  } else if (feeder.kind == PriorityKind::kRealtimeKitNice || feeder.kind == PriorityKind::kNice) {
    // A feeder at -11 gives -6; one at -3 would give 2, which is held at 0 and means no raise.
    target = std::min(0, feeder.level + 5);  // below the feeder
  }
  const pid_t tid = gettid();
  int32_t got = 0;
  if (target < 0 && SetNice(tid, target, &got)) {
    g.kind = PriorityKind::kNice;
    g.level = got;
    return g;
  }
  if (target < 0) {
    // The bus is contacted only after the direct way has failed.
    Rtkit rtkit;
    const int32_t nice = std::max(target, rtkit.Available() ? rtkit.MinNice() : target);
    if (rtkit.MakeHighPriority(tid, nice)) {
      g.kind = PriorityKind::kRealtimeKitNice;
      g.level = nice;
      return g;
    }
  }
  g.level = CurrentScheduling().nice;
  return g;
}

PriorityGrant LastFeederGrant() {
  // The copy is made under the lock, so a grant being recorded at that moment is not seen half
  // written.
  std::lock_guard lk(g_last_mu);
  return g_last;
}

void DescribeGrant(const PriorityGrant& g, char* text, size_t size) {
  // With no room at all, not even the terminator may be written.
  if (size == 0) return;
  switch (g.kind) {
    case PriorityKind::kRealtimeKit:
      std::snprintf(text, size, "the sound output runs at real-time priority %d, granted by RealtimeKit",
                    g.level);
      return;
    case PriorityKind::kFifo:
      std::snprintf(text, size, "the sound output runs at real-time priority %d (SCHED_FIFO)", g.level);
      return;
    case PriorityKind::kRealtimeKitNice:
      std::snprintf(text, size,
                    "real-time scheduling for the sound output is not permitted (%s); it runs at "
                    "nice level %d, granted by RealtimeKit",
                    g.refusal, g.level);
      return;
    case PriorityKind::kNice:
      std::snprintf(text, size,
                    "real-time scheduling for the sound output is not permitted (%s); it runs at "
                    "nice level %d",
                    g.refusal, g.level);
      return;
    case PriorityKind::kNormal:
      std::snprintf(text, size,
                    "real-time scheduling for the sound output is not permitted (%s); it runs at "
                    "normal priority",
                    g.refusal);
      return;
    case PriorityKind::kUnknown:
      // Falls to the text after the switch, as a kind without a case of its own would.
      break;
  }
  std::snprintf(text, size, "the sound output has not played yet");
}

ThreadScheduling CurrentScheduling() {
  ThreadScheduling s{};
  int policy = 0;
  sched_param sp{};
  pthread_getschedparam(pthread_self(), &policy, &sp);
  // Linux can report the reset-on-fork flag mixed into the policy; without the mask a comparison
  // with SCHED_FIFO would fail.
  s.policy = policy & ~SCHED_RESET_ON_FORK;
  s.priority = sp.sched_priority;
  errno = 0;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return s;
}

}  // namespace kv::audio
