// For tests: what a shell command (a peer tool such as sox) writes on stdout.
#pragma once

#include <cstdio>
#include <string>

namespace kvtest {

// Empty when the command cannot be started.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace kvtest
