// libfittings.so exports its five drawing functions and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

TEST(Exports, ExactlyTheFiveFunctions) {
  const std::set<std::string> want = {"MakeVu", "MakeDisplay", "DrawVu", "DrawDisplay", "Led"};
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libfittings.so"), want);
}
