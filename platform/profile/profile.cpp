#include "platform/profile/profile.h"

#include "platform/profile/atomic_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

namespace kv::profile {
namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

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
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

// A key line gives its key and value; a line without '=' gives false.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

enum class ReadResult { kOk, kMissing, kUnreadable };

ReadResult ReadLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    struct stat st;
    return (::stat(path.c_str(), &st) != 0 && errno == ENOENT) ? ReadResult::kMissing
                                                               : ReadResult::kUnreadable;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return ReadResult::kUnreadable;
  const std::string text = ss.str();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return ReadResult::kOk;
}

// Finds the value of key in section; false when either is missing.
bool Lookup(std::string_view section, std::string_view key, const std::string& path,
            std::string& value) {
  std::vector<std::string> lines;
  if (ReadLines(path, lines) != ReadResult::kOk) return false;
  bool inSection = false;
  for (const std::string& line : lines) {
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

std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, const std::string& path, size_t size) {
  std::string value;
  if (!Lookup(section, key, path, value)) value.assign(Trim(def));
  if (size == 0) return {};
  if (value.size() > size - 1) value.resize(size - 1);
  return value;
}

int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t def,
                             const std::string& path) {
  std::string value;
  if (!Lookup(section, key, path, value) || value.empty()) return def;
  size_t i = 0;
  bool negative = false;
  if (value[0] == '-' || value[0] == '+') {
    negative = value[0] == '-';
    i = 1;
  }
  int64_t v = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    v = v * 10 + (value[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
  std::vector<std::string> lines;
  if (ReadLines(path, lines) == ReadResult::kUnreadable) return false;
  const std::string sec = OneLine(Trim(section));
  // The value goes in as given: a number's leading blank is part of its stored form.
  const std::string line = OneLine(Trim(key)) + "=" + OneLine(value);
  // New lines follow the file's own line ends.
  const bool crlf = !lines.empty() && !lines[0].empty() && lines[0].back() == '\r';
  const std::string end = crlf ? "\r" : "";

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
  } else {
    size_t insertAt = sectionAt + 1;
    bool replaced = false;
    for (size_t i = sectionAt + 1; i < lines.size(); ++i) {
      std::string_view name, k, v;
      if (SectionName(lines[i], name)) break;
      if (KeyLine(lines[i], k, v) && SameName(k, key)) {
        const bool lineCrlf = !lines[i].empty() && lines[i].back() == '\r';
        lines[i] = line + (lineCrlf ? "\r" : "");
        replaced = true;
        break;
      }
      if (!Trim(lines[i]).empty()) insertAt = i + 1;
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line + end);
  }

  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += '\n';
  }
  return ReplaceFile(path, text);
}

}  // namespace kv::profile
