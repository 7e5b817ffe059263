// libeqplay25.so exports exactly its eight functions and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

TEST(Exports, ExactlyTheEightFunctions) {
  const std::set<std::string> want = {"Preview",      "PausePreview",      "StopPreview",
                                      "ChangeFilter", "ChangeDisplayMode", "FindWaveOutNumDevs",
                                      "FindWaveOutDevs", "FF"};
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libeqplay25.so"), want);
}
