// libeqcalc25.so exports its eleven functions and nothing else.
#include <gtest/gtest.h>

#include "platform/testing/ExportedFunctions.h"

// Compares the function names exported by the built library with a fixed set, so a missing name
// fails as surely as an extra one.
TEST(Exports, ExactlyTheElevenFunctions) {
  // Being a set, this list may stand in any order.
  const std::set<std::string> want = {"CalcoloCoefMd", "CalcoloCoefHs", "CalcoloCoefLs",
                                      "ImpacCoef",     "FiltraOffLine", "FiltraOffLineFd", "ScanFile",
                                      "ScanHeadroom",  "ScanHeadroomBlocks", "SafeVolumeDb", "ScanFileStoppable"};
  EXPECT_EQ(kvtest::ExportedFunctions(std::string(KV_BINARY_DIR) + "/bin/libeqcalc25.so"), want);
}
