/*
 * Replaces a file whole by writing the new bytes to a temporary in the same folder and renaming it
 * over the target; FIFOs and character devices are written straight through instead. Open resolves
 * links, picks the way and prepares the descriptor, Write or the caller's own writes fill it, and
 * Commit publishes the result, while Abort, also run by the destructor, drops it. ReplaceFile and
 * CopyFileReplacing run that sequence in full. Named temporaries are also listed in a fixed
 * process-wide table, so that RemoveTemporaries can unlink them from a signal handler.
 */
#include "platform/profile/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kv::profile {
namespace {

// Named temporaries that a signal handler may have to remove. Fixed storage,
// so that RemoveTemporaries only reads memory and calls unlink.
constexpr int kSlots = 16;
// Two flags are needed because a signal can arrive at any moment: taken reserves the slot while
// path is still being copied, armed says that path is complete and may be unlinked.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> armed{false};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];

int Register(const std::string& path) {
  // PATH_MAX counts the closing zero byte, so the longest path that fits has PATH_MAX - 1
  // characters. A longer one gets -1, which Unregister ignores.
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].taken.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].armed.store(true);
      return i;
    }
  }
  return -1;  // more than kSlots at once: still removed on every ordinary path
}

void Unregister(int slot) {
  if (slot < 0) return;
  // Disarm before freeing: in the other order a new owner could claim the slot and start filling
  // path while armed is still true from the old one.
  g_slots[slot].armed.store(false);
  g_slots[slot].taken.store(false);
}

enum class Step { kNone, kOpen, kSync, kLink, kRename };

struct TestHooks {
  Step pause = Step::kNone;
  bool namedOnly = false;
};

const TestHooks& Hooks() {
  static const TestHooks hooks = [] {
    TestHooks h;
    if (const char* s = std::getenv("KELVARA_TEST_PAUSE_STEP"); s != nullptr) {
      const std::string v = s;
      if (v == "open") h.pause = Step::kOpen;
      if (v == "sync") h.pause = Step::kSync;
      if (v == "link") h.pause = Step::kLink;
      if (v == "rename") h.pause = Step::kRename;
    }
    if (const char* s = std::getenv("KELVARA_TEST_NAMED_TEMPORARY"); s != nullptr)
      h.namedOnly = std::string(s) == "1";
    return h;
  }();
  return hooks;
}

void PauseAt(Step step) {
  if (Hooks().pause == step) ::raise(SIGSTOP);
}

// A write past RLIMIT_FSIZE must fail with EFBIG rather than kill us.
void IgnoreFileSizeSignal() {
  struct sigaction old {};
  if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links in the last component, also to a file that does
// not exist yet. Returns 0 or an errno.
int FollowLinks(const std::string& path, std::string& out) {
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      // ENOENT counts as success: a missing file is a valid target, and p is then the name to
      // create.
      if (errno != ENOENT) return errno;
      out = p;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = p;
      return 0;
    }
    // Forty links are followed and the forty-first gives ELOOP, which also ends a cycle.
    if (hops == 40) return ELOOP;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), PATH_MAX);
    if (n < 0) return errno;
    const std::string to(buf.data(), static_cast<size_t>(n));
    // A relative link counts from the folder that holds it, not from the working directory:
    // /a/link pointing to ../b becomes /a/../b.
    p = (!to.empty() && to[0] == '/') ? to : DirectoryOf(p) + "/" + to;
  }
}

// Builds a hidden name beside the target, since rename cannot cross file systems: /x/a.ini gives
// something like /x/.a.ini.01f3c2.tmp. Clock, process id and counter are mixed into 24 bits, so
// names can still collide; callers must create the name exclusively and retry on EEXIST.
std::string FreshName(const std::string& finalPath) {
  static std::atomic<unsigned> counter{0};
  const auto t = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%06llx.tmp",
                (t ^ (static_cast<unsigned long long>(::getpid()) << 20) ^
                 (static_cast<unsigned long long>(counter++) << 8)) & 0xffffffULL);
  return DirectoryOf(finalPath) + "/." + BaseOf(finalPath) + tail;
}

bool WriteAll(int fd, const char* p, size_t n, int& err) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      err = errno;
      return false;
    }
    // A write that accepts nothing sets no errno and could repeat forever, so it is turned into
    // EIO.
    if (w == 0) {
      err = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Commit names an unnamed file through /proc/self/fd, so without that folder Open must use a named
// temporary from the start.
bool ProcAvailable() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

ReplacingFile::~ReplacingFile() { Abort(); }

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept { *this = std::move(other); }

// Drops this object's own unfinished file, then takes over the other's descriptor, temporary and
// slot. The other keeps -1, -1 and an empty name, so its destructor neither closes nor unlinks
// what is now held here.
ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this == &other) return *this;
  Abort();
  fd_ = other.fd_;
  streaming_ = other.streaming_;
  unnamed_ = other.unnamed_;
  hadFile_ = other.hadFile_;
  flush_ = other.flush_;
  mode_ = other.mode_;
  uid_ = other.uid_;
  gid_ = other.gid_;
  slot_ = other.slot_;
  errno_ = other.errno_;
  given_ = std::move(other.given_);
  final_ = std::move(other.final_);
  temp_ = std::move(other.temp_);
  other.fd_ = -1;
  other.slot_ = -1;
  other.temp_.clear();
  return *this;
}

// shown: whether the reason's text ends the message (else `what` says it all).
bool ReplacingFile::Fail(int err, std::string* error, const std::string& what, bool shown) {
  errno_ = err;
  if (error != nullptr) *error = given_ + ": " + what + (shown ? std::strerror(err) : "");
  return false;
}

std::string ReplacingFile::ErrorText(int err) const {
  return given_ + ": cannot be written: " + std::strerror(err);
}

std::string ReplacingFile::FdPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

bool ReplacingFile::Open(const std::string& target, std::string* error) {
  Abort();
  given_ = target;
  errno_ = 0;
  streaming_ = unnamed_ = hadFile_ = false;
  IgnoreFileSizeSignal();
  if (const int e = FollowLinks(target, final_); e != 0) return Fail(e, error, "cannot be written: ");

  struct stat st {};
  if (::stat(final_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR, error, "is a folder, not a file", false);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      const int fd = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return Fail(errno, error, "cannot be written: ");
      fd_ = fd;
      streaming_ = true;
      PauseAt(Step::kOpen);
      return true;
    }
    if (!S_ISREG(st.st_mode))
      return Fail(EINVAL, error, "cannot be written: it is not a file, a FIFO or a character device",
                  false);
    // Renaming over a file we may not write would defeat its protection.
    if ((st.st_mode & 0222) == 0) return Fail(EACCES, error, "cannot be written: the file is read-only", false);
    // This catches write bits meant for somebody else, such as 0644 owned by another user. The
    // mode test above is still needed, because access lets root write to a 0444 file.
    if (::access(final_.c_str(), W_OK) != 0) return Fail(errno, error, "cannot be written: ");
    hadFile_ = true;
    mode_ = st.st_mode & 07777;
    uid_ = st.st_uid;
    gid_ = st.st_gid;
  } else if (errno != ENOENT) {
    return Fail(errno, error, "cannot be written: ");
  }

  const std::string dir = DirectoryOf(final_);
  int fd = -1;
  if (!Hooks().namedOnly && ProcAvailable()) {
    // The kernel applies the umask to the mode, as for a named new file.
    fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd >= 0;
  }
  // The hook, a missing /proc and a refused O_TMPFILE all end up here. A real obstacle, such as a
  // folder without write permission, fails again below and is reported from there.
  if (fd < 0) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp_ = FreshName(final_);
      fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      const int e = errno;
      // The last name tried was not created here, so it is forgotten before Abort or the
      // destructor could unlink a file that belongs to someone else.
      temp_.clear();
      return Fail(e, error, "cannot be written: cannot create a file in " + dir + ": ");
    }
    slot_ = Register(temp_);
  }
  fd_ = fd;
  if (hadFile_) {
    // Owner first: a change of owner clears the set-id bits that fchmod then restores.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd_, uid_, gid_) != 0) { /* another owner is kept only where allowed */ }
    }
    // fchmod ignores the umask, so the old mode is matched exactly. It runs before any byte is
    // written, so the new content of a 0600 file is not readable by others in the meantime.
    if (::fchmod(fd_, mode_) != 0) {
      const int e = errno;
      Abort();
      return Fail(e, error, "cannot be written: ");
    }
  }
  PauseAt(Step::kOpen);
  return true;
}

// After a failure the descriptor stays open with perhaps part of the data written. The caller must
// then Abort or destroy the object, not Commit; ReplaceFile and CopyFileReplacing both stop at
// that point.
bool ReplacingFile::Write(const void* data, size_t n, std::string* error) {
  if (fd_ < 0) return Fail(EBADF, error, "cannot be written: ");
  int err = 0;
  if (!WriteAll(fd_, static_cast<const char*>(data), n, err))
    return Fail(err, error, "cannot be written: ");
  return true;
}

bool ReplacingFile::Commit(std::string* error) {
  if (fd_ < 0) return Fail(EBADF, error, "cannot be written: ");
  if (streaming_) {
    const int fd = fd_;
    // Forgotten before close, so that a failing close is not followed by a second one on a number
    // another thread may have reused.
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno, error, "cannot be written: ");
    return true;
  }
  // A write by a process without CAP_FSETID clears the set-id bits that Open
  // gave the temporary: they go back now that the writing is done.
  if (hadFile_ && (mode_ & 06000) != 0 && ::fchmod(fd_, mode_) != 0) {
    const int e = errno;
    Abort();
    return Fail(e, error, "cannot be written: ");
  }
  // Flushing before the rename keeps a crash from leaving the target's name on a file whose data
  // never reached the disk.
  if (flush_ && ::fsync(fd_) != 0) {
    const int e = errno;
    Abort();
    return Fail(e, error, "cannot be written: ");
  }
  PauseAt(Step::kSync);
  if (unnamed_) {
    // An unnamed file gets a hidden name first: linkat cannot replace a file.
    const std::string proc = FdPath();
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      temp_ = FreshName(final_);
      // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW linkat would try to link
      // that entry, not the open file behind it.
      linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!linked && errno != EEXIST) break;
    }
    if (!linked) {
      const int e = errno;
      temp_.clear();
      Abort();
      return Fail(e, error, "cannot be written: ");
    }
    slot_ = Register(temp_);
    PauseAt(Step::kLink);
  }
  // Closed before the rename because some file systems, NFS among them, may report write errors
  // only at close, and the old file is then still in place.
  if (::close(fd_) != 0) {
    const int e = errno;
    fd_ = -1;
    Abort();
    return Fail(e, error, "cannot be written: ");
  }
  fd_ = -1;
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    const int e = errno;
    Abort();
    return Fail(e, error, "cannot be written: ");
  }
  // The temporary's name is gone after the rename. Clearing slot and name keeps the destructor and
  // RemoveTemporaries from unlinking a later file that happens to get the same name.
  Unregister(slot_);
  slot_ = -1;
  temp_.clear();
  PauseAt(Step::kRename);
  if (!flush_) return true;
  // The rename itself on disk: flush the folder that holds the new name.
  const int dir = ::open(DirectoryOf(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int rc = ::fsync(dir);
    const int e = errno;
    ::close(dir);
    // EINVAL means the file system cannot flush folders and is accepted. On other errors the new
    // file is already in place, hence the different wording.
    if (rc != 0 && e != EINVAL)
      return Fail(e, error, "was replaced, but its folder could not be flushed to disk: ");
  }
  return true;
}

// The unlink comes before Unregister, so a signal in between still finds the name. Descriptor,
// name and slot are reset, which makes a second call do nothing; errno_ and given_ stay for the
// caller's message.
void ReplacingFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  Unregister(slot_);
  slot_ = -1;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  ReplacingFile f;
  const bool ok = f.Open(path, error) && f.Write(bytes.data(), bytes.size(), error) &&
                  f.Commit(error);
  if (!ok) errno = f.LastErrno();
  return ok;
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  return ReplaceFile(path, bytes, nullptr);
}

bool CopyFileReplacing(const std::string& source, const std::string& target, std::string* error) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (error != nullptr) *error = source + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  auto readFailed = [&](int e) {
    ::close(in);
    if (error != nullptr) *error = source + ": cannot be read: " + std::strerror(e);
    errno = e;
    return false;
  };
  struct stat st {};
  if (::fstat(in, &st) != 0) return readFailed(errno);
  if (S_ISDIR(st.st_mode)) return readFailed(EISDIR);
  ReplacingFile out;
  if (!out.Open(target, error)) {
    ::close(in);
    return false;
  }
  constexpr size_t kPiece = size_t{1} << 20;
  // The kernel copies between regular files (across file systems too on
  // current kernels); anything it refuses goes through a buffer.
  bool kernel = !out.streaming() && S_ISREG(st.st_mode);
  std::vector<char> buf;
  for (;;) {
    if (kernel) {
      // Null offsets make the kernel advance both descriptors' own positions, so a later switch to
      // the buffer continues exactly where the last successful piece ended.
      const ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, kPiece, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        kernel = false;  // nothing was copied by the failing call; go on with a buffer
        continue;
      }
      // A read error shows here too: tell the two apart with a plain read.
      const int e = errno;
      if (e == EIO) {
        char probe;
        // Reads one byte at the current source position without moving it: if that fails too, the
        // source is at fault, otherwise the target is blamed.
        if (::pread(in, &probe, 1, ::lseek(in, 0, SEEK_CUR)) < 0) return readFailed(errno);
      }
      ::close(in);
      if (error != nullptr) *error = out.ErrorText(e);
      errno = e;
      return false;
    }
    if (buf.empty()) buf.resize(kPiece);
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return readFailed(errno);
    if (n == 0) break;
    if (!out.Write(buf.data(), static_cast<size_t>(n), error)) {
      ::close(in);
      errno = out.LastErrno();
      return false;
    }
  }
  ::close(in);
  if (!out.Commit(error)) {
    errno = out.LastErrno();
    return false;
  }
  return true;
}

void RemoveTemporaries() noexcept {
  for (Slot& s : g_slots) {
    // A slot that is not armed is free or still being filled, so its path must not be used.
    if (s.armed.load()) ::unlink(s.path);
  }
}

}  // namespace kv::profile
