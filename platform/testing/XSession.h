// A private X display for tests that must see what a person sees: Xvfb on a
// free display number (-displayfd), openbox as the window manager, and
// xdotool/xprop to read captions and send real key and mouse events.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvtest {

// The full path of `program` on PATH, empty when it is not there.
inline std::string FindProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Polls `done` every 20 ms until it holds or `ms` pass.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class XSession {
 public:
  // Starts Xvfb and openbox; Error() says what failed. DISPLAY is set in this
  // process, so that every tool (and a Qt application made afterwards) uses it.
  XSession() {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) {
      absent_ = true;
      return;
    }
    for (const char* tool : {"openbox", "xdotool", "xprop"})
      if (FindProgram(tool).empty()) {
        error_ = std::string(tool) + " is not installed (scripts/packages.txt lists it)";
        return;
      }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 3 clears close-on-exec; a pipe end that already is 3 is cleared here.
    if (fds[1] == 3)
      fcntl(3, F_SETFD, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    xvfb_ = Spawn(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (poll(&pfd, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb gave no display number";
      return;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    // The window manager is ready once it has announced itself on the root.
    // Now and then a freshly started openbox never does (seen about once in
    // fifty starts on a loaded machine): start it again rather than fail.
    bool announced = false;
    for (int attempt = 0; attempt < 3 && !announced; ++attempt) {
      if (openbox_ > 0) {
        kill(openbox_, SIGKILL);
        waitpid(openbox_, nullptr, 0);
      }
      openbox_ = Spawn({FindProgram("openbox"), "--sm-disable"}, &quiet);
      announced = WaitUntil(
          [] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 8000);
    }
    posix_spawn_file_actions_destroy(&quiet);
    if (!announced) error_ = "openbox did not start";
  }

  ~XSession() {
    for (pid_t pid : {openbox_, xvfb_})
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
  }

  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Absent() const { return absent_; }
  const std::string& Error() const { return error_; }
  const std::string& Display() const { return display_; }

  // Output of a shell command line (stderr dropped), trailing newline removed.
  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      pclose(f);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Visible top-level windows of process `pid`.
  static std::vector<std::string> WindowsOf(long pid) {
    std::vector<std::string> ids;
    std::stringstream s(Run("xdotool search --onlyvisible --pid " + std::to_string(pid)));
    std::string id;
    while (s >> id) ids.push_back(id);
    return ids;
  }
  // The caption the window manager shows (_NET_WM_NAME, as xdotool reads it).
  static std::string Name(const std::string& window) { return Run("xdotool getwindowname " + window); }
  static std::string ActiveWindow() { return Run("xdotool getactivewindow"); }
  static bool HasType(const std::string& window, const std::string& type) {
    return Run("xprop -id " + window + " _NET_WM_WINDOW_TYPE").find(type) != std::string::npos;
  }
  // "id: caption" of every visible window of `pid`, for failure messages.
  static std::string Describe(long pid) {
    std::string out;
    for (const std::string& w : WindowsOf(pid)) out += w + ": \"" + Name(w) + "\"\n";
    return out;
  }
  // The visible window of `pid` captioned exactly `name`, empty when none.
  static std::string WindowNamed(long pid, const std::string& name) {
    for (const std::string& w : WindowsOf(pid))
      if (Name(w) == name) return w;
    return {};
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
  }

  bool absent_ = false;
  std::string error_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
};

}  // namespace kvtest
