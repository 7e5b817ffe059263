// libeqplay25.so exports exactly its nine functions and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

TEST(Exports, ExactlyTheNineFunctions) {
  const std::set<std::string> want = {"Preview",      "PausePreview",      "StopPreview",
                                      "ChangeFilter", "ChangeDisplayMode", "FindWaveOutNumDevs",
                                      "FindWaveOutDevs", "FF", "PreviewPriority"};
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libeqplay25.so"), want);
}
