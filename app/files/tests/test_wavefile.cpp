// The WAV header reader over hand-made headers and files that sox and ffmpeg
// write; the header and INFO chunk writers byte by byte, and read back by sox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/files/WaveFile.h"
#include "platform/testing/BlockingGuard.h"
#include "platform/testing/CommandOutput.h"

namespace {

using kv::files::HeaderStatus;
using kv::files::SoundFileInfo;

// Checks the WAV header reader and writers against bytes put together by hand and against other
// tools. Le32, Le16, Chunk, Fmt and Riff build little-endian header strings from the inside out,
// and Parse hands them to the reader in memory. FilesOnDisk gives the disk tests a folder each. A
// working copy is made there in a fixed order: WriteWaveHeader, then the samples appended, then
// WriteInfoChunk with the same info and engineer, because the header already holds the final RIFF
// size.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
// Keeps the low 16 bits, which come first in little-endian order: 0x1234 gives the bytes 34 12.
std::string Le16(uint32_t v) { return Le32(v).substr(0, 2); }

// The size field counts the body without its pad byte: a body of "abc" states 3 but takes 12 bytes
// in all, 8 of header, 3 of body and 1 of padding.
std::string Chunk(const std::string& id, const std::string& body, bool pad = true) {
  std::string c = id + Le32(static_cast<uint32_t>(body.size())) + body;
  if (pad && body.size() % 2 == 1) c += '\0';
  return c;
}

// size is the length of the chunk body: 16 for the plain form, 18 or more with an extension whose
// own length is size - 18. Multiplying before dividing by 8 matters for small samples: 2 channels
// of 4 bits give a block of 1 byte, where 4 / 8 first would give 0.
std::string Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, size_t size = 16) {
  std::string b = Le16(tag) + Le16(ch) + Le32(rate) + Le32(rate * ch * bits / 8) +
                  Le16(ch * bits / 8) + Le16(bits);
  if (size >= 18) b += Le16(static_cast<uint32_t>(size - 18));
  if (size == 40) {  // extensible: valid bits, channel mask, sub-format GUID (PCM)
    // The explicit length 14 is needed because the literal begins with zero bytes and would
    // otherwise be taken as empty. The parts add up to 18 + 2 + 4 + 2 + 14 = 40.
    b += Le16(bits) + Le32(3) + Le16(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  // Cuts or zero-fills to the size asked for; a size of 20 gets two zero bytes after the extension
  // length.
  b.resize(size, '\0');
  return Chunk("fmt ", b);
}

// The RIFF size leaves out the first 8 bytes of the file, so it is the chunks plus the 4 bytes of
// "WAVE".
std::string Riff(const std::string& chunks) {
  return "RIFF" + Le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

kv::files::HeaderResult Parse(const std::string& bytes, SoundFileInfo& info) {
  return kv::files::ParseWaveHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     info);
}

TEST(ParseWaveHeader, FindsDataPastAnyChunks) {
  const std::string data = Chunk("data", std::string(400, '\x11'));
  struct Case {
    const char* name;
    std::string bytes;
    int32_t offset;
  };
  // The canonical 44 is 12 for RIFF and WAVE, 24 for fmt and 8 for the data chunk's own header;
  // whatever lies between adds its header, body and pad byte. "abc" adds 12, and a reader that
  // forgot the pad would land on 55. In the LIST case the \0 ends the C string, so the body is 8 +
  // 4 + 5 = 17 bytes and Chunk pads it, giving 8 + 18 = 26. The JUNK case puts the data at 84052,
  // too far for a 16-bit offset.
  const Case cases[] = {
      {"canonical", Riff(Fmt(1, 2, 44100, 16) + data), 44},
      {"18-byte fmt", Riff(Fmt(1, 2, 44100, 16, 18) + data), 46},
      {"fact chunk", Riff(Fmt(1, 2, 44100, 16) + Chunk("fact", Le32(100)) + data), 56},
      {"odd chunk and its pad byte", Riff(Fmt(1, 2, 44100, 16) + Chunk("junk", "abc") + data), 56},
      {"two chunks between", Riff(Fmt(1, 2, 44100, 16) + Chunk("fact", Le32(1)) +
                                  Chunk("LIST", "INFOISFT" + Le32(5) + "abcde\0") + data),
       44 + 12 + 26},
      {"data past byte 32767", Riff(Fmt(1, 2, 44100, 16) + Chunk("JUNK", std::string(40000, 'j')) + data),
       44 + 40008},
      {"extensible PCM", Riff(Fmt(0xFFFE, 2, 44100, 16, 40) + data), 68},
  };
  for (const Case& c : cases) {
    SoundFileInfo info;
    const auto r = Parse(c.bytes, info);
    EXPECT_EQ(r.status, HeaderStatus::kOk) << c.name;
    EXPECT_EQ(info.DataOffset, c.offset) << c.name;
    EXPECT_EQ(info.DataBytes, 400) << c.name;
    EXPECT_EQ(info.Channels, 2) << c.name;
    EXPECT_EQ(info.SampleRate, 44100) << c.name;
    EXPECT_EQ(info.BitsPerSample, 16) << c.name;
  }
}

// The same info is parsed into twice. The first file has a 12-byte fact chunk and puts the data at
// 56; an offset kept or added to from that run would show in the second, where it must be 44.
TEST(ParseWaveHeader, NothingOfAnEarlierFileCarriesOver) {
  SoundFileInfo info;
  ASSERT_EQ(Parse(Riff(Fmt(1, 1, 22050, 16) + Chunk("fact", Le32(9)) + Chunk("data", "abcd")), info)
                .status,
            HeaderStatus::kOk);
  EXPECT_EQ(info.DataOffset, 56);
  ASSERT_EQ(Parse(Riff(Fmt(1, 1, 22050, 16) + Chunk("data", "abcd")), info).status,
            HeaderStatus::kOk);
  EXPECT_EQ(info.DataOffset, 44);
}

TEST(ParseWaveHeader, RefusesBrokenHeadersWithAReason) {
  const std::string good = Riff(Fmt(1, 2, 44100, 16) + Chunk("data", std::string(8, '\0')));
  std::string beyond = good;
  beyond.resize(beyond.size() - 5);  // 3 bytes left: no whole frame
  struct Case {
    const char* name;
    std::string bytes;
    HeaderStatus status;
    const char* message;  // a part of the message
  };
  // What is missing decides the status. Eight bytes starting with "RIFF" count as truncated, since
  // the form is not there to be judged, while a complete form other than WAVE is no WAV. Thirty
  // bytes stop 10 bytes into the 16-byte fmt body. A data chunk ahead of fmt is not accepted as
  // the data, so that file ends as kNoData. A fmt body of 8 bytes is too short and counts as no
  // format.
  const Case cases[] = {
      {"empty", "", HeaderStatus::kNotWave, "not a WAV"},
      {"garbage", "this is not a sound file at all", HeaderStatus::kNotWave, "not a WAV"},
      {"RIFF of another form", "RIFF" + Le32(4) + "AVI ", HeaderStatus::kNotWave, "not a WAV"},
      {"cut after RIFF", "RIFF" + Le32(100), HeaderStatus::kTruncated, "incomplete"},
      {"cut inside fmt", good.substr(0, 30), HeaderStatus::kTruncated, "incomplete"},
      {"no chunks", Riff(""), HeaderStatus::kNoFormat, "fmt"},
      {"data before fmt", Riff(Chunk("data", "ab") + Fmt(1, 2, 44100, 16)), HeaderStatus::kNoData, "no data"},
      {"short fmt", Riff(Chunk("fmt ", "abcdefgh") + Chunk("data", "ab")), HeaderStatus::kNoFormat, "fmt"},
      {"no data", Riff(Fmt(1, 2, 44100, 16)), HeaderStatus::kNoData, "no data"},
      {"data beyond the file, less than a frame there", beyond, HeaderStatus::kEmptyData,
       "holds no samples"},
      {"empty data", Riff(Fmt(1, 2, 44100, 16) + Chunk("data", "")), HeaderStatus::kEmptyData,
       "holds no samples"},
      {"float", Riff(Fmt(3, 2, 44100, 32) + Chunk("data", "abcdefgh")), HeaderStatus::kNotPcm,
       "professional 16-bit"},
      {"ADPCM", Riff(Fmt(2, 2, 44100, 4, 20) + Chunk("data", "abcd")), HeaderStatus::kNotPcm, "not PCM"},
  };
  for (const Case& c : cases) {
    SoundFileInfo info;
    const auto r = Parse(c.bytes, info);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Only a fragment of each message is looked for, so the rest of the wording may change. Float
    // and ADPCM share kNotPcm but expect different fragments, which is why HeaderMessage takes the
    // whole result and not just the status.
    EXPECT_NE(kv::files::HeaderMessage(r).find(c.message), std::string::npos)
        << c.name << ": " << kv::files::HeaderMessage(r);
  }
}

TEST(CheckSoundFile, RefusalsInTheProgramsOrder) {
  struct Case {
    int16_t bits, channels;
    int32_t rate;
    std::string message;
  };
  // An empty message means the file is accepted. The 8-bit row at 11025 Hz breaks two rules and
  // must get the 16-bit message, so the bit depth is tested before the rate. 15999 and 16000 stand
  // on either side of the rate limit.
  const Case cases[] = {
      {16, 2, 44100, ""},
      {16, 1, 16000, ""},
      {16, 1, 22050, ""},
      {8, 2, 11025, kv::files::kMsg16Bit},
      {24, 2, 44100, kv::files::kMsg16Bit},
      {16, 2, 11025, kv::files::kMsgRate},
      {16, 2, 15999, kv::files::kMsgRate},
      {16, 3, 44100, kv::files::kMsgChannels},
      {16, 0, 44100, kv::files::kMsgChannels},
  };
  for (const Case& c : cases) {
    SoundFileInfo info;
    info.BitsPerSample = c.bits;
    info.Channels = c.channels;
    info.SampleRate = c.rate;
    EXPECT_EQ(kv::files::CheckSoundFile(info), c.message) << c.bits << " " << c.channels << " " << c.rate;
  }
  // The table compares with the constants themselves and would still pass if their text changed;
  // these two lines pin the wording.
  EXPECT_STREQ(kv::files::kMsg16Bit, "Kelvara supports only professional 16-bit soundfiles");
  EXPECT_STREQ(kv::files::kMsgRate, "Sample rate must be greater (or equal) than 16000 Hz");
}

// Keeps copies of what it was told, so last shows the facts as they stood at the moment of the
// call, whatever happens to info later.
struct Recorder : kv::files::FileFactsObserver {
  int calls = 0;
  SoundFileInfo last;
  std::string path;
  void FileFactsChanged(const SoundFileInfo& info, const std::string& p) override {
    ++calls;
    last = info;
    path = p;
  }
};

TEST(UpdateFileFacts, FramesAndLength) {
  struct Case {
    int32_t bytes;
    int16_t bits, channels;
    int32_t rate;
    int32_t frames;
    float seconds;
  };
  // Frames are bytes over bytes per sample over channels: 1764000 / 2 / 2 = 441000, and at 44100
  // Hz that is 10 seconds. The length comes from the rounded frame count, so 14 bytes last 4 /
  // 44100 and not 3.5 / 44100 of a second.
  const Case cases[] = {
      {1764000, 16, 2, 44100, 441000, 10.0f},
      {44100, 16, 1, 22050, 22050, 1.0f},
      {10, 16, 2, 44100, 2, static_cast<float>(2.0 / 44100)},   // 2.5 frames: halves to even
      {14, 16, 2, 44100, 4, static_cast<float>(4.0 / 44100)},   // 3.5 frames
      {300, 8, 2, 16000, 150, static_cast<float>(150.0 / 16000)},  // 8 bits: one byte a sample
      {300, 16, 3, 16000, 150, static_cast<float>(150.0 / 16000)}, // 3 channels count as one
  };
  for (const Case& c : cases) {
    SoundFileInfo info;
    info.DataBytes = c.bytes;
    info.BitsPerSample = c.bits;
    info.Channels = c.channels;
    info.SampleRate = c.rate;
    Recorder rec;
    kv::files::UpdateFileFacts(info, "/x/song.wav", &rec);
    EXPECT_EQ(info.SampleFrames, c.frames) << c.bytes;
    // The floats are compared exactly, so the expected values are divided as double and then
    // narrowed, and the code has to arrive at the same float.
    EXPECT_EQ(info.LengthSeconds, c.seconds) << c.bytes;
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.path, "/x/song.wav");
    // The observer must see the new frame count, so it has to be told after the fields are filled.
    EXPECT_EQ(rec.last.SampleFrames, c.frames);
  }
  SoundFileInfo zeroRate;
  zeroRate.DataBytes = 400;
  zeroRate.BitsPerSample = 16;
  zeroRate.SampleRate = 0;
  zeroRate.LengthSeconds = 7.5f;
  kv::files::UpdateFileFacts(zeroRate, "", nullptr);
  // Channels is left at its default here; 100 frames from 400 bytes of 16-bit samples means that
  // default counts as two channels. The null observer shows that one is optional.
  EXPECT_EQ(zeroRate.SampleFrames, 100);
  EXPECT_EQ(zeroRate.LengthSeconds, 7.5f);  // kept: no division by a zero rate
}

class FilesOnDisk : public ::testing::Test {
 protected:
  // The test name and process id go into the folder name, so tests running at the same time in
  // separate processes do not write over each other's files.
  void SetUp() override {
    dir_ = ::testing::TempDir() + "wavefile_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0755);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // A file that cannot be opened reads as an empty string, so the comparison that follows fails
  // instead of this helper.
  std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {(std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()};
  }
  std::string dir_;
};

TEST_F(FilesOnDisk, HeaderBytesOfTheWorkingCopy) {
  struct Case {
    int16_t channels;
    int32_t rate;
    uint16_t align;
    uint32_t byteRate;
    std::string engineer;
    uint32_t riffExtra;
  };
  // riffExtra is what the finished file will hold beyond the samples, less the 8 bytes the RIFF
  // size leaves out: 124 - 8 + 2 = 118 with no engineer, 124 - 8 + 6 = 122 for "Alice". The header
  // is written before any of that exists, which is why it needs the engineer's name.
  const Case cases[] = {{2, 44100, 4, 176400, "", 118}, {1, 22050, 2, 44100, "Alice", 122}};
  for (const Case& c : cases) {
    SoundFileInfo info;
    info.DataBytes = 1000;
    info.BitsPerSample = 16;
    info.Channels = c.channels;
    info.SampleRate = c.rate;
    const std::string p = dir_ + "/h.wav";
    ASSERT_TRUE(kv::files::WriteWaveHeader(p, info, c.engineer));
    const std::string want = "RIFF" + Le32(1000 + c.riffExtra) + "WAVEfmt " + Le32(16) + Le16(1) +
                             Le16(c.channels) + Le32(c.rate) + Le32(c.byteRate) + Le16(c.align) +
                             Le16(16) + "data" + Le32(1000);
    // The file is compared whole, so it must be exactly the 44 header bytes with no samples yet.
    EXPECT_EQ(Slurp(p), want);
  }
}

TEST_F(FilesOnDisk, InfoChunkBytes) {
  SoundFileInfo info;
  info.DataBytes = 6;
  info.BitsPerSample = 16;
  info.Channels = 1;
  info.SampleRate = 44100;
  std::tm date{};
  date.tm_mday = 19;
  // Months in std::tm count from 0 and years from 1900, so 11 and 98 stand for December 1998.
  date.tm_mon = 11;
  date.tm_year = 98;
  struct Case {
    std::string engineer;
    uint32_t n;
  };
  // n is the name plus a zero byte, rounded up to an even length: 0 letters take 2, 5 take 6, and
  // 4 also take 6 because 4 + 1 is odd.
  for (const Case& c : {Case{"", 2}, Case{"Alice", 6}, Case{"Bob2", 6}}) {
    const std::string p = dir_ + "/i.wav";
    // The path is the same in each round, so WriteWaveHeader has to start the file afresh;
    // leftovers would shift the chunk and spoil the size below.
    ASSERT_TRUE(kv::files::WriteWaveHeader(p, info, c.engineer));
    { std::ofstream(p, std::ios::binary | std::ios::app) << "abcdef"; }
    // The stream above is closed at the end of its braces, so the six sample bytes are in the file
    // before the chunk is added behind them.
    ASSERT_TRUE(kv::files::WriteInfoChunk(p, info, c.engineer, date));
    const std::string file = Slurp(p);
    // The LIST size is 4 for "INFO", 8 + 32 for ISFT, 8 + 12 for ICRD and 8 for the IENG header,
    // together 72, plus n. The fixed fields are filled with zeros: 13 characters and 19 zeros make
    // 32, 10 and 2 make 12.
    const std::string chunk = "LIST" + Le32(72 + c.n) + "INFO" + "ISFT" + Le32(32) + "KELVARA v.2.5" +
                              std::string(19, '\0') + "ICRD" + Le32(12) + "12-19-1998" +
                              std::string(2, '\0') + "IENG" + Le32(c.n) + c.engineer +
                              std::string(c.n - c.engineer.size(), '\0');
    // The chunk starts at 50, after 44 header bytes and 6 sample bytes.
    EXPECT_EQ(file.substr(50), chunk) << c.engineer;
    EXPECT_EQ(file.size(), 124 + 6 + c.n);
    // The RIFF size in the header matches the finished file.
    EXPECT_EQ(file.substr(4, 4), Le32(static_cast<uint32_t>(file.size() - 8)));
  }
}

// Neither writer creates a missing folder; both report it through the return value.
TEST_F(FilesOnDisk, WriteFailuresAreReported) {
  SoundFileInfo info;
  info.BitsPerSample = 16;
  EXPECT_FALSE(kv::files::WriteWaveHeader(dir_ + "/missing/x.wav", info, ""));
  EXPECT_FALSE(kv::files::WriteInfoChunk(dir_ + "/missing/x.wav", info, "", std::tm{}));
}

// What sox and ffmpeg write (ffmpeg puts a LIST chunk before the data) is read
// at the right place; and sox reads what we write.
TEST_F(FilesOnDisk, FilesOfOtherTools) {
  struct Case {
    const char* tool;
    std::string cmd;
    int16_t channels;
    int32_t rate;
    int32_t frames;
  };
  const std::string a = dir_ + "/a.wav";
  // Frames are seconds times rate: 0.5 * 44100 = 22050, 0.2 * 22050 = 4410, 0.25 * 48000 = 12000
  // and 0.5 * 32000 = 16000. The tools write to one path in turn, so ffmpeg needs -y to replace
  // the file without asking; -nostdin keeps it from reading the terminal.
  const Case cases[] = {
      {"sox stereo", "sox -n -r 44100 -c 2 -b 16 '" + a + "' synth 0.5 sine 440", 2, 44100, 22050},
      {"sox mono 22050", "sox -n -r 22050 -c 1 -b 16 '" + a + "' synth 0.2 sine 440", 1, 22050, 4410},
      {"ffmpeg stereo", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:r=48000:d=0.25 "
                        "-ac 2 -c:a pcm_s16le '" + a + "'", 2, 48000, 12000},
      {"ffmpeg mono with metadata", "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "sine=f=440:r=32000:d=0.5 -metadata title=odd -metadata "
                                    "artist=abc -c:a pcm_s16le '" + a + "'", 1, 32000, 16000},
  };
  for (const Case& c : cases) {
    // Must stop the test, because a tool that failed could leave the previous case's file in place
    // to be read instead.
    ASSERT_EQ(std::system(c.cmd.c_str()), 0) << c.cmd;
    SoundFileInfo info;
    Recorder rec;
    ASSERT_EQ(kv::files::ReadWaveHeader(a, info, &rec).status, HeaderStatus::kOk) << c.tool;
    EXPECT_EQ(info.Channels, c.channels) << c.tool;
    EXPECT_EQ(info.SampleRate, c.rate) << c.tool;
    EXPECT_EQ(info.BitsPerSample, 16) << c.tool;
    EXPECT_EQ(info.SampleFrames, c.frames) << c.tool;
    EXPECT_EQ(rec.calls, 1) << c.tool;
    // The data chunk is the last one these tools write: it ends the file.
    struct stat st {};
    ::stat(a.c_str(), &st);
    EXPECT_EQ(info.DataOffset + info.DataBytes, st.st_size) << c.tool;
    // rfind with position 0 can match at the start only, so this asks whether the name begins with
    // "ffmpeg".
    if (std::string(c.tool).rfind("ffmpeg", 0) == 0) {
      // Shows that something really lies ahead of the data here; at 44 the case would not exercise
      // the skipping of chunks.
      EXPECT_GT(info.DataOffset, 44) << c.tool;
    }

    // Our working copy of the same file: header, the same samples, INFO chunk.
    const std::string b = dir_ + "/b.wav";
    ASSERT_TRUE(kv::files::WriteWaveHeader(b, info, "Tester"));
    {
      const std::string src = Slurp(a);
      // The stream is a temporary that closes at the end of the statement, so the samples are
      // written out before WriteInfoChunk opens the file.
      std::ofstream(b, std::ios::binary | std::ios::app)
          << src.substr(static_cast<size_t>(info.DataOffset), static_cast<size_t>(info.DataBytes));
    }
    ASSERT_TRUE(kv::files::WriteInfoChunk(b, info, "Tester"));
    // sox prints the number of samples per channel and a newline, which is the frame count.
    EXPECT_EQ(kvtest::CommandOutput("sox --i -s '" + b + "'"), std::to_string(c.frames) + "\n") << c.tool;
    // Both files are decoded to raw samples before hashing, so differing headers and INFO text do
    // not count, only the sound itself.
    EXPECT_EQ(kvtest::CommandOutput("sox '" + a + "' -t raw - | md5sum"), kvtest::CommandOutput("sox '" + b + "' -t raw - | md5sum"))
        << c.tool;
  }
}

TEST_F(FilesOnDisk, ReadRefusesWhatIsNoRegularFile) {
  SoundFileInfo info;
  EXPECT_EQ(kv::files::ReadWaveHeader(dir_ + "/none.wav", info).status, HeaderStatus::kCannotOpen);
  EXPECT_EQ(kv::files::ReadWaveHeader(dir_, info).status, HeaderStatus::kCannotOpen);
  const std::string fifo = dir_ + "/fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Starts as kOk so that a read that did not finish cannot pass for the expected refusal.
  HeaderStatus got = HeaderStatus::kOk;
  // Opening a pipe for reading normally waits for a writer, and there is none; the guard turns
  // such a wait into a failure instead of a hung test.
  EXPECT_TRUE(kvtest::ReturnsWithin(fifo, [&] { got = kv::files::ReadWaveHeader(fifo, info).status; }));
  EXPECT_EQ(got, HeaderStatus::kCannotOpen);
}

// Samples that end past byte 2147483647 do not fit the 32-bit signed fields.
// A sparse file (no disk used) with a true data size, and one whose size is
// a pipe writer's placeholder, both with their real length past the limit.
TEST_F(FilesOnDisk, SamplesEndingPastTheLargestOffsetAreRefusedAsTooLarge) {
  const uint64_t limit = 2147483647;
  struct Case {
    uint32_t claimed;
    uint64_t length;    // the file's length
    uint32_t samples;   // bytes of samples read, or reported as too many
    bool read;
  };
  // The samples start at byte 44, so a size of limit - 44 ends exactly on the limit and limit - 43
  // one past it. A stated size is kept as it is, though 2147483603 is no multiple of the 4-byte
  // frame. With the placeholder the size comes from the file's length and is cut to whole frames,
  // 3 bytes less: 2147483600.
  const Case cases[] = {
      // A true size: ending on the last byte there is room for, then one past it.
      {static_cast<uint32_t>(limit - 44), limit, static_cast<uint32_t>(limit - 44), true},
      {static_cast<uint32_t>(limit - 43), limit + 1, static_cast<uint32_t>(limit - 43), false},
      // A pipe writer's placeholder: what the file holds, in whole frames.
      {0xFFFFFFFFu, limit, static_cast<uint32_t>(limit - 44 - 3), true},
      {0xFFFFFFFFu, limit + 1 + 4000, static_cast<uint32_t>(limit + 1 + 4000 - 44), false},
  };
  const std::string p = dir_ + "/big.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    { std::ofstream(p, std::ios::binary) << Riff(Fmt(1, 2, 44100, 16)) + "data" + Le32(c.claimed); }
    // Extends the file to its full length with a hole that reads as zeros. The RIFF size stays at
    // 28, since the data header was added outside Riff, so the reader cannot be taking the end of
    // the samples from it.
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(c.length)), 0);
    SoundFileInfo info;
    const auto r = kv::files::ReadWaveHeader(p, info);
    if (c.read) {
      EXPECT_EQ(r.status, HeaderStatus::kOk);
      EXPECT_EQ(static_cast<uint32_t>(info.DataBytes), c.samples);
      // The number in the header is kept beside DataBytes, even when DataBytes was worked out from
      // the file's length.
      EXPECT_EQ(info.ClaimedDataBytes, c.claimed);
      continue;
    }
    EXPECT_EQ(r.status, HeaderStatus::kTooLarge);
    // The message gives the size and the end position: in the second case 2147483604 bytes ending
    // at byte 2147483648. The sum is done in 64 bits so that it cannot wrap.
    EXPECT_EQ(kv::files::HeaderMessage(r),
              "The WAV file is too large: " + std::to_string(c.samples) +
                  " bytes of samples ending at byte " + std::to_string(44 + uint64_t{c.samples}) +
                  "; the largest is 2147483647 bytes.");
  }
}

}  // namespace
