/*
 * Keeps a settings file in memory as its plain lines and answers lookups by scanning them, so
 * lines it does not understand survive a save unchanged. Load or LoadText fills the lines, Find
 * serves both getters, Set changes or adds a single key line, and Save writes the whole text back
 * through ReplaceFile. The status left by loading decides whether Save may write. The free
 * functions at the end load the file afresh on each call.
 */
#include "platform/profile/profile.h"

#include "platform/profile/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace kv::profile {
namespace {

// Counting '\r' as blank lets files with CRLF line ends parse like others, since Trim drops it
// from names and values.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A section header line gives its name; anything else gives false.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  // The first ']' ends the name and the rest of the line is ignored: "[ Wave Out ] x" gives "Wave
  // Out". Without a ']' the line is no header.
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

// A key line gives its key and value; a line without '=' gives false.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  // Only the first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c". Both
  // results are views into line and live only as long as it does.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// A '\r' stays at the end of its line, so Text gives CRLF back. A final line break adds no empty
// line: "a\nb" and "a\nb\n" both give two lines, and Text ends both with '\n'.
void SplitLines(std::string_view text, std::vector<std::string>& lines) {
  lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

ProfileStatus ReadLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  // Non-blocking, so that a FIFO cannot hang the open; fstat decides the rest.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A missing file is told apart from an unreadable one because Save may create the first but must
  // not overwrite the second.
  if (fd < 0) return errno == ENOENT ? ProfileStatus::kMissing : ProfileStatus::kUnreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ProfileStatus::kUnreadable;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxProfileBytes) {
    ::close(fd);
    return ProfileStatus::kTooLarge;
  }
  // One byte more than allowed tells a file that grew since fstat.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // A full buffer of kMaxProfileBytes + 1 proves the file too large. For a steady file of 100
      // bytes the buffer holds 101, so the read after the data returns 0 and no growth is needed.
      if (text.size() > kMaxProfileBytes) {
        ::close(fd);
        return ProfileStatus::kTooLarge;
      }
      text.resize(std::min(text.size() * 2, kMaxProfileBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ProfileStatus::kUnreadable;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  SplitLines(text, lines);
  return ProfileStatus::kOk;
}

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

}  // namespace

ProfileStatus ProfileFile::Load(const std::string& path) {
  path_ = path;
  modified_ = false;
  status_ = ReadLines(path, lines_);
  if (status_ != ProfileStatus::kOk) lines_.clear();
  return status_;
}

void ProfileFile::LoadText(const std::string& path, std::string_view text) {
  path_ = path;
  modified_ = false;
  status_ = ProfileStatus::kOk;
  SplitLines(text, lines_);
}

std::string ProfileFile::Text() const {
  std::string text;
  for (const std::string& l : lines_) {
    text += l;
    text += '\n';
  }
  return text;
}

// Only the first section of that name is searched, and its first matching key wins. Set picks its
// line by the same rule, so a value it writes is the one found here.
bool ProfileFile::Find(std::string_view section, std::string_view key, std::string& value) const {
  bool inSection = false;
  for (const std::string& line : lines_) {
    std::string_view name;
    if (SectionName(line, name)) {
      if (inSection) return false;  // the first matching section has ended
      inSection = SameName(name, section);
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
      value.assign(v);
      return true;
    }
  }
  return false;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view def, size_t size) const {
  std::string value;
  if (!Find(section, key, value)) value.assign(Trim(def));
  if (size == 0) return {};
  // size counts a closing zero as the Windows call does: with size 4, "abcdef" comes back as
  // "abc".
  if (value.size() > size - 1) value.resize(size - 1);
  return value;
}

// Reads leading digits after an optional sign: "12ms" gives 12 and "abc" gives 0. The default is
// used only for a missing key or an empty value.
int32_t ProfileFile::GetInt(std::string_view section, std::string_view key, int32_t def) const {
  std::string value;
  if (!Find(section, key, value) || value.empty()) return def;
  size_t i = 0;
  bool negative = false;
  if (value[0] == '-' || value[0] == '+') {
    negative = value[0] == '-';
    i = 1;
  }
  int64_t v = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    v = v * 10 + (value[i] - '0');
    // Capping at 2147483648 keeps v far from overflow however many digits follow, yet still lets
    // "-2147483648" through; the positive side is cut to INT32_MAX below.
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::vector<std::string>& lines = lines_;
  const std::string sec = OneLine(Trim(section));
  // The value goes in as given: a number's leading blank is part of its stored form.
  const std::string line = OneLine(Trim(key)) + "=" + OneLine(value);
  // New lines follow the file's own line ends.
  const bool crlf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
  const std::string end = crlf ? "\r" : "";
  modified_ = true;

  size_t sectionAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionName(lines[i], name) && SameName(name, sec)) {
      sectionAt = i;
      break;
    }
  }
  if (sectionAt == lines.size()) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back(end);
    lines.push_back("[" + sec + "]" + end);
    lines.push_back(line + end);
    return;
  }
  // A new key goes after the section's last line that is not blank. With "[A]", "x=1", "" and
  // "[B]" it is inserted at index 2, ahead of the blank line that separates the sections.
  size_t insertAt = sectionAt + 1;
  for (size_t i = sectionAt + 1; i < lines.size(); ++i) {
    std::string_view name, k, v;
    if (SectionName(lines[i], name)) break;
    if (KeyLine(lines[i], k, v) && SameName(k, key)) {
      const bool lineCrlf = !lines[i].empty() && lines[i].back() == '\r';
      // The whole line is replaced, so the key takes the caller's spelling, while the line keeps
      // its own kind of ending.
      lines[i] = line + (lineCrlf ? "\r" : "");
      return;
    }
    if (!Trim(lines[i]).empty()) insertAt = i + 1;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line + end);
}

bool ProfileFile::Save() {
  // After a failed read the lines are empty, and saving them would wipe out a file that merely
  // could not be read or was too large.
  if (status_ != ProfileStatus::kOk && status_ != ProfileStatus::kMissing) return false;
  if (!ReplaceFile(path_, Text())) return false;
  status_ = ProfileStatus::kOk;
  modified_ = false;
  return true;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path, size_t size) {
  ProfileFile f;
  // The status needs no check: a failed load leaves no lines, so the lookup gives the default.
  f.Load(path);
  return f.GetString(section, key, def, size);
}

int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t def,
                             const std::string& path) {
  ProfileFile f;
  f.Load(path);
  return f.GetInt(section, key, def);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
  ProfileFile f;
  f.Load(path);
  f.Set(section, key, value);
  return f.Save();
}

}  // namespace kv::profile
