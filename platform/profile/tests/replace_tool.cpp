// replace_tool TARGET TEXT [abort|drop]: replaces TARGET with TEXT in a
// process of its own, so that a test can stop it at a step
// (KELVARA_TEST_PAUSE_STEP) and kill it there, or choose the temporary's form
// (KELVARA_TEST_NAMED_TEMPORARY), which a process reads once. "abort" writes
// TEXT and calls Abort; "drop" writes it and lets the file go uncommitted.
// Exit 0 written (or dropped as asked), 3 failed (the reason on stderr).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/profile/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 1;
  std::string error;
  if (argc == 4) {
    kv::profile::ReplacingFile f;
    if (!f.Open(argv[1], &error) || !f.Write(argv[2], std::strlen(argv[2]), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 3;
    }
    if (std::strcmp(argv[3], "abort") == 0) f.Abort();
    return 0;  // "drop": the destructor
  }
  if (!kv::profile::ReplaceFile(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  return 0;
}
