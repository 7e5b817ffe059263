// libeqplay25.so exports exactly its functions and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

TEST(Exports, ExactlyItsFunctions) {
  // An export added, renamed or removed must change here too; the order of names is free, since
  // the set sorts them.
  const std::set<std::string> want = {"Preview",      "PausePreview",      "StopPreview",
                                      "ChangeFilter", "ChangeLevelMatch", "ChangeDisplayMode", "FindWaveOutNumDevs",
                                      "FindWaveOutDevs", "FF", "SetSpectrumTap",
                                      "ReadSpectrumTap", "PreviewPriority"};
  // Equality fails on a missing name as well as an extra one.
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libeqplay25.so"), want);
}
