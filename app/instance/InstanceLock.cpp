#include "app/instance/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kv::shell {

bool MakePrivateFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Missing parents are made private too; an existing one is left as it is.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string parent = path.substr(0, i);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

std::string RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (xdg != nullptr && xdg[0] == '/') {
    folder = std::string(xdg) + "/kelvara";
    if (MakePrivateFolder(folder)) return folder;
  }
  folder = "/tmp/kelvara-" + std::to_string(geteuid());
  if (MakePrivateFolder(folder)) return folder;
  return {};
}

InstanceLock::~InstanceLock() { Release(); }

InstanceLock::State InstanceLock::Acquire(const std::string& folder) {
  Release();
  if (folder.empty()) return State::Unavailable;
  path_ = folder + "/kelva25.lock";
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return State::Unavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
  }
  // The holder's process id, for a person who wonders who holds it.
  if (ftruncate(fd, 0) == 0) {
    const std::string pid = std::to_string(getpid()) + "\n";
    if (write(fd, pid.data(), pid.size()) < 0) {
      // Only informative; the lock itself is what counts.
    }
  }
  fd_ = fd;
  return State::Held;
}

void InstanceLock::Release() {
  if (fd_ >= 0) {
    close(fd_);  // closing the last descriptor lets the lock go
    fd_ = -1;
  }
}

}  // namespace kv::shell
