#include <gtest/gtest.h>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"

TEST(DesignSmoke, LowShelfReference) {
  double b0, b1, b2, a1, a2;
  CalcoloCoefLs(1000, 44100, -12, &b0, &b1, &b2, &a1, &a2);
  EXPECT_NEAR(b0, 0.94797, 1e-5);
}
