// The headroom texts of the process preferences dialog and kelva25-process
// --scan, over a table of measurements, and the pass over a file against
// ProcessFile's own run of it (whole frames only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/files/Headroom.h"

namespace {

using kv::files::HeadroomResult;
using kv::files::HeadroomStatus;

// Fills in a result by hand, so the text tests need no file and no scan. The peaks are those at 0
// dB; volume is kept apart in volumeDb. For mono, dbfsRight is a filler the texts must ignore.
HeadroomResult Result(int16_t channels, double dbfsLeft, double dbfsRight, int64_t clips, double safe,
                      double volume = 0.0) {
  HeadroomResult r;
  r.channels = channels;
  r.volumeDb = volume;
  r.headroom.peakDbfs[0] = dbfsLeft;
  r.headroom.peakDbfs[1] = dbfsRight;
  r.headroom.clips = clips;
  // NaN here means that no volume avoids clipping.
  r.headroom.safeVolumeDb = safe;
  return r;
}

// The dialog line shows U+2212 as its minus sign, while the scan report below keeps the plain
// ASCII hyphen.
const std::string kMinus = "\u2212";

TEST(HeadroomTexts, TheDialogLine) {
  struct Case {
    HeadroomResult r;
    std::string line;
  };
  // The line shows the louder channel's peak plus the volume: -7.26 at +3 dB gives -4.26, shown as
  // 4.3 below zero. The clip count, not the printed peak, picks the wording: -3.0 at +3 dB prints
  // +0.0 and still reports 12 clipped samples.
  const Case cases[] = {
      {Result(2, -1.3, -4.0, 0, 1.3), "Peak after equalising: " + kMinus + "1.3 dBFS (fits)"},
      {Result(1, -7.26, 0, 0, 3.0, 3.0), "Peak after equalising: " + kMinus + "4.3 dBFS (fits)"},
      {Result(2, -9.0, 2.4, 1234, -2.45),
       "Peak after equalising: +2.4 dBFS: 1234 samples would clip; a volume of " + kMinus +
           "2.45 dB or lower avoids it"},
      {Result(1, 0.3, 0, 1, -0.3, 0.0),
       "Peak after equalising: +0.3 dBFS: 1 sample would clip; a volume of " + kMinus + "0.30 dB or lower avoids it"},
      {Result(1, -3.0, 0, 12, 0.97, 3.0),
       "Peak after equalising: +0.0 dBFS: 12 samples would clip; a volume of +0.97 dB or lower avoids it"},
      {Result(2, -HUGE_VAL, -HUGE_VAL, 0, 3.0), "Peak after equalising: silence (fits)"},
      {Result(1, 300.0, 0, 99, std::nan("")), "Peak after equalising: +300.0 dBFS: 99 samples would clip, even at the lowest volume"},
  };
  for (const Case& c : cases) EXPECT_EQ(kv::files::HeadroomLine(c.r), c.line);
  // A failed status must replace the whole measurement text, whatever the figures hold.
  HeadroomResult failed;
  failed.status = HeadroomStatus::kSourceError;
  EXPECT_EQ(kv::files::HeadroomLine(failed), "Peak after equalising: the file cannot be read");
}

TEST(HeadroomTexts, TheScanReport) {
  // Unlike the dialog line, the report gives the peaks without the volume: -1.304 at -0.50 dB
  // still reads -1.30, not -1.80.
  EXPECT_EQ(kv::files::HeadroomReport(Result(2, -1.304, 2.405, 1234, -2.45, -0.5)),
            "Peak after equalising, left: -1.30 dBFS\n"
            "Peak after equalising, right: +2.40 dBFS\n"
            "At a volume of -0.50 dB: 1234 samples would clip\n"
            "Highest volume that clips nothing: -2.45 dB\n");
  EXPECT_EQ(kv::files::HeadroomReport(Result(1, -HUGE_VAL, 0, 0, 3.0)),
            "Peak after equalising: -inf dBFS\n"
            "At a volume of +0.00 dB: 0 samples would clip\n"
            "Highest volume that clips nothing: +3.00 dB\n");
  EXPECT_EQ(kv::files::HeadroomReport(Result(1, 200.0, 0, 1, std::nan(""))),
            "Peak after equalising: +200.00 dBFS\n"
            "At a volume of +0.00 dB: 1 sample would clip\n"
            "Highest volume that clips nothing: none (even -90.00 dB clips)\n");
  EXPECT_EQ(kv::files::SignedDb(-0.004, 2), "+0.00");  // no minus on a shown zero
}

// A stereo file whose data ends in half a frame: the pass measures and counts
// the frames ProcessFile writes, and stops when asked.
TEST(Headroom, ThePassCoversWhatProcessFileWrites) {
  // The process id keeps test processes that share the temporary folder from overwriting each
  // other's files.
  const std::string dir = ::testing::TempDir();
  const std::string src = dir + "headroom_src_" + std::to_string(::getpid()) + ".raw";
  const std::string dst = dir + "headroom_dst_" + std::to_string(::getpid()) + ".wav";
  std::vector<int16_t> s;
  // Even entries are left samples, odd ones right. At +1 dB, a factor of about 1.122, the right
  // channel's 31000 becomes about 34780 and clips, while the left's -20000 stays in range.
  for (int i = 0; i < 40000; ++i) s.push_back(static_cast<int16_t>(i % 2 ? 31000 - i % 7 : -20000));
  s.push_back(32767);  // a left sample without its right: not a whole frame
  {
    // The inner block closes the stream, so all samples are on disk before the scan opens the
    // file.
    std::ofstream f(src, std::ios::binary);
    f << std::string(44, '\0');
    f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
  }
  kv::files::SoundFileInfo info;
  info.Channels = 2;
  info.BitsPerSample = 16;
  info.SampleRate = 44100;
  info.DataOffset = 44;
  // 40001 samples make 80002 bytes: 20000 frames of 4 bytes and 2 bytes over.
  info.DataBytes = static_cast<int32_t>(s.size() * 2);  // the data chunk holds the odd sample
  kv::files::BandState bands;
  const HeadroomResult h = kv::files::ScanHeadroomFile(src, info, bands, 1.0);
  ASSERT_EQ(h.status, HeadroomStatus::kOk);
  kv::files::ProcessRequest req;
  req.source = src;
  req.target = dst;
  req.info = info;
  // Must equal the volume given to the scan, or the two clip counts could not be compared.
  req.masterGainDb = 1.0;
  const kv::files::ProcessResult run = kv::files::ProcessFile(req);
  ASSERT_EQ(run.status, kv::files::ProcessStatus::kOk);
  EXPECT_EQ(h.headroom.clips, run.clips);
  EXPECT_GT(run.clips, 0);
  // The extremes are taken before the volume is applied, hence 31000 and not 34780.
  EXPECT_EQ(h.headroom.highest[1], 31000.0);
  EXPECT_EQ(h.headroom.lowest[0], -20000.0);
  EXPECT_EQ(h.headroom.highest[0], 0.0);  // the lone 32767 is not filtered, so not measured

  int asked = 0;
  // Block 0 is let through and block 1 refused, so the callback runs exactly twice.
  const HeadroomResult stopped =
      kv::files::ScanHeadroomFile(src, info, bands, 1.0, [&asked](int32_t k, int32_t) { return ++asked, k < 1; });
  EXPECT_EQ(stopped.status, HeadroomStatus::kStopped);
  EXPECT_EQ(asked, 2);
  ::unlink(src.c_str());
  ::unlink(dst.c_str());
}

}  // namespace
