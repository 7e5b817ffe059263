// FiltraOffLine and ScanFile against a direct run of the difference equations
// over whole signals, written here independently of the library's blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqcalc/eqcalc_internal.h"
#include "eqcalc/tests/finish_reference.h"
#include "platform/testing/Files.h"

namespace {

struct Bands {
  double b0[5] = {}, b1[5] = {}, b2[5] = {}, a1[5] = {}, a2[5] = {};
  int16_t gains[5] = {};
};

// Three peaks (both designs) and both shelves at 44100 Hz.
Bands AllBands() {
  Bands b;
  const int16_t g[5] = {-9, 6, 5, 4, -6};
  CalcoloCoefMd(1, 150, 44100, g[0], 100, &b.b0[0], &b.b1[0], &b.b2[0], &b.a1[0], &b.a2[0]);
  CalcoloCoefMd(0, 1000, 44100, g[1], 300, &b.b0[1], &b.b1[1], &b.b2[1], &b.a1[1], &b.a2[1]);
  CalcoloCoefMd(1, 6000, 44100, g[2], 2000, &b.b0[2], &b.b1[2], &b.b2[2], &b.a1[2], &b.a2[2]);
  CalcoloCoefHs(5000, 44100, g[3], &b.b0[3], &b.b1[3], &b.b2[3], &b.a1[3], &b.a2[3]);
  CalcoloCoefLs(200, 44100, g[4], &b.b0[4], &b.b1[4], &b.b2[4], &b.a1[4], &b.a2[4]);
  for (int i = 0; i < 5; ++i) b.gains[i] = g[i];
  return b;
}

// The whole-signal reference: every active band in order, per channel, with
// both shelves as their product section when both are active.
std::vector<double> ReferenceFilter(const std::vector<int16_t>& in, int channels, Bands b) {
  if (b.gains[3] != 0 && b.gains[4] != 0) {
    const double h0 = b.b0[3], h1 = b.b1[3], ha = b.a1[3];
    const double l0 = b.b0[4], l1 = b.b1[4], la = b.a1[4];
    b.b0[3] = h0 * l0;
    b.b1[3] = h0 * l1 + h1 * l0;
    b.b2[3] = h1 * l1;
    b.a1[3] = ha + la;
    b.a2[3] = ha * la;
    b.gains[4] = 0;
  }
  std::vector<double> v(in.begin(), in.end());
  for (int band = 0; band < 5; ++band) {
    if (b.gains[band] == 0) continue;
    for (int c = 0; c < channels; ++c) {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels)) {
        const double x = v[i];
        const double y =
            b.b0[band] * x + b.b1[band] * x1 + b.b2[band] * x2 - b.a1[band] * y1 - b.a2[band] * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        v[i] = y;
      }
    }
  }
  return v;
}

std::vector<int16_t> ReferenceOutput(const std::vector<double>& v, double gainDb, int32_t* clips) {
  return FinishReference(v, std::pow(10.0, gainDb * 0.05), clips);
}

std::vector<int16_t> Noise(size_t n, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

class OfflineTest : public ::testing::Test {
 protected:
  // Source: `offset` junk bytes, then the samples, then `extra` raw bytes.
  void WriteSource(const std::vector<int16_t>& s, int offset, const std::string& extra = {}) {
    std::ofstream f(src_, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < offset; ++i) f.put(static_cast<char>(0x5A));
    f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
    f << extra;
  }
  // The target as the caller leaves it: a 44-byte header already there.
  void WriteTargetHeader() {
    std::ofstream f(dst_, std::ios::binary | std::ios::trunc);
    f << std::string(44, 'H');
  }
  std::vector<int16_t> ReadTargetSamples() {
    const std::string all = kvtest::Slurp(dst_);
    EXPECT_GE(all.size(), 44u);
    EXPECT_EQ(all.substr(0, 44), std::string(44, 'H'));
    std::vector<int16_t> s((all.size() - 44) / 2);
    if (!s.empty()) std::memcpy(s.data(), all.data() + 44, s.size() * 2);
    return s;
  }
  int32_t Run(int32_t dataBytes, int32_t offset, const Bands& b, double gainDb, int16_t ch,
              KvProgressFn fn = nullptr, void* user = nullptr) {
    return FiltraOffLine(fn, user, src_.c_str(), dst_.c_str(), dataBytes, offset, b.b0, b.b1, b.b2,
                         b.a1, b.a2, gainDb, b.gains, ch);
  }
  kvtest::TempFolder folder_;
  const std::string& dir_ = folder_.path();
  const std::string src_ = folder_ / "src.raw", dst_ = folder_ / "dst.raw";
};

void CountBlocks(void* user, int32_t right, int32_t k, int32_t blocks) {
  auto* v = static_cast<std::vector<std::array<int32_t, 3>>*>(user);
  v->push_back({right, k, blocks});
}

// Whole files of many sizes (empty, one sample, odd byte counts, exactly one
// and two blocks, across blocks) give exactly the direct run's samples.
TEST_F(OfflineTest, MatchesDirectRunAcrossBlockSizes) {
  struct Case {
    int32_t bytes;
    int16_t channels;
  };
  const Case cases[] = {{0, 1},     {2, 1},     {3, 1},      {32768, 1}, {65536, 2},
                        {65538, 2}, {65540, 2}, {100001, 1}, {163846, 2}};
  const Bands b = AllBands();
  const eqcalc::Kernel saved = eqcalc::ActiveKernel();
  for (const Case& c : cases) {
    for (eqcalc::Kernel kernel : {eqcalc::Kernel::kPlain, eqcalc::Kernel::kSse2}) {
      eqcalc::SetKernel(kernel);  // without SSE2 both runs take the plain kernel
      SCOPED_TRACE("bytes " + std::to_string(c.bytes) + " channels " + std::to_string(c.channels) +
                   " kernel " + std::to_string(static_cast<int>(kernel)));
      const auto in = Noise(static_cast<size_t>(c.bytes / 2), 20000, static_cast<unsigned>(c.bytes));
      WriteSource(in, 58, std::string(c.bytes % 2, '\x7F'));
      WriteTargetHeader();
      std::vector<std::array<int32_t, 3>> calls;
      const int32_t clips = Run(c.bytes, 58, b, 2.5, c.channels, &CountBlocks, &calls);
      int32_t want = 0;
      const auto expected = ReferenceOutput(ReferenceFilter(in, c.channels, b), 2.5, &want);
      EXPECT_EQ(ReadTargetSamples(), expected);
      EXPECT_EQ(clips, want);
      EXPECT_EQ(calls.size(), static_cast<size_t>((c.bytes + 32767) / 32768));
    }
  }
  eqcalc::SetKernel(saved);
}

// The descriptor form writes the direct run's samples from where the
// descriptor stands, in order (a pipe takes them as a file does), leaves it
// open, and hands back the errno of a failed write.
TEST_F(OfflineTest, DescriptorFormAppendsInOrderAndNamesTheFailedWrite) {
  const Bands b = AllBands();
  const auto in = Noise(163846 / 2, 20000, 5);
  WriteSource(in, 58);
  int32_t want_clips = 0;
  const auto expected = ReferenceOutput(ReferenceFilter(in, 2, b), 2.5, &want_clips);
  auto run = [&](int fd, int32_t* err) {
    return FiltraOffLineFd(nullptr, nullptr, src_.c_str(), fd, 163846, 58, b.b0, b.b1, b.b2, b.a1,
                           b.a2, 2.5, b.gains, 2, err);
  };
  // A file standing after its header.
  WriteTargetHeader();
  const int fd = ::open(dst_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 44, SEEK_SET), 44);
  int32_t err = -1;
  EXPECT_EQ(run(fd, &err), want_clips);
  EXPECT_EQ(err, -1);  // untouched on success
  EXPECT_EQ(::write(fd, "T", 1), 1) << "the descriptor stays open";
  ::close(fd);
  const std::string all = kvtest::Slurp(dst_);
  ASSERT_EQ(all.size(), 44 + expected.size() * 2 + 1);
  EXPECT_EQ(all.back(), 'T');
  EXPECT_EQ(ReadTargetSamples(), expected);  // the odd 'T' is left out
  // A pipe, drained by a reader of our own.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::string drained;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) drained.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(run(p[1], nullptr), want_clips);
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  ASSERT_EQ(drained.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(drained.data(), expected.data(), drained.size()), 0);
  // A full device, and a descriptor open for reading only.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    err = 0;
    EXPECT_EQ(run(full, &err), KV_OFFLINE_TARGET_ERROR);
    EXPECT_EQ(err, ENOSPC);
    ::close(full);
  }
  const int ro = ::open(src_.c_str(), O_RDONLY);
  err = 0;
  EXPECT_EQ(run(ro, &err), KV_OFFLINE_TARGET_ERROR);
  EXPECT_EQ(err, EBADF);
  ::close(ro);
  // A source that cannot be opened writes nothing.
  EXPECT_EQ(FiltraOffLineFd(nullptr, nullptr, (dir_ + "/missing").c_str(), 1, 2, 0, b.b0, b.b1, b.b2,
                            b.a1, b.a2, 0.0, b.gains, 1, nullptr),
            KV_OFFLINE_SOURCE_ERROR);
}

// A progress function that asks to stop before block k stops both passes
// there: the run has appended exactly the blocks before it (the reference's
// samples), the scan has measured nothing; one that never asks gives the
// plain routines' results exactly.
TEST_F(OfflineTest, AStoppableRunAndScanStopWhereTheyAreAsked) {
  const Bands b = AllBands();
  const auto in = Noise(5 * 16384 + 100, 20000, 6);  // six blocks, the last one short
  const int32_t bytes = static_cast<int32_t>(in.size() * 2);
  WriteSource(in, 44);
  struct Stop {
    int32_t at;
    int32_t calls = 0;
  };
  const KvStoppableProgressFn stopAt = [](void* user, int32_t, int32_t k, int32_t) -> int32_t {
    auto* s = static_cast<Stop*>(user);
    ++s->calls;
    return k == s->at ? 1 : 0;
  };
  int32_t clips = 0;
  const auto expected = ReferenceOutput(ReferenceFilter(in, 2, b), 0.0, &clips);
  for (int32_t at : {0, 2, 5, 99}) {
    SCOPED_TRACE(at);
    WriteTargetHeader();
    const int fd = ::open(dst_.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    Stop stop{at};
    const int32_t r = FiltraOffLineFd(stopAt, &stop, src_.c_str(), fd, bytes, 44, b.b0, b.b1, b.b2, b.a1, b.a2,
                                      0.0, b.gains, 2, nullptr);
    ::close(fd);
    const size_t done = at < 6 ? static_cast<size_t>(at) * 16384 : expected.size();
    EXPECT_EQ(r, at < 6 ? KV_OFFLINE_STOPPED : clips);
    EXPECT_EQ(stop.calls, std::min(at + 1, 6));
    const auto written = ReadTargetSamples();
    ASSERT_EQ(written.size(), done);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));

    Stop scanStop{at};
    double gain = 123.0;
    const int32_t sr = ScanFileStoppable(stopAt, &scanStop, src_.c_str(), bytes, 44, b.b0, b.b1, b.b2, b.a1, b.a2,
                                         -1.0, b.gains, 2, &gain);
    if (at < 6) {
      EXPECT_EQ(sr, KV_OFFLINE_STOPPED);
      EXPECT_EQ(gain, 123.0);
    } else {
      EXPECT_EQ(sr, 0);
      const double plain = ScanFile(nullptr, nullptr, src_.c_str(), bytes, 44, b.b0, b.b1, b.b2, b.a1, b.a2,
                                    -1.0, b.gains, 2);
      EXPECT_EQ(std::memcmp(&gain, &plain, sizeof gain), 0);
    }
  }
  double gain = 0.0;
  EXPECT_EQ(ScanFileStoppable(nullptr, nullptr, (dir_ + "/missing").c_str(), 100, 0, b.b0, b.b1, b.b2, b.a1,
                              b.a2, 0.0, b.gains, 1, &gain),
            KV_OFFLINE_SOURCE_ERROR);
}

TEST_F(OfflineTest, BlockCountsOfTheDataSize) {
  const Bands none;
  const auto in = Noise(32769, 1000, 7);
  WriteSource(in, 0);
  for (auto [bytes, blocks] : {std::pair{65536, 2}, std::pair{65538, 3}}) {
    WriteTargetHeader();
    std::vector<std::array<int32_t, 3>> calls;
    Run(bytes, 0, none, 0.0, 1, &CountBlocks, &calls);
    ASSERT_EQ(calls.size(), static_cast<size_t>(blocks));
    EXPECT_EQ(ReadTargetSamples().size(), static_cast<size_t>(bytes / 2));
  }
}

TEST_F(OfflineTest, NoActiveBandAtZeroDbCopiesSamples) {
  const auto in = Noise(40000, 32767, 3);
  WriteSource(in, 44);
  WriteTargetHeader();
  EXPECT_EQ(Run(80000, 44, Bands{}, 0.0, 1), 0);
  EXPECT_EQ(ReadTargetSamples(), in);
}

TEST_F(OfflineTest, ClipsAndCountsBothEnds) {
  WriteSource({30000, -30000, 100, -100}, 0);
  WriteTargetHeader();
  EXPECT_EQ(Run(8, 0, Bands{}, 6.0, 1), 2);
  const auto out = ReadTargetSamples();
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 200, -200}));
}

TEST(RoundSample, NearestWithHalvesTowardsZero) {
  const std::pair<double, int16_t> cases[] = {{2.5, 2},   {2.7, 3},   {-2.5, -2},      {-2.7, -3},
                                              {2.2, 2},   {-2.2, -2}, {0.5, 0},        {-0.5, 0},
                                              {1.5, 1},   {0.49, 0},  {32767.0, 32767}, {-32768.0, -32768}};
  for (auto [v, want] : cases) EXPECT_EQ(eqcalc::RoundSample(v), want) << v;
}

TEST_F(OfflineTest, CallerBandsAreOnlyRead) {
  const Bands b = AllBands();
  Bands copy = b;
  WriteSource(Noise(5000, 10000, 1), 0);
  WriteTargetHeader();
  Run(10000, 0, copy, 0.0, 2);
  ScanFile(nullptr, nullptr, src_.c_str(), 10000, 0, copy.b0, copy.b1, copy.b2, copy.a1, copy.a2,
           0.0, copy.gains, 2);
  EXPECT_EQ(std::memcmp(&copy, &b, sizeof b), 0);
}

// A source that ends before its data size (it shrank after its header was
// read) is a failed run, never silence or stale samples passed off as sound:
// FiltraOffLine gives KV_OFFLINE_READ_ERROR after appending only the blocks
// read whole, and ScanFile gives NaN. Shrunk at a block boundary, inside a
// full block, inside the partial last block by one sample, and to nothing.
TEST_F(OfflineTest, SourceShorterThanItsDataSizeFailsTheRun) {
  struct Case {
    int32_t claimed, held;  // data bytes claimed and held by the source
    size_t appended;        // samples appended before the failing block
  };
  const Case cases[] = {{3 * 32768, 2 * 32768, 2 * 16384},
                        {3 * 32768, 32768 + 5000, 16384},
                        {2 * 32768 + 100, 2 * 32768 + 98, 2 * 16384},
                        {40000, 0, 0}};
  const Bands b = AllBands();
  for (const Case& c : cases) {
    SCOPED_TRACE("claimed " + std::to_string(c.claimed) + " held " + std::to_string(c.held));
    const auto in = Noise(static_cast<size_t>(c.held / 2), 20000, 11);
    WriteSource(in, 20);
    WriteTargetHeader();
    EXPECT_EQ(Run(c.claimed, 20, b, 0.0, 2), KV_OFFLINE_READ_ERROR);
    EXPECT_EQ(ReadTargetSamples().size(), c.appended);
    EXPECT_TRUE(std::isnan(ScanFile(nullptr, nullptr, src_.c_str(), c.claimed, 20, b.b0, b.b1,
                                    b.b2, b.a1, b.a2, 0.0, b.gains, 2)));
  }
  // Only the odd last byte missing: it is dropped anyway, so the run is whole.
  const auto in = Noise(16384 + 1, 20000, 12);
  WriteSource(in, 0);
  WriteTargetHeader();
  EXPECT_GE(Run(32768 + 3, 0, Bands{}, 0.0, 1), 0);
  EXPECT_EQ(ReadTargetSamples(), in);
}

// The source shrinks while the run reads it: the progress call before block 2
// truncates the file inside that block.
struct Truncator {
  std::string path;
  int32_t atBlock;
  off_t size;
};
void TruncateAtBlock(void* user, int32_t, int32_t k, int32_t) {
  const auto* t = static_cast<const Truncator*>(user);
  if (k == t->atBlock) {
    ASSERT_EQ(::truncate(t->path.c_str(), t->size), 0);
  }
}

TEST_F(OfflineTest, SourceShrinkingDuringTheRunFailsIt) {
  const Bands b = AllBands();
  const auto in = Noise(5 * 16384, 20000, 13);
  for (bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "ScanFile" : "FiltraOffLine");
    WriteSource(in, 44);
    WriteTargetHeader();
    Truncator t{src_, 2, 44 + 2 * 32768 + 1000};
    if (scan) {
      EXPECT_TRUE(std::isnan(ScanFile(&TruncateAtBlock, &t, src_.c_str(), 5 * 32768, 44, b.b0,
                                      b.b1, b.b2, b.a1, b.a2, 0.0, b.gains, 2)));
    } else {
      EXPECT_EQ(Run(5 * 32768, 44, b, 0.0, 2, &TruncateAtBlock, &t), KV_OFFLINE_READ_ERROR);
      // The two blocks read whole were filtered and appended, nothing more.
      int32_t clips = 0;
      const std::vector<int16_t> head(in.begin(), in.begin() + 2 * 16384);
      EXPECT_EQ(ReadTargetSamples(), ReferenceOutput(ReferenceFilter(head, 2, b), 0.0, &clips));
    }
  }
}

// A read that fails outright (a directory opens, stands at offset 0, and
// answers every read with EISDIR).
TEST_F(OfflineTest, FailingReadFailsTheRun) {
  const Bands b = AllBands();
  WriteTargetHeader();
  EXPECT_EQ(FiltraOffLine(nullptr, nullptr, dir_.c_str(), dst_.c_str(), 1000, 0, b.b0, b.b1, b.b2,
                          b.a1, b.a2, 0.0, b.gains, 1),
            KV_OFFLINE_READ_ERROR);
  EXPECT_EQ(ReadTargetSamples().size(), 0u);
  EXPECT_TRUE(std::isnan(ScanFile(nullptr, nullptr, dir_.c_str(), 1000, 0, b.b0, b.b1, b.b2, b.a1,
                                  b.a2, 0.0, b.gains, 1)));
}

TEST_F(OfflineTest, ProgressEdgesOfTenBlocks) {
  WriteSource(std::vector<int16_t>(16384 * 10, 1), 0);
  WriteTargetHeader();
  std::vector<std::array<int32_t, 3>> calls;
  Run(10 * 32768, 0, Bands{}, 0.0, 1, &CountBlocks, &calls);
  const int32_t want[] = {1, 14, 27, 40, 54, 67, 80, 94, 107, 120};
  ASSERT_EQ(calls.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(calls[k][0], want[k]);
    EXPECT_EQ(calls[k][1], k);
    EXPECT_EQ(calls[k][2], 10);
    EXPECT_EQ(eqcalc::DisegnaProgresso(nullptr, nullptr, 10, k), want[k]);
  }
}

TEST_F(OfflineTest, OpenFailuresAreToldApartAndWriteNothing) {
  const Bands b = AllBands();
  WriteTargetHeader();
  const std::string missing = dir_ + "/missing.raw";
  EXPECT_EQ(FiltraOffLine(nullptr, nullptr, missing.c_str(), dst_.c_str(), 100, 0, b.b0, b.b1, b.b2,
                          b.a1, b.a2, 0.0, b.gains, 1),
            KV_OFFLINE_SOURCE_ERROR);
  EXPECT_EQ(ReadTargetSamples().size(), 0u);
  WriteSource(Noise(50, 100, 2), 0);
  const std::string badTarget = dir_ + "/no/such/dir.raw";
  EXPECT_EQ(FiltraOffLine(nullptr, nullptr, src_.c_str(), badTarget.c_str(), 100, 0, b.b0, b.b1,
                          b.b2, b.a1, b.a2, 0.0, b.gains, 1),
            KV_OFFLINE_TARGET_ERROR);
  EXPECT_TRUE(std::isnan(ScanFile(nullptr, nullptr, missing.c_str(), 100, 0, b.b0, b.b1, b.b2,
                                  b.a1, b.a2, 0.0, b.gains, 1)));
}

TEST_F(OfflineTest, NothingForNonPositiveDataBytes) {
  WriteSource(Noise(100, 100, 5), 0);
  for (int32_t bytes : {0, -4}) {
    WriteTargetHeader();
    EXPECT_EQ(Run(bytes, 0, AllBands(), 0.0, 1), 0);
    EXPECT_EQ(ReadTargetSamples().size(), 0u);
    const Bands b;
    EXPECT_EQ(ScanFile(nullptr, nullptr, src_.c_str(), bytes, 0, b.b0, b.b1, b.b2, b.a1, b.a2, 0.0,
                       b.gains, 1),
              0.0);
  }
}

TEST_F(OfflineTest, ScanGainPutsThePeakAtTheTarget) {
  std::vector<int16_t> in(30000, 0);
  in[20000] = 16384;
  in[20001] = -1000;
  WriteSource(in, 0);
  const Bands none;
  auto scan = [&](double target, int32_t bytes = 60000) {
    return ScanFile(nullptr, nullptr, src_.c_str(), bytes, 0, none.b0, none.b1, none.b2, none.a1,
                    none.a2, target, none.gains, 1);
  };
  EXPECT_NEAR(scan(0.0), 20 * std::log10(32767.0 / 16384.0), 1e-12);
  EXPECT_NEAR(scan(-3.0), 20 * std::log10(32767.0 / 16384.0) - 3.0, 1e-12);
  WriteSource(std::vector<int16_t>(1000, 0), 0);
  EXPECT_EQ(scan(0.0, 2000), 0.0);
}

// The scan's gain, applied to the filtered signal, lands its peak on 32767.
TEST_F(OfflineTest, ScanThenFilterNormalisesTheFilteredPeak) {
  const Bands b = AllBands();
  const auto in = Noise(70000, 12000, 9);
  WriteSource(in, 12);
  const double gain = ScanFile(nullptr, nullptr, src_.c_str(), 140000, 12, b.b0, b.b1, b.b2, b.a1,
                               b.a2, 0.0, b.gains, 2);
  const auto ref = ReferenceFilter(in, 2, b);
  double peak = 0;
  for (double v : ref) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(gain, 20 * std::log10(32767.0 / peak), 1e-9);
  WriteTargetHeader();
  Run(140000, 12, b, gain, 2);
  int peakOut = 0;
  for (int16_t s : ReadTargetSamples()) peakOut = std::max(peakOut, std::abs(static_cast<int>(s)));
  EXPECT_EQ(peakOut, 32767);
}

// Without the b2 and a2 arrays every band runs in the first-order form; both
// shelves then run as their own sections.
TEST_F(OfflineTest, FirstOrderFormWithoutSecondOrderArrays) {
  Bands b;
  CalcoloCoefHs(4000, 44100, 6, &b.b0[3], &b.b1[3], &b.b2[3], &b.a1[3], &b.a2[3]);
  CalcoloCoefLs(300, 44100, -6, &b.b0[4], &b.b1[4], &b.b2[4], &b.a1[4], &b.a2[4]);
  b.gains[3] = 6;
  b.gains[4] = -6;
  const auto in = Noise(20000, 15000, 4);
  WriteSource(in, 0);
  WriteTargetHeader();
  FiltraOffLine(nullptr, nullptr, src_.c_str(), dst_.c_str(), 40000, 0, b.b0, b.b1, nullptr, b.a1,
                nullptr, 0.0, b.gains, 1);
  // Reference: the two first-order sections in cascade.
  std::vector<double> v(in.begin(), in.end());
  for (int band : {3, 4}) {
    double x1 = 0, y1 = 0;
    for (double& s : v) {
      const double y = b.b0[band] * s + b.b1[band] * x1 - b.a1[band] * y1;
      x1 = s; y1 = y; s = y;
    }
  }
  int32_t clips = 0;
  EXPECT_EQ(ReadTargetSamples(), ReferenceOutput(v, 0.0, &clips));
}

}  // namespace

// ---- ScanHeadroom ----------------------------------------------------------

// The highest two-decimal volume from -90 to +3 dB at which the plain run's
// arithmetic clips none of the values, by trying every one of them.
double BruteSafeVolume(double highest, double lowest) {
  double best = std::nan("");
  for (int n = -9000; n <= 300; ++n) {
    const double lin = std::pow(10.0, (n / 100.0) * 0.05);
    if (!(highest * lin > 32767.0) && !(lowest * lin < -32768.0)) best = n / 100.0;
  }
  return best;
}

int32_t StopAtSecond(void* user, int32_t, int32_t k, int32_t) {
  ++*static_cast<int*>(user);
  return k == 1 ? 1 : 0;
}

// The scan's extremes are the direct run's, its clip count is what the plain
// run then clips, and its volume clips nothing while 0.01 dB more clips.
TEST_F(OfflineTest, HeadroomPredictsThePlainRun) {
  struct Case {
    int32_t bytes;
    int16_t channels;
    double gainDb;
    bool bands;
  };
  const Case cases[] = {{0, 1, 0.0, true},      {2, 1, 3.0, true},     {65538, 2, 2.5, true},
                        {100001, 1, 1.0, true}, {163846, 2, 0.0, true}, {65540, 2, 1.2, false},
                        {70002, 2, -6.0, true}};
  const eqcalc::Kernel saved = eqcalc::ActiveKernel();
  int64_t clippedRuns = 0;
  for (const Case& c : cases) {
    for (eqcalc::Kernel kernel : {eqcalc::Kernel::kPlain, eqcalc::Kernel::kSse2}) {
      eqcalc::SetKernel(kernel);
      SCOPED_TRACE("bytes " + std::to_string(c.bytes) + " channels " + std::to_string(c.channels) +
                   " gain " + std::to_string(c.gainDb) + " kernel " +
                   std::to_string(static_cast<int>(kernel)));
      const Bands b = c.bands ? AllBands() : Bands{};
      const auto in = Noise(static_cast<size_t>(c.bytes / 2), 29000, static_cast<unsigned>(c.bytes) + 5);
      WriteSource(in, 46, std::string(c.bytes % 2, '\x7F'));
      KvHeadroom h{};
      ASSERT_EQ(ScanHeadroom(nullptr, nullptr, src_.c_str(), c.bytes, 46, b.b0, b.b1, b.b2, b.a1,
                             b.a2, c.gainDb, b.gains, c.channels, &h),
                0);
      const auto ref = ReferenceFilter(in, c.channels, b);
      double hi[2] = {0, 0}, lo[2] = {0, 0};
      for (size_t i = 0; i < ref.size(); ++i) {
        const size_t ch = c.channels == 2 ? i % 2 : 0;
        hi[ch] = std::max(hi[ch], ref[i]);
        lo[ch] = std::min(lo[ch], ref[i]);
      }
      for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(h.highest[ch], hi[ch]);
        EXPECT_EQ(h.lowest[ch], lo[ch]);
        EXPECT_EQ(h.peak[ch], std::max(hi[ch], -lo[ch]));
      }
      int32_t want = 0;
      ReferenceOutput(ref, c.gainDb, &want);
      EXPECT_EQ(h.clips, want);
      clippedRuns += want > 0;
      WriteTargetHeader();
      EXPECT_EQ(Run(c.bytes, 46, b, c.gainDb, c.channels), want);

      const double safe = h.safeVolumeDb;
      EXPECT_EQ(safe, BruteSafeVolume(std::max(hi[0], hi[1]), std::min(lo[0], lo[1])));
      WriteTargetHeader();
      EXPECT_EQ(Run(c.bytes, 46, b, safe, c.channels), 0);
      if (safe < 3.0) {
        WriteTargetHeader();
        EXPECT_GT(Run(c.bytes, 46, b, (std::lround(safe * 100) + 1) / 100.0, c.channels), 0);
      }
    }
  }
  eqcalc::SetKernel(saved);
  EXPECT_GE(clippedRuns, 8);  // the table must reach clipping, or it shows nothing
}

// The blocks handed to the sink are the file's values and the reference
// filter's results bit for bit, in order, on both kernels; the headroom
// figures are those of ScanHeadroom; a sink's non-zero answer stops the pass.
TEST_F(OfflineTest, HeadroomBlocksHandTheFilteredValuesInOrder) {
  struct Seen {
    std::vector<int16_t> input;
    std::vector<double> filtered;
    int32_t stopAfter = -1;
  };
  const auto sink = [](void* user, const int16_t* in, const double* f, int32_t count) -> int32_t {
    auto* s = static_cast<Seen*>(user);
    s->input.insert(s->input.end(), in, in + count);
    s->filtered.insert(s->filtered.end(), f, f + count);
    return s->stopAfter >= 0 && static_cast<int32_t>(s->input.size()) >= s->stopAfter ? 1 : 0;
  };
  const eqcalc::Kernel saved = eqcalc::ActiveKernel();
  const Bands b = AllBands();
  for (const auto& [bytes, channels] : {std::pair{65538, int16_t{2}}, std::pair{70002, int16_t{1}}}) {
    for (eqcalc::Kernel kernel : {eqcalc::Kernel::kPlain, eqcalc::Kernel::kSse2}) {
      eqcalc::SetKernel(kernel);
      SCOPED_TRACE(std::to_string(bytes) + " kernel " + std::to_string(static_cast<int>(kernel)));
      const auto in = Noise(static_cast<size_t>(bytes / 2), 25000, static_cast<unsigned>(bytes));
      WriteSource(in, 46);
      Seen seen;
      const KvBlockSink k{sink, &seen};
      KvHeadroom h{}, plain{};
      ASSERT_EQ(ScanHeadroomBlocks(nullptr, nullptr, src_.c_str(), bytes, 46, b.b0, b.b1, b.b2,
                                   b.a1, b.a2, 1.0, b.gains, channels, &k, &h),
                0);
      ASSERT_EQ(ScanHeadroom(nullptr, nullptr, src_.c_str(), bytes, 46, b.b0, b.b1, b.b2, b.a1,
                             b.a2, 1.0, b.gains, channels, &plain),
                0);
      EXPECT_EQ(seen.input, in);
      EXPECT_EQ(seen.filtered, ReferenceFilter(in, channels, b));
      EXPECT_EQ(h.clips, plain.clips);
      EXPECT_EQ(h.peak[0], plain.peak[0]);
      EXPECT_EQ(h.safeVolumeDb, plain.safeVolumeDb);
      Seen stopped;
      stopped.stopAfter = 1;
      const KvBlockSink s{sink, &stopped};
      EXPECT_EQ(ScanHeadroomBlocks(nullptr, nullptr, src_.c_str(), bytes, 46, b.b0, b.b1, b.b2,
                                   b.a1, b.a2, 1.0, b.gains, channels, &s, &h),
                KV_OFFLINE_STOPPED);
      EXPECT_EQ(stopped.input.size(), 16384u);  // one block, then the stop
    }
  }
  eqcalc::SetKernel(saved);
}

TEST(Headroom, SafeVolumeAtTheEdges) {
  const double inf = HUGE_VAL;
  const std::pair<double, double> cases[] = {
      {0.0, 0.0},          {32767.0, 0.0},     {32767.000001, 0.0}, {0.0, -32768.0},
      {0.0, -32768.00001}, {30000.0, -100.0},  {16384.0, -16384.0}, {1.0e9, 0.0},
      {1.0e12, -1.0e12},   {inf, 0.0},         {0.0, -inf},         {40000.5, -41000.25}};
  for (auto [hi, lo] : cases) {
    SCOPED_TRACE(std::to_string(hi) + " " + std::to_string(lo));
    const double want = BruteSafeVolume(hi, lo);
    const double got = SafeVolumeDb(hi, lo);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, want);
    }
  }
  EXPECT_EQ(SafeVolumeDb(30000.0, 0.0), 0.76);  // 20 log10(32767/30000) = 0.7655 dB
  EXPECT_EQ(SafeVolumeDb(16384.0, 0.0), 3.0);   // more room than the slider has
}

TEST_F(OfflineTest, HeadroomStopsWhenAskedAndReportsASourceItCannotOpen) {
  WriteSource(Noise(40000, 1000, 9), 0);
  const Bands b = AllBands();
  KvHeadroom h{};
  h.clips = 77;
  int calls = 0;
  EXPECT_EQ(ScanHeadroom(&StopAtSecond, &calls, src_.c_str(), 80000, 0, b.b0, b.b1, b.b2, b.a1,
                         b.a2, 0.0, b.gains, 1, &h),
            KV_OFFLINE_STOPPED);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(h.clips, 77);  // untouched
  EXPECT_EQ(ScanHeadroom(nullptr, nullptr, (dir_ + "/missing").c_str(), 80000, 0, b.b0, b.b1,
                         b.b2, b.a1, b.a2, 0.0, b.gains, 1, &h),
            KV_OFFLINE_SOURCE_ERROR);
  // A source that ends before its data size, as FiltraOffLine reports it.
  EXPECT_EQ(ScanHeadroom(nullptr, nullptr, src_.c_str(), 90000, 0, b.b0, b.b1, b.b2, b.a1, b.a2,
                         0.0, b.gains, 1, &h),
            KV_OFFLINE_READ_ERROR);
  // A silent file: no peak, the whole slider range free.
  WriteSource(std::vector<int16_t>(5000, 0), 0);
  ASSERT_EQ(ScanHeadroom(nullptr, nullptr, src_.c_str(), 10000, 0, b.b0, b.b1, b.b2, b.a1, b.a2,
                         3.0, b.gains, 2, &h),
            0);
  EXPECT_EQ(h.peakDbfs[0], -HUGE_VAL);
  EXPECT_EQ(h.safeVolumeDb, 3.0);
}
