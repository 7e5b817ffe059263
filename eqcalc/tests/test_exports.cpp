// libeqcalc25.so exports its nine functions and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

TEST(Exports, ExactlyTheNineFunctions) {
  const std::set<std::string> want = {"CalcoloCoefMd", "CalcoloCoefHs", "CalcoloCoefLs",
                                      "ImpacCoef",     "FiltraOffLine", "FiltraOffLineFd", "ScanFile",
                                      "ScanHeadroom",  "SafeVolumeDb"};
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libeqcalc25.so"), want);
}
