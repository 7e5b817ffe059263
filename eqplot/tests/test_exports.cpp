// libeqplot20.so exports graph, power and GetColNum and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

TEST(Exports, ExactlyTheThreeFunctions) {
  const std::set<std::string> want = {"graph", "power", "GetColNum"};
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libeqplot20.so"), want);
}
