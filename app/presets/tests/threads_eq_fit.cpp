// The fit on several threads at once (the presets dialog runs it off the
// window's thread): each result is the one a single thread gets.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "app/presets/EqImport.h"

namespace {

TEST(EqFitThreads, ConcurrentFitsGiveTheSingleThreadResult) {
  const char* text =
      "Preamp: -5 dB\nFilter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.7\nFilter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
      "Filter 3: ON PK Fc 2500 Hz Gain -4.4 dB Q 2\nFilter 4: ON HSQ Fc 9000 Hz Gain -3 dB Q 0.7\n";
  kv::presets::EqImport one;
  std::string error;
  ASSERT_TRUE(kv::presets::ParseEqImport(text, one, error));
  kv::presets::EqImport solo = one;
  kv::presets::MapEqImport(solo, 44100, "x");
  std::vector<kv::presets::EqImport> out(3, one);
  std::vector<std::thread> threads;
  for (auto& imp : out) threads.emplace_back([&imp] { kv::presets::MapEqImport(imp, 44100, "x"); });
  for (auto& t : threads) t.join();
  for (const auto& imp : out) {
    uint8_t a[kv::presets::kRecordBytes], b[kv::presets::kRecordBytes];
    kv::presets::EncodeRecord(imp.record, a);
    kv::presets::EncodeRecord(solo.record, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(imp.volumeDb, solo.volumeDb);
    EXPECT_EQ(imp.rmsDb, solo.rmsDb);
  }
}

}  // namespace
