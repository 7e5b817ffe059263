// libeqplay25.so exports exactly its eight functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST(Exports, ExactlyTheEightFunctions) {
  const std::string cmd =
      std::string("nm -D --defined-only '") + KV_BINARY_DIR + "/bin/libeqplay25.so'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> functions;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char type = 0;
    char name[400];
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W'))
      functions.insert(name);
  }
  ASSERT_EQ(pclose(p), 0);
  const std::set<std::string> want = {"Preview",      "PausePreview",       "StopPreview",
                                      "ChangeFilter", "ChangeDisplayMode",  "FindWaveOutNumDevs",
                                      "FindWaveOutDevs", "FF"};
  EXPECT_EQ(functions, want);
}
