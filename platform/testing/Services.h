// System services that some tests start for themselves (a system bus with
// polkit and RealtimeKit, a sound server): where they are missing a test is
// skipped, unless KELVARA_TEST_REQUIRE_SERVICES is set (CI sets it, having
// installed them), and then it fails.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace kvtest {

inline bool ServicesRequired() {
  const char* v = std::getenv("KELVARA_TEST_REQUIRE_SERVICES");
  return v && *v && std::string(v) != "0";
}

// Skips the test (or fails it where services are required) with `why`.
#define KV_NEED_SERVICE(cond, why)                                         \
  do {                                                                     \
    if (!(cond)) {                                                         \
      if (::kvtest::ServicesRequired()) FAIL() << "required: " << (why);   \
      GTEST_SKIP() << (why);                                               \
    }                                                                      \
  } while (0)

inline bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Polls `done` every 20 ms until it holds or `limit` has passed.
inline bool PollFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends a child of ours: SIGTERM, then SIGKILL if it has not gone within 3 s.
inline void EndChild(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int st = 0;
  const bool gone = PollFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; },
                            std::chrono::milliseconds(3000));
  if (!gone) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
}

}  // namespace kvtest
