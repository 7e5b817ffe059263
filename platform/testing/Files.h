// For tests: a private temporary folder, whole-file reads and writes, the
// names in a folder, shell quoting, and running a program with extra
// environment variables.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// lstat's answer (zeros when there is no such file).
inline struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The names in a folder, without "." and "..".
inline std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Removes a file or a whole tree, links as links (never what they point to),
// first giving back the owner's permissions that a test took away.
inline void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), st.st_mode | S_IRWXU);
    for (const std::string& name : Entries(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// A fresh private folder (mode 0700) of the test's own, removed with all it
// holds at the end. It lives under $TMPDIR (else /tmp) and is named after the
// test program, kv-<program>.XXXXXX, so that test programs run side by side
// never share one and a folder left by a crash says whose it is. Only the
// process that made it removes it: a forked child that exits leaves it be.
// `base` puts it elsewhere (on another file system, say).
class TempFolder {
 public:
  TempFolder() : TempFolder(DefaultBase()) {}
  explicit TempFolder(const std::string& base) : owner_(::getpid()) {
    std::string t = base + "/kv-" + program_invocation_short_name + ".XXXXXX";
    if (::mkdtemp(t.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder " + t + ": " + std::strerror(errno));
    path_ = t;
  }
  ~TempFolder() {
    if (::getpid() == owner_) RemoveTree(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static std::string DefaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] != '\0' ? base : "/tmp";
  }
  pid_t owner_;
  std::string path_;
};

// One private folder for the whole test program, made on first use and
// removed when the program ends: for files that must exist before main (an
// ALSA configuration) or that fixtures share across tests.
inline const TempFolder& ProgramFolder() {
  static const TempFolder folder;
  return folder;
}

// `s` as one word for /bin/sh, whatever it holds.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs program with args through the shell, its stdout and stderr caught in
// files in dir and handed back in out and err (either may be null). Returns
// its exit code, or -1 when it did not exit.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      std::string* out = nullptr, std::string* err = nullptr) {
  const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
  std::string cmd = ShellQuote(program);
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  cmd += " > " + ShellQuote(outPath) + " 2> " + ShellQuote(errPath);
  const int st = std::system(cmd.c_str());
  if (out) *out = Slurp(outPath);
  if (err) *err = Slurp(errPath);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts argv[0] with argv, with env's NAME=VALUE pairs added to ours, its
// stderr into errPath (unless empty) and stdout to /dev/null. Returns the pid.
inline pid_t StartProgram(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::string& errPath) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  const int out = ::open("/dev/null", O_WRONLY);
  if (out >= 0) ::dup2(out, 1);
  if (!errPath.empty()) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Exit code of a finished child, or 128 + signal.
inline int WaitExit(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The id of a process that has ended (and been reaped): for "a stale lock or
// file of a dead process". The system may hand it to a new process later.
inline pid_t EndedPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  WaitExit(child);
  return child;
}

// Waits until the child stops itself (SIGSTOP); false when it ended instead.
inline bool WaitStopped(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, WUNTRACED) != pid) return false;
  return WIFSTOPPED(st);
}

}  // namespace kvtest
