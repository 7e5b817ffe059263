// Scheduling priority for the sound threads, obtained the way a desktop
// grants it: RealtimeKit over the system D-Bus first (what an ordinary
// desktop user gets), then the scheduler directly (root, or a user whose
// rtprio limit allows it, such as members of an `audio` group), then a nice
// level, then normal priority.
//
// Environment: DBUS_SYSTEM_BUS_ADDRESS names the system bus, as for every
// D-Bus client (the tests start a private one).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::audio {

enum class PriorityKind : int32_t {
  kUnknown = 0,          // no sound thread has asked yet
  kRealtimeKit = 1,      // real-time (SCHED_RR) granted by RealtimeKit
  kFifo = 2,             // real-time (SCHED_FIFO) set directly
  kRealtimeKitNice = 3,  // a raised nice level granted by RealtimeKit
  kNice = 4,             // a raised nice level set directly
  kNormal = 5,           // normal priority
};

struct PriorityGrant {
  PriorityKind kind = PriorityKind::kUnknown;
  int32_t level = 0;  // the real-time priority (1..99), or the nice level (-20..0)
  // Why real time was not had (the last refusal), empty when it was.
  char refusal[160] = {};

  bool Realtime() const { return kind == PriorityKind::kRealtimeKit || kind == PriorityKind::kFifo; }
};

// The real-time priority the feeding thread asks for: above every normal
// thread, below the system's own (interrupt threads run at 50).
inline constexpr int32_t kFeederPriority = 20;
// The nice level asked for where real time is not had, and the reader's.
inline constexpr int32_t kFeederNice = -15;
inline constexpr int32_t kHelperNice = -10;

// For the calling thread, which is about to feed a device: real time (from
// RealtimeKit, then directly), else a raised nice level (RealtimeKit, then
// directly), else normal. Blocks for at most a few seconds on a bus that does
// not answer. Records the result for LastFeederGrant and says it on stderr
// the first time in the process.
PriorityGrant RaiseFeeder();

// For a helper of the feeding thread (the engine's file reader): a raised
// nice level below the feeder's priority, `kHelperNice` where the feeder is
// real-time, else at most the feeder's own level. Directly where the limits
// allow it, else from RealtimeKit; else normal.
PriorityGrant RaiseHelper(const PriorityGrant& feeder);

// What the most recent feeding thread of this process got (kUnknown before
// the first).
PriorityGrant LastFeederGrant();

// One line for a person: what is in force and, where real time is not, why
// and where to read how to grant it.
void DescribeGrant(const PriorityGrant& g, char* text, size_t size);

// The scheduling the calling thread has now: policy (SCHED_*), real-time
// priority and nice level.
struct ThreadScheduling {
  int policy;
  int priority;
  int nice;
};
ThreadScheduling CurrentScheduling();

}  // namespace kv::audio
