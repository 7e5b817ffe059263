// ProcessFile: the file steps around the offline run, on files sox writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"
#include "platform/testing/Files.h"

namespace {

using kv::files::ProcessStatus;
using kvtest::Slurp;

// Runs ProcessFile on short tones that sox writes into a temporary folder, then reads the result
// back from disk. Request makes the source and fills a request from its header; a test adds bands,
// gain or normalising, runs it, and checks the status and the written bytes, with Samples turning
// those bytes into numbers. Stages, set as the observer, records which passes ran. folder_ must
// stay declared first, since dir_, src_ and dst_ are initialised from it.
class ProcessFileTest : public ::testing::Test {
 protected:
  // Failures are reported with EXPECT because ASSERT needs a void function; the request is
  // returned even if sox or the header read failed.
  kv::files::ProcessRequest Request(const std::string& format, const std::string& effects) {
    const std::string cmd = "sox -n -b 16 " + format + " '" + src_ + "' " + effects;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    kv::files::ProcessRequest r;
    r.source = src_;
    r.target = dst_;
    EXPECT_EQ(kv::files::ReadWaveHeader(src_, r.info).status, kv::files::HeaderStatus::kOk);
    return r;
  }
  // bytes must be even and lie within the file after offset, since memcpy takes exactly that many.
  std::vector<int16_t> Samples(const std::string& file, size_t offset, size_t bytes) {
    std::vector<int16_t> s(bytes / 2);
    if (!s.empty()) std::memcpy(s.data(), file.data() + offset, bytes);
    return s;
  }
  kvtest::TempFolder folder_;
  const std::string& dir_ = folder_.path();
  const std::string src_ = folder_ / "in.wav", dst_ = folder_ / "out.wav";
};

struct Stages : kv::files::ProcessObserver {
  std::vector<kv::files::ProcessStage> seen;
  void Progress(kv::files::ProcessStage s, int32_t, int32_t k, int32_t) override {
    // A stage is noted at its report with k equal to 0, so later reports of the same pass add
    // nothing.
    if (k == 0) seen.push_back(s);
  }
};

TEST_F(ProcessFileTest, PlainFlowWritesAWholeWorkingCopy) {
  auto req = Request("-r 22050 -c 1", "synth 1.2 sine 300 vol 0.5");
  req.bands.gains[3] = 6;
  CalcoloCoefHs(2000, 22050, 6, &req.bands.b0[3], &req.bands.b1[3], &req.bands.b2[3],
                &req.bands.a1[3], &req.bands.a2[3]);
  req.masterGainDb = -1.0;
  req.engineer = "Eve";
  Stages stages;
  req.observer = &stages;
  const auto res = kv::files::ProcessFile(req);
  ASSERT_EQ(res.status, ProcessStatus::kOk);
  EXPECT_EQ(res.clips, 0);
  EXPECT_EQ(stages.seen, std::vector<kv::files::ProcessStage>{kv::files::ProcessStage::kProcessing});

  const std::string out = Slurp(dst_);
  const int32_t n = req.info.DataBytes;
  // 124 is the 44-byte header plus the 80 bytes of the LIST chunk around the name; "Eve" and a
  // closing zero byte make the 4.
  ASSERT_EQ(out.size(), static_cast<size_t>(124 + n + 4));  // engineer of 3 bytes: N = 4
  kv::files::SoundFileInfo back;
  ASSERT_EQ(kv::files::ReadWaveHeader(dst_, back).status, kv::files::HeaderStatus::kOk);
  EXPECT_EQ(back.DataOffset, 44);
  EXPECT_EQ(back.DataBytes, n);
  EXPECT_EQ(back.SampleRate, 22050);
  EXPECT_EQ(back.Channels, 1);
  EXPECT_EQ(out.substr(44 + static_cast<size_t>(n), 4), "LIST");

  // The samples are those of the first-order shelf and the gain, run directly.
  const std::string in = Slurp(src_);
  const auto x = Samples(in, static_cast<size_t>(req.info.DataOffset), static_cast<size_t>(n));
  const auto y = Samples(out, 44, static_cast<size_t>(n));
  const double lin = std::pow(10.0, -1.0 * 0.05);
  double x1 = 0, y1 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // x1 and y1 hold the previous input and the previous filter output before gain and rounding.
    // Feeding back the scaled or rounded value would drift away from the expected samples.
    const double v = req.bands.b0[3] * x[i] + req.bands.b1[3] * x1 - req.bands.a1[3] * y1;
    x1 = x[i];
    y1 = v;
    const double g = v * lin;
    // Rounds to nearest with halves towards zero: 2.5 gives ceil(2.0) = 2, 2.6 gives ceil(2.1) =
    // 3, and copysign makes -2.5 into -2.
    ASSERT_EQ(y[i], static_cast<int16_t>(std::copysign(std::ceil(std::fabs(g) - 0.5), g))) << i;
  }
}

TEST_F(ProcessFileTest, NormalisingFlowScansThenLandsThePeak) {
  auto req = Request("-r 44100 -c 2", "synth 0.7 sine 200 sine 3000 vol 0.25");
  req.bands.gains[0] = 9;
  CalcoloCoefMd(1, 3000, 44100, 9, 800, &req.bands.b0[0], &req.bands.b1[0], &req.bands.b2[0],
                &req.bands.a1[0], &req.bands.a2[0]);
  req.masterGainDb = -40.0;  // not used by this flow
  req.normalize = true;
  req.normalizeDb = -1.0;
  Stages stages;
  req.observer = &stages;
  const auto res = kv::files::ProcessFile(req);
  ASSERT_EQ(res.status, ProcessStatus::kOk);
  // A positive gain means the scan found the filtered peak below the -1 dB target.
  EXPECT_GT(res.scanGainDb, 0.0);
  EXPECT_EQ(stages.seen, (std::vector<kv::files::ProcessStage>{kv::files::ProcessStage::kScanning,
                                                               kv::files::ProcessStage::kProcessing}));
  const std::string out = Slurp(dst_);
  int peak = 0;
  for (int16_t s : Samples(out, 44, static_cast<size_t>(res.dataBytes)))
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  // -1 dB of full scale is 32767 * 0.8913, about 29204; the tolerance leaves room for rounding to
  // whole samples.
  EXPECT_NEAR(peak, 32767 * std::pow(10.0, -0.05), 1.0);
}

TEST_F(ProcessFileTest, PartialLastFrameIsLeftOut) {
  auto req = Request("-r 44100 -c 2", "synth 0.1 sine 440");
  req.info.DataBytes -= 2;  // half a stereo frame short
  const auto res = kv::files::ProcessFile(req);
  ASSERT_EQ(res.status, ProcessStatus::kOk);
  EXPECT_EQ(res.dataBytes % 4, 0);
  // 0.1 s is 4410 frames or 17640 bytes. The request claims 17638, and the last whole 4-byte frame
  // ends at 17636.
  EXPECT_EQ(res.dataBytes, req.info.DataBytes - 2);
  kv::files::SoundFileInfo back;
  ASSERT_EQ(kv::files::ReadWaveHeader(dst_, back).status, kv::files::HeaderStatus::kOk);
  EXPECT_EQ(back.DataBytes, res.dataBytes);
}

TEST_F(ProcessFileTest, FailuresAreToldApart) {
  auto req = Request("-r 44100 -c 1", "synth 0.1 sine 440");
  auto same = req;
  // The link has another path text but leads to the source, so comparing the two strings would not
  // catch it.
  same.target = dir_ + "/link.wav";
  ASSERT_EQ(::symlink(src_.c_str(), same.target.c_str()), 0);
  const std::string before = Slurp(src_);
  EXPECT_EQ(kv::files::ProcessFile(same).status, ProcessStatus::kSameFile);
  EXPECT_EQ(Slurp(src_), before);

  auto noDir = req;
  noDir.target = dir_ + "/missing/out.wav";
  EXPECT_EQ(kv::files::ProcessFile(noDir).status, ProcessStatus::kTargetError);

  // req.info still describes the real file, so the missing source shows up when it is opened.
  // Normalising opens it first for the scan, the plain flow for processing, and both must give the
  // same status.
  auto gone = req;
  gone.source = dir_ + "/gone.wav";
  gone.normalize = true;
  EXPECT_EQ(kv::files::ProcessFile(gone).status, ProcessStatus::kSourceError);
  gone.normalize = false;
  EXPECT_EQ(kv::files::ProcessFile(gone).status, ProcessStatus::kSourceError);
}

TEST(DistortionMessage, Text) {
  EXPECT_EQ(kv::files::DistortionMessage(1234),
            "Distortion has occured (1234 samples out of range). Please, decrease the value of "
            "volume slider");
}

}  // namespace
