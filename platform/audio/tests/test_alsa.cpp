#include <gtest/gtest.h>
TEST(Alsa, Placeholder) {}
