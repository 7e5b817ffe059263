/*
 * Picks a private folder for the two working copies, builds their names from slot and process id,
 * and removes them again. The id in the name is the only ownership record: the sweep parses it
 * back out and spares files whose process still lives.
 */
#include "app/commands/WorkingCopies.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/instance/InstanceLock.h"

namespace kv::shell {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace

std::string WorkingFolder() {
  // A relative value counts as unset, and the home folder is tried instead.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string folder;
  if (xdg != nullptr && xdg[0] == '/')
    folder = std::string(xdg) + "/kelvara";
  else if (const std::string home = HomeFolder(); !home.empty())
    folder = home + "/.cache/kelvara";
  if (!folder.empty() && MakePrivateFolder(folder)) return folder;
  return RuntimeFolder();
}

std::string WorkingCopyPath(const std::string& folder, int slot, long pid) {
  return folder + "/EQ" + std::to_string(slot) + std::to_string(pid) + ".WAV";
}

bool IsWorkingCopyName(const std::string& name, long* pid) {
  // EQ[12][0-9]+\.WAV
  if (name.size() < 8 || name.compare(0, 2, "EQ") != 0) return false;
  if (name[2] != '1' && name[2] != '2') return false;
  if (name.compare(name.size() - 4, 4, ".WAV") != 0) return false;
  // Seven characters are not digits of the id: "EQ", the slot and ".WAV". "EQ1123.WAV" has 10, so
  // 3 remain: slot 1, pid 123.
  const std::string digits = name.substr(3, name.size() - 7);
  // Eighteen digits fit a 64-bit long, so stol cannot throw out of range.
  if (digits.empty() || digits.size() > 18) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  if (pid != nullptr) *pid = std::stol(digits);
  return true;
}

bool ProcessAlive(long pid) {
  // kill() takes zero and negative ids as process groups.
  if (pid <= 0) return false;
  // Signal 0 only tests for existence; EPERM means the process exists but belongs to another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int DeleteLeftoverWorkingCopies(const std::string& folder, long ownPid) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> doomed;
  while (const dirent* e = readdir(dir)) {
    long pid = 0;
    const std::string name = e->d_name;
    if (!IsWorkingCopyName(name, &pid)) continue;
    // Files bearing our own pid go too, so sweep before this process writes its copies.
    if (pid != ownPid && ProcessAlive(pid)) continue;
    doomed.push_back(folder + "/" + name);
  }
  closedir(dir);
  int deleted = 0;
  for (const std::string& path : doomed) {
    struct stat st {};
    // Never a folder; a symbolic link goes as a link, its target stays.
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

void DeleteWorkingCopies(const std::string& copy1, const std::string& copy2) {
  for (const std::string* p : {&copy1, &copy2})
    if (!p->empty()) unlink(p->c_str());
}

}  // namespace kv::shell
