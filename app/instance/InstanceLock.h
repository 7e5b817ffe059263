// The single-instance lock and the per-user folders of the running program.
//
// One instance per user: the lock file "kelva25.lock" in the runtime folder
// is held with flock for the life of the process, and the kernel lets it go
// when the process ends, however it ends. A second instance finds it held.
#pragma once

#include <string>

namespace kv::shell {

// $XDG_RUNTIME_DIR/kelvara when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/kelvara-<uid>. Created with mode 0700 when missing. Empty when no
// folder of ours can be made (one that exists must be a real directory owned
// by this user, not a symbolic link).
std::string RuntimeFolder();

// Makes `path` (and its parents) as a private folder of this user: a real
// directory, owned by us, mode 0700. False when that cannot be had.
bool MakePrivateFolder(const std::string& path);

class InstanceLock {
 public:
  enum class State {
    Held,          // this process is the one instance
    HeldElsewhere, // another live instance holds it
    Unavailable,   // no lock file could be opened; nobody can be sure
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Tries to take the lock in `folder` without waiting.
  State Acquire(const std::string& folder);
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace kv::shell
