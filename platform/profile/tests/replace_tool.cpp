// replace_tool TARGET TEXT: replaces TARGET with TEXT in a process of its
// own, so that a test can stop it at a step (KELVARA_TEST_PAUSE_STEP) and
// kill it there. Exit 0 written, 3 failed (the reason on stderr).
#include <cstdio>
#include <string>

#include "platform/profile/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  std::string error;
  if (!kv::profile::ReplaceFile(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  return 0;
}
