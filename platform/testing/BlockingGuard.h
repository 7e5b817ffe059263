// For tests: runs a call that must not block on a FIFO, with a deadline. If
// the call is still inside open() when the deadline passes, the guard opens
// the FIFO's other end, which lets it return, so a regression fails the test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kvtest {

// True when `call` returned within `limit`; it has returned either way.
inline bool ReturnsWithin(const std::string& fifo, const std::function<void()>& call,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread t([&] {
    call();
    done.set_value();
  });
  const bool inTime = finished.wait_for(limit) == std::future_status::ready;
  if (!inTime) {
    // A reader waits in open(): a writer lets it through; a writer waits: a reader does.
    for (;;) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      if (finished.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
    }
  }
  t.join();
  return inTime;
}

}  // namespace kvtest
