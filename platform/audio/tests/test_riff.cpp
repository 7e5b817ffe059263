// RIFF reader: hand-made files (fact, LIST, odd sizes, lies about sizes,
// things that are not RIFF) and files that sox and ffmpeg write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/riff.h"
#include "platform/testing/BlockingGuard.h"

namespace {

using kv::riff::Chunk;
using kv::riff::Find;
using kv::riff::FourCC;
using kv::riff::Reader;
using Bytes = std::vector<unsigned char>;

// Chunk ids are four characters, blanks included, so the trailing space in 'fmt ' is part of the
// id.
constexpr uint32_t kWave = FourCC('W', 'A', 'V', 'E');
constexpr uint32_t kFmt = FourCC('f', 'm', 't', ' ');
constexpr uint32_t kData = FourCC('d', 'a', 't', 'a');

// Appends v low byte first, the byte order of RIFF sizes: 400 (0x190) becomes 90 01 00 00.
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One chunk: id, stated size (the real size unless `statedSize` is given),
// payload and the pad byte an odd payload needs.
Bytes ChunkBytes(const char* id, const Bytes& payload, long statedSize = -1, bool pad = true) {
  // Copies exactly four characters, so the string's terminator stays out and an id shorter than
  // four would be read past its end.
  Bytes b(id, id + 4);
  // A negative value means "not given", which leaves 0 free to be stated as a real, false size.
  Le32(b, statedSize >= 0 ? static_cast<uint32_t>(statedSize) : static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  // The pad byte is not counted in the stated size: 401 bytes of payload state 401 but take 8 +
  // 401 + 1 = 410 in the file. The choice follows the real payload, never statedSize.
  if (pad && (payload.size() & 1)) b.push_back(0);
  return b;
}

// The size counts the form type and the chunks but not the 8 header bytes. With a 16-byte fmt and
// 400 bytes of data it is 4 + 24 + 408 = 436, in a file of 444 bytes.
Bytes Riff(const char* form, const std::vector<Bytes>& chunks, long statedSize = -1) {
  Bytes body(form, form + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b{'R', 'I', 'F', 'F'};
  Le32(b, statedSize >= 0 ? static_cast<uint32_t>(statedSize) : static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Multi-byte fields are low byte first: 44100 is 0xAC44, and the byte rate 44100 * 4 = 176400 is
// 0x2B110, stored as 10 B1 02 00. The tests also compare against these bytes, so a change here
// changes both input and expectation.
Bytes Fmt16() {  // PCM, stereo, 44100 Hz, 16 bits
  return {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
}

// The factor 131 is odd, so 256 neighbouring bytes all differ, and the XOR with i >> 8 keeps the
// next 256 from repeating them: with seed 1, byte 0 is 7 and byte 256 is 6. A read from a wrong
// offset therefore shows up in the comparison.
Bytes Pattern(size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 7) ^ (i >> 8));
  return b;
}

// The process id keeps test programs that run at the same time apart; within one process the same
// name gives the same path again.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("KV_TEST_OUTPUT");
  std::string d = dir ? dir : "/tmp";
  std::system(("mkdir -p '" + d + "'").c_str());
  return d + "/riff_" + std::to_string(::getpid()) + "_" + name;
}

// The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
// closed before the path is returned. Removing the file is left to the caller.
std::string WriteFile(const char* name, const Bytes& b) {
  const std::string p = TempPath(name);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                           static_cast<std::streamsize>(b.size()));
  return p;
}

// A file that cannot be opened gives an empty result, not an error, so callers must check for that
// themselves.
Bytes ReadAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// What the engine does: RIFF/WAVE, fmt read whole, ascend, data, read it all
// in pieces of `piece` bytes. Returns the first failing step's name or "".
struct WavRead {
  std::string failed;
  // After a failed data read, data keeps the bytes that came before the failure.
  Bytes fmt, data;
};

// The order of steps matters because searches only go forward: with data ahead of fmt, finding fmt
// has already passed data and the result is "data". The piece size must be above zero, as it sizes
// the buffer and a read of 0 ends the loop.
WavRead ReadWav(Reader& r, int piece = 1000) {
  WavRead w;
  Chunk riff, fmt, data;
  // No parent means a search at the top level. The form type must match too, so a leading RIFF of
  // another form is passed over.
  if (r.Descend(&riff, nullptr, Find::kRiff, kWave) != kv::riff::kOk) return {"riff", {}, {}};
  if (r.Descend(&fmt, &riff, Find::kChunk, kFmt) != kv::riff::kOk) return {"fmt", {}, {}};
  w.fmt.resize(fmt.size);
  // The buffer has the size the file states, so a chunk stating 16 with only 8 bytes behind it
  // gives a short read and ends here.
  if (r.Read(w.fmt.data(), static_cast<int32_t>(fmt.size)) != static_cast<int32_t>(fmt.size))
    return {"fmt-read", {}, {}};
  // Goes to the end of the chunk, from where the search for data continues.
  r.Ascend(fmt);
  if (r.Descend(&data, &riff, Find::kChunk, kData) != kv::riff::kOk) return {"data", w.fmt, {}};
  Bytes buf(static_cast<size_t>(piece));
  for (;;) {
    const int32_t n = r.Read(buf.data(), piece);
    if (n < 0) return {"data-read", w.fmt, w.data};
    if (n == 0) break;
    // Only the first n bytes are fresh; the last piece is usually shorter. 400 bytes in pieces of
    // 3 take 133 full reads, one of a single byte, then one that returns 0.
    w.data.insert(w.data.end(), buf.begin(), buf.begin() + n);
  }
  return w;
}

// The same bytes are read from disk and from memory. The expected data counts only when no step is
// expected to fail.
struct Case {
  const char* name;
  Bytes file;
  std::string failed;  // step expected to fail, "" for none
  Bytes data;          // expected sample bytes
};

std::vector<Case> Cases() {
  const Bytes d = Pattern(400);
  const Bytes odd = Pattern(401, 3);
  const Bytes info = ChunkBytes("INFO", {}, -1);
  // The inner ISFT chunk states 3 bytes (a, b, 0) and the last 0 is its pad, so the payload is an
  // even 16 bytes.
  const Bytes list = ChunkBytes("LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 0, 0});
  // States 1000 bytes but holds 400; the reader is expected to deliver those 400 and then report
  // the end, not an error.
  Bytes truncated = Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d, 1000)});
  Bytes noPad = Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", odd, -1, false)});
  const Bytes fmt = Fmt16();
  const Bytes halfFmt(fmt.begin(), fmt.begin() + 8);
  return {
      {"plain", Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d)}), "", d},
      {"fact and LIST before data, LIST after",
       Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("fact", Pattern(4)), list,
                     ChunkBytes("data", d), list}),
       "", d},
      {"odd chunks with pad bytes",
       Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("junk", Pattern(3)),
                     ChunkBytes("data", odd), ChunkBytes("LIST", Pattern(5))}),
       "", odd},
      {"odd data at the end without its pad", noPad, "", odd},
      {"data before fmt",
       Riff("WAVE", {ChunkBytes("data", d), ChunkBytes("fmt ", Fmt16())}), "data", {}},
      {"no fmt", Riff("WAVE", {ChunkBytes("data", d)}), "fmt", {}},
      {"no data", Riff("WAVE", {ChunkBytes("fmt ", Fmt16())}), "data", {}},
      {"data size beyond the file", truncated, "", d},
      {"fmt size beyond the file",
       Riff("WAVE", {ChunkBytes("fmt ", halfFmt, 16, false)}),
       "fmt-read", {}},
      // Writers to a pipe leave the RIFF size at 0, or count the header only:
      // the WAVE form runs to the end of the file whatever its size says.
      {"RIFF size ending inside data",
       Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d)}, 4 + 24 + 8 + 100), "", d},
      {"RIFF size 36 (header only)",
       Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d)}, 36), "", d},
      {"RIFF size 0", Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d)}, 0), "", d},
      {"RIFF size ending before data",
       [&] {
         // This RIFF states 4 + 24 = 28 bytes and so ends at offset 36, exactly where the data
         // chunk added behind it begins.
         Bytes f = Riff("WAVE", {ChunkBytes("fmt ", Fmt16())});
         Bytes dc = ChunkBytes("data", d);
         f.insert(f.end(), dc.begin(), dc.end());
         return f;
       }(),
       "", d},
      {"second RIFF holds the WAVE",
       [&] {
         // The first RIFF takes 8 + 4 + 18 = 30 bytes, so the WAVE one starts at offset 30.
         Bytes f = Riff("AVI ", {ChunkBytes("junk", Pattern(10))});
         Bytes w = Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d)});
         f.insert(f.end(), w.begin(), w.end());
         return f;
       }(),
       "", d},
      {"RIFF of another form", Riff("AVI ", {ChunkBytes("fmt ", Fmt16())}), "riff", {}},
      {"RIFX (big-endian RIFF)",
       [&] {
         Bytes f = Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", d)});
         // Only the id changes and the sizes stay little-endian, so the refusal must come from the
         // id.
         f[3] = 'X';
         return f;
       }(),
       "riff", {}},
      {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, "riff", {}},
      {"empty file", {}, "riff", {}},
      {"header cut short", Bytes{'R', 'I', 'F', 'F', 0x10, 0}, "riff", {}},
      {"RIFF too short for its form type", Bytes{'R', 'I', 'F', 'F', 2, 0, 0, 0, 'W', 'A'}, "riff", {}},
      {"zero-size data", Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("data", {})}), "", {}},
  };
}

TEST(RiffReader, CasesFromFilesAndMemoryWithEveryBufferSize) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("case.wav", c.file);
    // Buffers of 1 and 7 bytes are smaller than a chunk header, while 8192 holds any of these
    // files whole; 0 means unbuffered.
    for (uint32_t buffer : {0u, 1u, 7u, 64u, 8192u}) {
      SCOPED_TRACE(buffer);
      Reader r;
      ASSERT_EQ(r.Open(path.c_str(), buffer), kv::riff::kOk);
      for (int piece : {1, 3, 1000}) {
        SCOPED_TRACE(piece);
        Reader fresh;
        // Opening succeeds even for the empty file and the text file; bad content shows only at
        // the first Descend.
        ASSERT_EQ(fresh.Open(path.c_str(), buffer), kv::riff::kOk);
        const WavRead w = ReadWav(fresh, piece);
        EXPECT_EQ(w.failed, c.failed);
        if (c.failed.empty()) {
          EXPECT_EQ(w.fmt, Fmt16());
          EXPECT_EQ(w.data, c.data);
        }
      }
    }
    Reader m;
    // The empty case passes size 0, possibly with a null pointer, and must still open.
    ASSERT_EQ(m.OpenMemory(c.file.data(), c.file.size()), kv::riff::kOk);
    const WavRead w = ReadWav(m, 7);
    EXPECT_EQ(w.failed, c.failed);
    if (c.failed.empty()) {
      EXPECT_EQ(w.data, c.data);
    }
    std::remove(path.c_str());
  }
}

// Layout of the 66 bytes: RIFF header and form type at 0, fmt header at 12 and payload at 20, LIST
// at 36 with its form type at 44, data header at 48, payload at 56, pad at 65.
TEST(RiffReader, ChunkFieldsAndPositions) {
  const Bytes d = Pattern(9);
  const Bytes f = Riff("WAVE", {ChunkBytes("fmt ", Fmt16()), ChunkBytes("LIST", Bytes{'I', 'N', 'F', 'O'}),
                                ChunkBytes("data", d)});
  Reader r;
  ASSERT_EQ(r.OpenMemory(f.data(), f.size()), kv::riff::kOk);
  Chunk riff, fmt, list, data;
  ASSERT_EQ(r.Descend(&riff, nullptr, Find::kRiff, kWave), kv::riff::kOk);
  EXPECT_EQ(riff.id, FourCC('R', 'I', 'F', 'F'));
  EXPECT_EQ(riff.formType, kWave);
  EXPECT_EQ(riff.size, f.size() - 8);
  // For RIFF and LIST the data offset lies behind the form type, here 8 + 4; for plain chunks it
  // lies right behind the 8-byte header.
  EXPECT_EQ(riff.dataOffset, 12u);
  ASSERT_EQ(r.Descend(&fmt, &riff, Find::kChunk, kFmt), kv::riff::kOk);
  EXPECT_EQ(fmt.size, 16u);
  EXPECT_EQ(fmt.dataOffset, 20u);
  EXPECT_EQ(r.Tell(), 20u);
  ASSERT_EQ(r.Ascend(fmt), kv::riff::kOk);
  // Nothing of fmt was read, yet Ascend lands on its end: 20 + 16.
  EXPECT_EQ(r.Tell(), 36u);
  ASSERT_EQ(r.Descend(&list, &riff, Find::kChunk, FourCC('L', 'I', 'S', 'T')), kv::riff::kOk);
  EXPECT_EQ(list.formType, FourCC('I', 'N', 'F', 'O'));
  EXPECT_EQ(list.dataOffset, 48u);
  r.Ascend(list);
  ASSERT_EQ(r.Descend(&data, &riff, Find::kChunk, kData), kv::riff::kOk);
  EXPECT_EQ(data.size, 9u);
  // Reading stops at the chunk's end even when more is asked for.
  unsigned char buf[64];
  // The pad byte behind the 9 bytes is not handed out.
  EXPECT_EQ(r.Read(buf, 64), 9);
  EXPECT_EQ(r.Read(buf, 64), 0);
  // Searching forward from behind data finds no second fmt.
  r.Ascend(data);
  Chunk again;
  EXPECT_EQ(r.Descend(&again, &riff, Find::kChunk, kFmt), kv::riff::kChunkNotFound);
  EXPECT_EQ(r.Read(buf, -1), -1);
}

TEST(RiffReader, OpenAndBufferErrors) {
  Reader r;
  EXPECT_EQ(r.Open("/nonexistent/file.wav", 0), kv::riff::kCannotOpen);
  EXPECT_EQ(r.Open("/tmp", 0), kv::riff::kCannotOpen);  // a directory is no sound file
  EXPECT_FALSE(r.IsOpen());
  const std::string path = WriteFile("buf.wav", Riff("WAVE", {}));
  // A refused buffer size makes the whole open fail and leaves the reader closed, whereas
  // SetBuffer on an open reader fails without closing it.
  EXPECT_EQ(r.Open(path.c_str(), Reader::kMaxBuffer + 1), kv::riff::kCannotSetBuffer);
  EXPECT_FALSE(r.IsOpen());
  ASSERT_EQ(r.Open(path.c_str(), 0), kv::riff::kOk);
  EXPECT_EQ(r.SetBuffer(Reader::kMaxBuffer + 1), kv::riff::kCannotSetBuffer);
  EXPECT_TRUE(r.IsOpen());  // still usable, unbuffered
  EXPECT_EQ(r.SetBuffer(4096), kv::riff::kOk);
  Chunk riff;
  EXPECT_EQ(r.Descend(&riff, nullptr, Find::kRiff, kWave), kv::riff::kOk);
  r.Close();
  EXPECT_FALSE(r.IsOpen());
  // The chunk merely serves as a destination for one byte; a closed reader answers -1.
  EXPECT_EQ(r.Read(&riff, 1), -1);
  std::remove(path.c_str());
}

// Opening a FIFO for reading waits for a writer; the reader must refuse it at once.
TEST(RiffReader, FifoIsRefusedWithoutBlocking) {
  // mkdtemp replaces the X's in place, so they must end the string and the string must be
  // writable.
  std::string dir = TempPath("fifo.XXXXXX");
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fifo = dir + "/sound.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Reader r;
  // Starts as kOk so that the check below fails if Open never gets to store its result.
  kv::riff::Result got = kv::riff::kOk;
  EXPECT_TRUE(kvtest::ReturnsWithin(fifo, [&] { got = r.Open(fifo.c_str(), 4096); }));
  EXPECT_EQ(got, kv::riff::kCannotOpen);
  EXPECT_FALSE(r.IsOpen());
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// sox and ffmpeg are independent writers; their own raw output is the
// reference for the sample bytes. ffmpeg puts a LIST chunk before data.
TEST(RiffReader, FilesWrittenBySoxAndFfmpeg) {
  const std::string wav = TempPath("peer.wav"), raw = TempPath("peer.raw");
  const std::string make[] = {
      "sox -q -n -r 22050 -c 2 -b 16 '" + wav + "' synth 0.3 sine 300 sine 500 gain -3",
      "sox -q -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 noise",
      "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=32000:duration=0.2' "
      "-ac 2 -c:a pcm_s16le '" + wav + "'",
  };
  // Each command overwrites the same wav file, so the raw reference is made anew every round.
  for (const std::string& cmd : make) {
    SCOPED_TRACE(cmd);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(std::system(("sox -q '" + wav + "' -t raw '" + raw + "'").c_str()), 0);
    const Bytes expected = ReadAll(raw);
    // Without this, an empty reference would match a reader that delivers nothing.
    ASSERT_FALSE(expected.empty());
    for (uint32_t buffer : {0u, 4096u}) {
      Reader r;
      ASSERT_EQ(r.Open(wav.c_str(), buffer), kv::riff::kOk);
      const WavRead w = ReadWav(r, 4096);
      EXPECT_EQ(w.failed, "");
      // Writers may append fields to the 16 basic bytes, so a longer fmt is accepted; a shorter
      // one stops the test before the indexing below.
      ASSERT_GE(w.fmt.size(), 16u);
      EXPECT_EQ(w.fmt[0] | (w.fmt[1] << 8), 1);  // PCM
      EXPECT_EQ(w.data, expected);
    }
  }
  std::remove(wav.c_str());
  std::remove(raw.c_str());
}

}  // namespace
