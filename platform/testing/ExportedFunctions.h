// For tests: the functions a shared library exports, as the dynamic linker
// sees them (`nm -D --defined-only`), so that a test can check that exactly
// the real exports are visible.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace kvtest {

// Empty set when nm cannot read the library.
inline std::set<std::string> ExportedFunctions(const std::string& library) {
  std::set<std::string> functions;
  FILE* p = popen(("nm -D --defined-only '" + library + "' 2>/dev/null").c_str(), "r");
  if (!p) return functions;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char type = 0;
    char name[400];
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W'))
      functions.insert(name);
  }
  if (pclose(p) != 0) functions.clear();
  return functions;
}

}  // namespace kvtest
