// One acceptance rule: every file of the table goes through the program's
// header reader (with the program's 16-bit and channel check) and through
// Preview on the virtual device. Both must accept it or both refuse it, each
// with its own expected verdict; an accepted file must play exactly the
// sample bytes the header reader points at, which are the bytes the table
// expects (for files that sox and ffmpeg write, what sox itself decodes).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/files/WaveFile.h"
#include "eqplay/tests/engine_fixture.h"
#include "platform/testing/BlockingGuard.h"
#include "platform/testing/CommandOutput.h"

namespace {

using namespace eqtest;
using kv::files::HeaderStatus;

struct Row {
  const char* name;
  std::string bytes;      // the file, or empty when `make` writes it
  std::string make;       // a shell command writing the file to $F
  int32_t preview;        // Preview's code: 0 plays
  HeaderStatus header;    // the header reader's verdict
  std::string check;      // the program's format check: "" passes
  std::string samples;    // for accepted files: the bytes played; "sox" for sox's own decoding
};

std::vector<Row> Rows() {
  const std::string pcm = Pcm(Noise(2 * 150, 9000, 4));  // 150 stereo frames
  const std::string fmt = Chunk("fmt ", FmtPayload(Fmt{}));
  const std::string data = Chunk("data", pcm);
  const auto with = [&](Fmt f) { return Riff(Chunk("fmt ", FmtPayload(f)) + data); };
  const Fmt align0{.blockAlign = 0}, align3{.blockAlign = 3}, ext{.extensible = true},
      extFloat{.extensible = true, .subformat = 3}, floatFmt{.tag = 3, .bits = 32},
      b8{.channels = 1, .bits = 8}, c3{.channels = 3}, c65535{.channels = 65535}, mono{.channels = 1, .rate = 22050};
  std::string guid = FmtPayload(ext);
  guid[24 + 9] ^= 0x55;  // the sub-format starts 1 0, but the rest of its GUID is not PCM's
  std::string noExtension = FmtPayload(ext);
  noExtension[16] = 0;  // extension size 0: the sub-format is not there
  std::string claims = Riff(fmt + "data" + std::string("\xA0\x86\x01\0", 4) + pcm + "xyz");
  std::string noFrame = Riff(fmt + "data" + std::string("\xA0\x86\x01\0", 4) + "xyz");
  const std::string sox = "sox -q -n -r 44100 -c 2 -b 16 -t wav - synth 0.05 sine 440 sine 660";
  const std::string ffmpeg =
      "ffmpeg -nostdin -v error -f lavfi -i sine=f=440:r=32000:d=0.05 -ac 1 -c:a pcm_s16le "
      "-f wav pipe:1";
  return {
      {"canonical", with(Fmt{}), "", 0, HeaderStatus::kOk, "", pcm},
      {"RIFF size 0", Riff(fmt + data, "WAVE", 0), "", 0, HeaderStatus::kOk, "", pcm},
      {"RIFF size 36 on a file with data", Riff(fmt + data, "WAVE", 36), "", 0, HeaderStatus::kOk, "", pcm},
      {"block align 0", with(align0), "", 0, HeaderStatus::kOk, "", pcm},
      {"block align 3", with(align3), "", 0, HeaderStatus::kOk, "", pcm},
      {"extensible PCM", with(ext), "", 0, HeaderStatus::kOk, "", pcm},
      {"extensible, GUID wrong past its first two bytes", Riff(Chunk("fmt ", guid) + data), "", 8,
       HeaderStatus::kNotPcm, "", ""},
      {"extensible with extension size 0", Riff(Chunk("fmt ", noExtension) + data), "", 8,
       HeaderStatus::kNotPcm, "", ""},
      {"extensible float", with(extFloat), "", 8, HeaderStatus::kNotPcm, "", ""},
      {"float", with(floatFmt), "", 8, HeaderStatus::kNotPcm, "", ""},
      {"duplicate fmt: the first counts",
       Riff(fmt + Chunk("fmt ", FmtPayload(mono)) + data), "", 0, HeaderStatus::kOk, "", pcm},
      {"data before fmt, then data again",
       Riff(Chunk("data", "abcd") + fmt + Chunk("junk", "odd") + data), "", 0, HeaderStatus::kOk, "", pcm},
      {"data only before fmt", Riff(data + fmt), "", 10, HeaderStatus::kNoData, "", ""},
      {"no data", Riff(fmt), "", 10, HeaderStatus::kNoData, "", ""},
      {"empty data chunk", Riff(fmt + Chunk("data", "")), "", 11, HeaderStatus::kEmptyData, "", ""},
      {"one byte of data", Riff(fmt + Chunk("data", "a")), "", 11, HeaderStatus::kEmptyData, "", ""},
      {"data past the end: read to the end in whole frames", claims, "", 0, HeaderStatus::kOk, "",
       pcm},
      {"data past the end without a whole frame", noFrame, "", 11, HeaderStatus::kEmptyData, "", ""},
      {"no fmt", Riff(data), "", 4, HeaderStatus::kNoFormat, "", ""},
      {"fmt of 8 bytes", Riff(Chunk("fmt ", "abcdefgh") + data), "", 7, HeaderStatus::kNoFormat, "", ""},
      {"fmt claiming more than any format chunk",
       Riff(Chunk("fmt ", FmtPayload(Fmt{}), (1 << 20) + 2) + data), "", 7, HeaderStatus::kNoFormat, "", ""},
      {"fmt cut short by the end of the file", Riff(fmt).substr(0, 30), "", 7, HeaderStatus::kTruncated,
       "", ""},
      {"RIFF cut before its form type", "RIFF" + std::string(4, '\0') + "WA", "", 3,
       HeaderStatus::kTruncated, "", ""},
      {"not RIFF", "plain text, no sound", "", 3, HeaderStatus::kNotWave, "", ""},
      {"RIFF of another form", Riff(fmt + data, "AVI "), "", 3, HeaderStatus::kNotWave, "", ""},
      {"8-bit", with(b8), "", EQPLAY_NOT_16BIT_STEREO, HeaderStatus::kOk, kv::files::kMsg16Bit, ""},
      // Refused for their channels from the format alone, as the preview does,
      // also when a frame of them is larger than the data.
      {"three channels", with(c3), "", EQPLAY_NOT_16BIT_STEREO, HeaderStatus::kUnsupported, "", ""},
      {"65535 channels", with(c65535), "", EQPLAY_NOT_16BIT_STEREO, HeaderStatus::kUnsupported, "", ""},
      // What real writers leave: sizes they cannot go back to fix on a pipe,
      // and downloads cut short.
      {"sox to a pipe", "", sox + " 2>/dev/null | cat > \"$F\"", 0, HeaderStatus::kOk, "", "sox"},
      {"ffmpeg to a pipe", "", ffmpeg + " 2>/dev/null > \"$F\"", 0, HeaderStatus::kOk, "", "sox"},
      {"ffmpeg to a pipe, cut inside a frame", "", ffmpeg + " 2>/dev/null | head -c 2001 > \"$F\"", 0,
       HeaderStatus::kOk, "", "sox"},
      {"sox file cut short", "",
       "sox -q -n -r 44100 -c 2 -b 16 \"$F.full.wav\" synth 0.05 sine 440 && "
       "head -c 5003 \"$F.full.wav\" > \"$F\" && rm \"$F.full.wav\"",
       0, HeaderStatus::kOk, "", "sox"},
  };
}

TEST(ReaderAgreement, HeaderReaderAndPreviewAcceptAndRefuseTheSameFiles) {
  Panel p;
  const int32_t virt = VirtualDevice();
  const std::string path = OwnPath("agree.wav");
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    if (row.make.empty()) {
      WriteFile("agree.wav", row.bytes);
    } else {
      ASSERT_EQ(std::system(("F='" + path + "'; " + row.make).c_str()), 0);
    }
    kv::files::SoundFileInfo info;
    const kv::files::HeaderResult header = kv::files::ReadWaveHeader(path, info);
    EXPECT_EQ(header.status, row.header) << kv::files::HeaderMessage(header);
    const std::string check =
        header.status == HeaderStatus::kOk ? kv::files::CheckSoundFile(info) : std::string();
    EXPECT_EQ(check, row.check);
    const bool programOpens = header.status == HeaderStatus::kOk && check.empty();

    const std::string cap = CaptureTo("agree_capture.wav");
    const int32_t code = Play(p, virt, path, BlockBytesFor(5, 2, 44100), Settings{});
    EXPECT_EQ(code, row.preview);
    EXPECT_EQ(programOpens, code == 0);
    if (code != 0) {
      EXPECT_EQ(PhaseNow(), Phase::kIdle);
      continue;
    }
    ASSERT_TRUE(WaitEnded());
    // The preview played the bytes the header reader points at, in the
    // format it read.
    const std::string file = Slurp(path);
    ASSERT_LE(static_cast<size_t>(info.DataOffset) + static_cast<size_t>(info.DataBytes), file.size());
    const std::string pointed = file.substr(static_cast<size_t>(info.DataOffset),
                                            static_cast<size_t>(info.DataBytes));
    const std::string expected = row.samples == "sox" ? kvtest::CommandOutput("sox -q '" + path + "' -t raw - 2>/dev/null") : row.samples;
    EXPECT_EQ(pointed.size(), expected.size());
    EXPECT_TRUE(pointed == expected);
    int channels = 0;
    const std::vector<int16_t> played = ReadSamples(cap, &channels);
    EXPECT_EQ(channels, info.Channels);
    EXPECT_EQ(kvtest::GetLe32(Slurp(cap), 24), static_cast<uint32_t>(info.SampleRate));
    EXPECT_TRUE(Pcm(played) == pointed) << played.size() * 2 << " bytes played";
  }
}

// A FIFO named as the sound file: both refuse it at once, the program's
// window thread never waits for a writer.
TEST(ReaderAgreement, FifoIsRefusedByBothWithoutBlocking) {
  Panel p;
  const int32_t virt = VirtualDevice();
  const kvtest::TempFolder dir;
  const std::string fifo = dir / "sound.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HeaderStatus header = HeaderStatus::kOk;
  int32_t code = 0;
  EXPECT_TRUE(kvtest::ReturnsWithin(fifo, [&] {
    kv::files::SoundFileInfo info;
    header = kv::files::ReadWaveHeader(fifo, info).status;
  }));
  EXPECT_TRUE(kvtest::ReturnsWithin(fifo, [&] {
    code = Play(p, virt, fifo, BlockBytesFor(5, 2, 44100), Settings{});
  }));
  EXPECT_EQ(header, HeaderStatus::kCannotOpen);
  EXPECT_EQ(code, EQPLAY_CANNOT_OPEN_FILE);
  ExpectStoppedControls(p);
}

}  // namespace
