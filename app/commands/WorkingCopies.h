// The two working copies of a running instance: "EQ1" or "EQ2", the process
// id in decimal, ".WAV", in the working folder. Processing writes them; the
// main window deletes its own at exit and leftovers of ended runs at load.
#pragma once

#include <string>

namespace kv::shell {

// $XDG_CACHE_HOME/kelvara (absolute XDG_CACHE_HOME), else ~/.cache/kelvara,
// made private (0700) when missing; when neither can be had, the runtime
// folder. Working copies are whole sound files, so they go to the disk-backed
// cache rather than the memory-backed runtime folder.
std::string WorkingFolder();

// folder + "/EQ<slot><pid>.WAV", slot 1 or 2.
std::string WorkingCopyPath(const std::string& folder, int slot, long pid);

// Whether a file name has exactly the form of a working copy: "EQ1" or
// "EQ2", one or more decimal digits, ".WAV" (case as written). The process
// id goes to *pid when given.
bool IsWorkingCopyName(const std::string& name, long* pid = nullptr);

// Whether a process with this id runs (signal 0 reaches it, or it exists
// but belongs to someone else).
bool ProcessAlive(long pid);

// Deletes the working copies that ended runs left in `folder`: every file of
// the working-copy form whose process id is `ownPid` (a leftover of an
// earlier process that had our id) or belongs to no running process. Files
// of any other form, folders, and copies of running processes are left
// alone. Call only while holding the instance lock. Returns how many went.
int DeleteLeftoverWorkingCopies(const std::string& folder, long ownPid);

// Deletes this instance's two working copies (missing ones are fine).
void DeleteWorkingCopies(const std::string& copy1, const std::string& copy2);

}  // namespace kv::shell
