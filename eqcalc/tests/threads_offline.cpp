// Offline runs keep their state per run: runs on several threads at once
// give each the same file as a run alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eqcalc/eqcalc25.h"

namespace {

// Filters four different noise files offline, first one after another and then on four threads at
// once, and requires the same scan result, clip count and output bytes both ways. The threads
// share the coefficients and gains, while each run has its own source, target and result slots.
// ReadAll loads a whole file as bytes, so the outputs are compared exactly.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(OfflineThreads, ConcurrentRunsEqualRunsAlone) {
  double b0[5], b1[5], b2[5], a1[5], a2[5];
  const int16_t gains[5] = {-9, 6, 5, 4, -6};
  CalcoloCoefMd(1, 150, 44100, gains[0], 100, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
  CalcoloCoefMd(0, 1000, 44100, gains[1], 300, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
  CalcoloCoefMd(1, 6000, 44100, gains[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
  CalcoloCoefHs(5000, 44100, gains[3], &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
  CalcoloCoefLs(200, 44100, gains[4], &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);

  constexpr int kRuns = 4;
  // 163840 + 100 = 163940 bytes, or 81970 samples: not a multiple of 32768, so the data cannot
  // divide evenly into blocks of that size.
  constexpr int32_t kBytes = 5 * 32768 + 100;
  // The process id keeps test processes running side by side off each other's files.
  const std::string base = ::testing::TempDir() + "threads_offline_" + std::to_string(::getpid()) + "_";
  std::vector<std::string> src(kRuns), alone(kRuns), together(kRuns);
  for (int r = 0; r < kRuns; ++r) {
    src[r] = base + "src" + std::to_string(r);
    alone[r] = base + "alone" + std::to_string(r);
    together[r] = base + "together" + std::to_string(r);
    // A different seed per run makes the sources differ, so samples mixed up between runs would
    // show.
    std::mt19937 rng(static_cast<unsigned>(r));
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> s(kBytes / 2);
    for (auto& v : s) v = static_cast<int16_t>(d(rng));
    std::ofstream(src[r], std::ios::binary).write(reinterpret_cast<const char*>(s.data()), kBytes);
    // Each target starts with 44 filler bytes, and the samples are expected after them: 44 +
    // 163940 = 163984 bytes at the end.
    for (const auto* t : {&alone[r], &together[r]}) std::ofstream(*t, std::ios::binary) << std::string(44, 'H');
  }
  const int16_t channels[kRuns] = {1, 2, 2, 1};
  std::vector<int32_t> clipsAlone(kRuns), clipsTogether(kRuns);
  std::vector<double> scanAlone(kRuns), scanTogether(kRuns);
  // Captures by reference, so the arrays and vectors must outlive the threads. Each call writes
  // only through its own pointers, so the results need no lock.
  auto run = [&](int r, const std::string& target, int32_t* clips, double* scan) {
    *scan = ScanFile(nullptr, nullptr, src[r].c_str(), kBytes, 0, b0, b1, b2, a1, a2, -1.0, gains, channels[r]);
    *clips = FiltraOffLine(nullptr, nullptr, src[r].c_str(), target.c_str(), kBytes, 0, b0, b1, b2, a1, a2,
                           3.0, gains, channels[r]);
  };
  // These runs finish before a thread starts, which makes them the undisturbed reference.
  for (int r = 0; r < kRuns; ++r) run(r, alone[r], &clipsAlone[r], &scanAlone[r]);
  std::vector<std::thread> threads;
  for (int r = 0; r < kRuns; ++r)
    threads.emplace_back(run, r, std::cref(together[r]), &clipsTogether[r], &scanTogether[r]);
  // Joining has to come before the comparisons, as it makes the threads' results and finished
  // files visible here.
  for (auto& t : threads) t.join();
  for (int r = 0; r < kRuns; ++r) {
    EXPECT_EQ(clipsTogether[r], clipsAlone[r]) << r;
    EXPECT_EQ(scanTogether[r], scanAlone[r]) << r;
    EXPECT_EQ(ReadAll(together[r]), ReadAll(alone[r])) << r;
    EXPECT_EQ(ReadAll(alone[r]).size(), 44u + (kBytes / 2) * 2) << r;
    for (const auto* p : {&src[r], &alone[r], &together[r]}) std::remove(p->c_str());
  }
}

}  // namespace
