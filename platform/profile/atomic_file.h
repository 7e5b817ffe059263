// Replacing a file whole. Every writer of a user's file goes through here:
// the settings file, preset banks, kelva25-process's OUTPUT and the
// program's Save.
//
// What the target is decides how it is written:
// - missing, or a regular file: the new bytes go to a temporary file in the
//   target's folder: an unnamed one (O_TMPFILE) where the file system has
//   them, else a hidden ".NAME.XXXXXX.tmp". Commit flushes it to disk, gives
//   it a name (linkat), renames it over the target and flushes the folder.
//   Readers see the old file or the new one, never a part; a failure, an
//   Abort or the destructor leaves the old file as it was. An unnamed
//   temporary leaves nothing behind even when the process is killed. The new
//   file keeps the old one's permission bits, set-id and sticky bits among
//   them (set again at Commit: writing clears set-id bits), and, where
//   allowed, its owner;
//   a new file gets 0666 less the umask. A read-only file (no write bit, or
//   no write access for us) is refused.
// - a symbolic link: followed (also a chain of links, also a dangling one);
//   the file it names is replaced as above, with the temporary beside it, and
//   the link stays a link.
// - a FIFO or a character device: written through directly (no temporary,
//   no rename), so a result can be piped on. Such a target cannot seek:
//   streaming() is true and the bytes must be written in order. Opening a
//   FIFO waits until a reader opens its other end.
// - a directory or any other kind: refused.
//
// Error texts name the target as the caller gave it, never the temporary,
// and give the system's reason.
//
// Open sets SIGXFSZ to ignored when it was at its default, so a write beyond
// the file size limit (ulimit -f) fails with EFBIG instead of killing the
// process.
//
// Test hook: the environment variable KELVARA_TEST_PAUSE_STEP, read once per
// process, names a step at which the process stops itself (SIGSTOP) so that
// a test can look at the folder and kill it there:
//   "open"   the temporary exists (or the stream is open), nothing written
//   "sync"   Commit has flushed the data; the temporary has no name yet
//   "link"   the unnamed temporary has been given its hidden name
//   "rename" the new file has the target's name; the folder is not flushed
// KELVARA_TEST_NAMED_TEMPORARY=1 (also read once) makes every replacement
// use the named temporary, as on a file system without O_TMPFILE.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::profile {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();  // aborts unless committed
  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens target for replacement (see above). On failure returns false and
  // sets *error (when given) to "TARGET: reason".
  bool Open(const std::string& target, std::string* error);

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor to write to, positioned at 0 (O_WRONLY, close-on-exec).
  // Other code may write through it or through FdPath(); it is the caller's
  // to write only, never to close.
  int fd() const { return fd_; }
  // "/proc/self/fd/N" for fd(): a path that routines taking a path can open
  // (for a FIFO this opens the same pipe again). Bytes appended through it
  // do not move fd()'s own position.
  std::string FdPath() const;
  // True for a FIFO or a character device: written in order, no seek.
  bool streaming() const { return streaming_; }
  // The target as the caller named it.
  const std::string& target() const { return given_; }

  // Writes all n bytes at the current position; false with *error otherwise.
  bool Write(const void* data, size_t n, std::string* error);

  // Makes the written bytes the target (see above). False with *error when
  // any step fails; the old file is then untouched. Closes the descriptor.
  bool Commit(std::string* error);

  // Commit then replaces the target without flushing the data or the folder
  // to disk: for scratch files that need not outlive a crash (the program's
  // working copies), where readers still see the old file or the new one.
  void SkipDiskFlush() { flush_ = false; }

  // Drops what was written: the temporary goes, the target stays as it was.
  // A stream is just closed. Safe to call at any time, also twice.
  void Abort();

  // "TARGET: cannot be written: <strerror(err)>", for a failure the caller
  // met writing through fd().
  std::string ErrorText(int err) const;

  // The errno of the last failure of Open, Write or Commit (0: none): EISDIR
  // for a folder, EINVAL for another kind of file, EACCES for a read-only one.
  int LastErrno() const { return errno_; }

 private:
  bool Fail(int err, std::string* error, const std::string& what, bool shown = true);
  void Release();

  int fd_ = -1;
  bool streaming_ = false;
  bool unnamed_ = false;
  bool hadFile_ = false;  // the target existed: keep its mode
  bool flush_ = true;     // Commit flushes to disk
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int slot_ = -1;          // registration of the named temporary for RemoveTemporaries
  int errno_ = 0;
  std::string given_;      // the caller's path, for messages
  std::string final_;      // the path that is replaced (links followed)
  std::string temp_;       // the named temporary's path, empty while it has none
};

// Replaces path with bytes. False when any step fails (errno holds the
// reason; the old file is untouched). Kept for the callers of old.
bool ReplaceFile(const std::string& path, std::string_view bytes);
// The same with the reason as text ("PATH: cannot be written: ...").
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error);

// Copies the file source over target with a ReplacingFile, in pieces of at
// most 1 MiB (the kernel copies where it can), so files of any size take
// little memory; source may lie on another file system. False with *error
// (naming source or target) when anything fails; target is then untouched.
bool CopyFileReplacing(const std::string& source, const std::string& target, std::string* error);

// Removes the named temporaries that open ReplacingFiles of this process
// hold. Async-signal-safe: for signal handlers that then re-raise.
void RemoveTemporaries() noexcept;

}  // namespace kv::profile
