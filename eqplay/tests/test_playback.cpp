// Playbacks through the exports, on the virtual device (which plays in real
// time and captures what it played) and on ALSA's own null device. Files are
// short and blocks small, so each test plays for a fraction of a second.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqplay/tests/engine_fixture.h"

namespace {

using namespace eqtest;

// Before main, so before the device list is first read.
const bool gAlsaDevices = [] {
  setenv(kv::audio::kAlsaDevicesEnv, "null,kvtest_missing_pcm", 1);
  return true;
}();

Fmt Stereo() { return Fmt{}; }
Fmt Mono() { return Fmt{.channels = 1}; }

std::vector<int16_t> Frames(size_t frames, int channels, int amplitude, unsigned seed) {
  return Noise(frames * static_cast<size_t>(channels), amplitude, seed);
}

// --- start failures -------------------------------------------------------------

struct StartCase {
  const char* name;
  std::string bytes;  // the file; empty: no file at all
  int32_t expect;
  int32_t device = -2;      // -2: the virtual device
  int32_t readBuffer = 0;
};

std::vector<StartCase> StartCases() {
  const auto pcm = Pcm(Frames(100, 2, 1000, 1));
  const std::string fmt = Chunk("fmt ", FmtPayload(Stereo()));
  auto with = [&](Fmt f) { return Riff(Chunk("fmt ", FmtPayload(f)) + Chunk("data", pcm)); };
  Fmt f3 = Stereo();
  f3.tag = 3;
  f3.bits = 32;
  Fmt f2 = Stereo();
  f2.tag = 2;
  Fmt fx = Stereo();
  fx.extensible = true;
  fx.subformat = 3;
  Fmt c3 = Stereo();
  c3.channels = 3;
  Fmt b24 = Stereo();
  b24.bits = 24;
  Fmt b8 = Mono();
  b8.bits = 8;
  Fmt slow = Stereo();
  slow.rate = 500;
  return {
      {"missing file", "", 1},
      {"read buffer too large", Wav(Stereo(), Frames(10, 2, 10, 1)), 2, -2, -1},
      {"not RIFF", "just some text that is no sound file at all", 3},
      {"RIFF but AVI", Riff(fmt + Chunk("data", pcm), "AVI "), 3},
      {"no fmt chunk", Riff(Chunk("data", pcm)), 4},
      {"fmt chunk too short", Riff(Chunk("fmt ", std::string(8, '\1')) + Chunk("data", pcm)), 7},
      {"float", with(f3), 8},
      {"ADPCM", with(f2), 8},
      {"extensible float", with(fx), 8},
      {"three channels", with(c3), EQPLAY_NOT_16BIT_STEREO},
      {"24-bit", with(b24), EQPLAY_NOT_16BIT_STEREO},
      {"8-bit", with(b8), EQPLAY_NOT_16BIT_STEREO},
      {"rate the device cannot play", with(slow), 9},
      {"unknown device", Wav(Stereo(), Frames(10, 2, 10, 1)), 9, 999},
      {"data before fmt", Riff(Chunk("data", pcm) + fmt), 10},
      {"no data chunk", Riff(fmt + Chunk("LIST", "INFOISFT\4\0\0\0abc")), 10},
      {"empty data chunk", Riff(fmt + Chunk("data", "")), 11},
      {"data chunk beyond the end of the file", Riff(fmt + "data" + std::string("\xE8\x03\0\0", 4)), 11},
      {"device that cannot be opened", Wav(Stereo(), Frames(10, 2, 10, 1)), 12, -3},
  };
}

TEST(PreviewStart, EveryFailureHasItsCodeAndLeavesNothingBehind) {
  Panel p;
  const int32_t virt = VirtualDevice();
  const int32_t missing = DeviceNamed("kvtest_missing_pcm");
  for (const StartCase& c : StartCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = c.bytes.empty() ? OwnPath("does_not_exist.wav")
                                             : WriteFile("start.wav", c.bytes);
    const int32_t dev = c.device == -2 ? virt : c.device == -3 ? missing : c.device;
    kv_window_set_enabled(p.play, 0);
    EXPECT_EQ(Play(p, dev, path, 1000, Settings{}, c.readBuffer), c.expect);
    ExpectStoppedControls(p);
    EXPECT_EQ(PhaseNow(), Phase::kIdle);
    EXPECT_EQ(eqplay::Status().paused, 1);
  }
  // Nothing was left open: a good file plays at once on the same device.
  CaptureTo("after_failures.wav");
  const std::string good = WriteFile("good.wav", Wav(Stereo(), Frames(441, 2, 1000, 2)));
  ASSERT_EQ(Play(p, virt, good, 704, Settings{}), 0);
  EXPECT_EQ(kv_window_is_enabled(p.play), 0);
  EXPECT_EQ(kv_window_is_enabled(p.stop), 1);
  EXPECT_EQ(kv_window_is_enabled(p.pause), 1);
  EXPECT_TRUE(LampLit(p.playLamp, "GREEN"));
  StopPreview();
}

// Tools write 16-bit files as WAVE_FORMAT_EXTENSIBLE too: that is PCM.
TEST(PreviewStart, ExtensiblePcmPlays) {
  Panel p;
  Fmt f = Stereo();
  f.extensible = true;
  const auto samples = Frames(300, 2, 8000, 3);
  const std::string cap = CaptureTo("extensible_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), WriteFile("ext.wav", Wav(f, samples)), 704, Settings{}), 0);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(ReadSamples(cap), samples);
}

// --- what is heard --------------------------------------------------------------

struct SoundCase {
  const char* name;
  int channels;
  Settings s;
  bool ffmpeg = false;  // the file from ffmpeg (a LIST chunk between fmt and data)
};

std::vector<SoundCase> SoundCases() {
  std::vector<SoundCase> v;
  Settings s;
  Parametric(s, 1, 1, 1000, 9, 300);
  v.push_back({"mono, one band", 1, s});
  v.push_back({"stereo, one band", 2, s});
  s = {};
  Parametric(s, 0, 0, 300, -8, 100);
  LowShelf(s, 120, 6);
  v.push_back({"stereo, two bands", 2, s});
  v.push_back({"mono, two bands, ffmpeg file", 1, s, true});
  s = {};
  Parametric(s, 0, 1, 100, 6, 50);
  Parametric(s, 1, 0, 2000, -12, 500);
  Parametric(s, 2, 1, 8000, 4, 2000);
  HighShelf(s, 10000, -6);
  s.masterDb = -1.5;
  v.push_back({"mono, four bands", 1, s});
  v.push_back({"stereo, four bands", 2, s});
  s = {};
  Parametric(s, 1, 1, 700, -6, 200);
  HighShelf(s, 6000, 5);
  LowShelf(s, 150, 7);
  s.masterDb = 2.0;
  v.push_back({"stereo, merged shelves", 2, s});
  return v;
}

TEST(PreviewSound, PlayedSamplesEqualTheReference) {
  Panel p;
  const int32_t virt = VirtualDevice();
  for (const SoundCase& c : SoundCases()) {
    SCOPED_TRACE(c.name);
    const std::string src = OwnPath("sound_src.wav");
    const std::string cmd =
        c.ffmpeg ? "ffmpeg -v error -y -f lavfi -i anoisesrc=d=0.12:c=white:r=44100:a=0.4:seed=5 "
                   "-ac 1 -c:a pcm_s16le '" + src + "'"
                 : "sox -R -n -r 44100 -b 16 -c " + std::to_string(c.channels) + " '" + src +
                       "' synth 0.12 whitenoise vol 0.4";
    ASSERT_TRUE(RunTool(cmd));
    int channels = 0;
    const auto in = ReadSamples(src, &channels);
    ASSERT_EQ(channels, c.channels);
    RefState st;
    bool over = false;
    const auto want = Reference(in, c.channels, c.s, st, over);
    const std::string cap = CaptureTo("sound_capture.wav");
    ASSERT_EQ(Play(p, virt, src, BlockBytesFor(5, c.channels, 44100), c.s), 0);
    ASSERT_TRUE(WaitEnded());
    const auto got = ReadSamples(cap);
    ASSERT_EQ(got.size(), want.size());
    size_t differ = 0;
    for (size_t k = 0; k < got.size(); ++k) differ += got[k] != want[k];
    EXPECT_EQ(differ, 0u);
    ExpectStoppedControls(p);
  }
}

// A file several times longer than the read-ahead, at small blocks: the
// reader, woken by the real-time thread as it takes blocks, keeps the ring
// filled to the end, so every sample is heard and no block is silence.
TEST(PreviewSound, FileLongerThanTheReadAheadPlaysWholeWithoutSilentBlocks) {
  Panel p;
  Settings s;
  Parametric(s, 0, 1, 300, 6, 100);
  HighShelf(s, 7000, -4);
  const auto in = Frames(44100 * 5 / 2, 2, 9000, 21);
  const std::string src = WriteFile("long_src.wav", Wav(Stereo(), in));
  RefState st;
  bool over = false;
  const auto want = Reference(in, 2, s, st, over);
  const std::string cap = CaptureTo("long_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), src, BlockBytesFor(5, 2, 44100), s), 0);
  EXPECT_TRUE(WaitFor([] { return eqplay::Status().readerPriority != 0; }, 2s));
  ASSERT_TRUE(WaitEnded(8s));
  EXPECT_EQ(eqplay::Status().starvedBlocks, 0u);
  const auto got = ReadSamples(cap);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// The change is heard from the third block at the latest, counted from the
// block that was playing when ChangeFilter returned; the history is kept or
// cleared as the band code says.
TEST(PreviewSound, ChangeFilterWhilePlayingIsHeardWithinTwoBlocks) {
  Panel p;
  const int32_t virt = VirtualDevice();
  Settings a, b;
  Parametric(a, 0, 1, 200, 8, 80);
  Parametric(a, 2, 0, 3000, -9, 600);
  Parametric(b, 0, 1, 250, 4, 80);
  Parametric(b, 2, 0, 2500, 6, 600);
  b.masterDb = -2.0;
  const uint32_t blockBytes = static_cast<uint32_t>(BlockBytesFor(20, 2, 44100));
  const size_t blockSamples = blockBytes / 2;
  const auto in = Frames(44100 / 2, 2, 9000, 21);
  const std::string src = WriteFile("change_src.wav", Wav(Stereo(), in));

  // The capture with the change at block k, with or without clearing.
  auto piecewise = [&](size_t k, int32_t code) {
    RefState st;
    bool over = false;
    const size_t cut = std::min(in.size(), k * blockSamples);
    auto out = Reference({in.begin(), in.begin() + static_cast<long>(cut)}, 2, a, st, over);
    for (auto& ch : st.h) {
      for (int band = 0; band < 5; ++band)
        if (code == -2 || code == band)
          for (double& v : ch[band]) v = 0.0;
    }
    const auto rest = Reference({in.begin() + static_cast<long>(cut), in.end()}, 2, b, st, over);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };

  // The last case clears band 2 and at once hands over a change that keeps
  // the history: both reach the same block, and the clearing is not lost.
  struct Case {
    int32_t code;
    bool thenKeep;
  };
  for (const Case& c : {Case{-3, false}, Case{-1, false}, Case{2, false}, Case{-2, false},
                        Case{2, true}}) {
    const int32_t code = c.code;
    SCOPED_TRACE(testing::Message() << code << (c.thenKeep ? " then -3" : ""));
    const std::string cap = CaptureTo("change_capture.wav");
    ASSERT_EQ(Play(p, virt, src, static_cast<int32_t>(blockBytes), a), 0);
    std::this_thread::sleep_for(110ms);
    Change(p, code, b);
    if (c.thenKeep) Change(p, -3, b);
    const uint32_t playing = eqplay::Status().devicePosition / (blockBytes / 4);
    ASSERT_TRUE(WaitEnded());
    const auto got = ReadSamples(cap);
    ASSERT_EQ(got.size(), in.size());
    size_t heardFrom = 0;
    for (size_t k = 1; k * blockSamples < in.size() && heardFrom == 0; ++k)
      if (piecewise(k, code) == got) heardFrom = k;
    ASSERT_NE(heardFrom, 0u) << "no block boundary explains the capture";
    EXPECT_LE(heardFrom, playing + 2);
    EXPECT_GE(heardFrom, 2u);  // both primed blocks were filtered with the old set
    // The other treatment of the history would not have given this capture.
    const int32_t other = code == -3 || code == -1 ? -2 : -3;
    EXPECT_NE(piecewise(heardFrom, other), got);
  }
}

// The level match reaches the real-time thread as a filter change does: the
// capture is the reference with the factor moving over one block, from the
// third block at the latest, then kept; the next playback starts at it.
TEST(PreviewSound, TheLevelMatchIsHeardWithinTwoBlocksAndMovesOverOne) {
  Panel p;
  const int32_t virt = VirtualDevice();
  Settings bypassed;  // no band: what Bypass plays
  bypassed.masterDb = -2.0;
  const uint32_t blockBytes = static_cast<uint32_t>(BlockBytesFor(20, 2, 44100));
  const size_t blockFrames = blockBytes / 4;
  const auto in = Frames(44100 / 2, 2, 9000, 23);
  const std::string src = WriteFile("match_src.wav", Wav(Stereo(), in));
  const double to = std::pow(10.0, 4.5 * 0.05);
  auto withMatchFrom = [&](size_t k) {
    std::vector<double> trim(in.size() / 2, 1.0);
    for (size_t f = k * blockFrames; f < trim.size(); ++f) {
      const size_t inBlock = f - k * blockFrames;
      trim[f] = inBlock + 1 >= blockFrames ? to : 1.0 + (to - 1.0) * (inBlock + 1.0) / blockFrames;
    }
    RefState st;
    bool over = false;
    return Reference(in, 2, bypassed, st, over, &trim);
  };
  const std::string cap = CaptureTo("match_capture.wav");
  ASSERT_EQ(Play(p, virt, src, static_cast<int32_t>(blockBytes), bypassed), 0);
  std::this_thread::sleep_for(110ms);
  ChangeLevelMatch(4.5);
  const uint32_t playing = eqplay::Status().devicePosition / static_cast<uint32_t>(blockFrames);
  ASSERT_TRUE(WaitEnded());
  const auto got = ReadSamples(cap);
  ASSERT_EQ(got.size(), in.size());
  size_t heardFrom = 0;
  for (size_t k = 1; k * blockFrames * 2 < in.size() && heardFrom == 0; ++k)
    if (withMatchFrom(k) == got) heardFrom = k;
  ASSERT_NE(heardFrom, 0u) << "no block boundary explains the capture";
  EXPECT_LE(heardFrom, playing + 2);

  // Kept: a new playback starts at the match, without a ramp.
  const std::string again = CaptureTo("match_again.wav");
  ASSERT_EQ(Play(p, virt, src, static_cast<int32_t>(blockBytes), bypassed), 0);
  ASSERT_TRUE(WaitEnded());
  std::vector<double> kept(in.size() / 2, to);
  RefState st;
  bool over = false;
  EXPECT_TRUE(ReadSamples(again) == Reference(in, 2, bypassed, st, over, &kept));
  ChangeLevelMatch(0.0);
}

// --- transport --------------------------------------------------------------------

TEST(PreviewTransport, PauseRestartAndStopWhilePaused) {
  Panel p;
  const std::string src = WriteFile("pause_src.wav", Wav(Stereo(), Frames(44100, 2, 5000, 4)));
  CaptureTo("pause_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), src, BlockBytesFor(10, 2, 44100), Settings{}), 0);
  ASSERT_TRUE(WaitFor([] { return eqplay::Status().position > 0; }, 5s));

  EXPECT_EQ(PausePreview(), 0);
  EXPECT_EQ(PhaseNow(), Phase::kPaused);
  EXPECT_EQ(eqplay::Status().paused, 1);
  EXPECT_TRUE(LampLit(p.pauseLamp, "RED"));
  std::this_thread::sleep_for(120ms);
  const uint32_t held = eqplay::Status().position;
  std::this_thread::sleep_for(220ms);
  EXPECT_EQ(eqplay::Status().position, held);  // the ticks go on, the position stands
  EXPECT_TRUE(LampLit(p.pauseLamp, "RED"));

  EXPECT_EQ(PausePreview(), 0);  // twice: plays again
  EXPECT_EQ(PhaseNow(), Phase::kPlaying);
  EXPECT_EQ(eqplay::Status().paused, 0);
  EXPECT_FALSE(LampLit(p.pauseLamp, "RED"));
  EXPECT_TRUE(WaitFor([&] { return eqplay::Status().position > held; }, 1s));

  EXPECT_EQ(PausePreview(), 0);
  StopPreview();
  EXPECT_EQ(PhaseNow(), Phase::kIdle);
  EXPECT_EQ(eqplay::Status().paused, 1);
  ExpectStoppedControls(p);
  EXPECT_FALSE(LampLit(p.over, "RED"));
  EXPECT_TRUE(CounterShows(p.counter, 0, 44100, 0));
  EXPECT_TRUE(Shows(p.right, [](KvSurface* s) { DrawVu(s, 0, 0, -1); }));
  EXPECT_TRUE(Shows(p.left, [](KvSurface* s) { DrawVu(s, 1, 1, -1); }));
  EXPECT_EQ(PausePreview(), 0);  // nothing to pause now
  EXPECT_EQ(PhaseNow(), Phase::kIdle);
}

TEST(PreviewTransport, StopAfterTheEndChangesNothing) {
  Panel p;
  const std::string src = WriteFile("end_src.wav", Wav(Stereo(), Frames(4410, 2, 5000, 5)));
  CaptureTo("end_capture.wav");
  // The sample count from the first drawing on: the mode outlasts playbacks,
  // and a 0.1 s file may end before a call made after Preview.
  ChangeDisplayMode(-1, p.counter);
  ASSERT_EQ(Play(p, VirtualDevice(), src, BlockBytesFor(10, 2, 44100), Settings{}), 0);
  ASSERT_TRUE(WaitEnded());
  const uint32_t end = eqplay::Status().position;
  EXPECT_EQ(end, 4410u);
  EXPECT_TRUE(CounterShows(p.counter, end, 44100, -1));
  ExpectStoppedControls(p);
  EXPECT_TRUE(Shows(p.right, [](KvSurface* s) { DrawVu(s, 0, 0, -1); }));

  StopPreview();
  EXPECT_EQ(PhaseNow(), Phase::kEnded);
  EXPECT_TRUE(CounterShows(p.counter, end, 44100, -1));
  ChangeDisplayMode(0, p.counter);  // draws nothing
  EXPECT_TRUE(CounterShows(p.counter, end, 44100, -1));
  EXPECT_EQ(eqplay::Status().counterMode, 0);
  ExpectStoppedControls(p);
}

// StopPreview close to the end of the data: whichever of the two claims the
// close-down, the other does nothing, and StopPreview returns only when the
// playback is down (Idle when it won, Ended when the end won).
TEST(PreviewTransport, StopRacingTheEndClosesDownOnce) {
  Panel p;
  const int32_t virt = VirtualDevice();
  const int32_t B = BlockBytesFor(2, 2, 44100);  // 88 frames
  const std::string src = WriteFile("race.wav", Wav(Stereo(), Frames(3 * 88, 2, 3000, 10)));
  CaptureTo("race_capture.wav");
  int idle = 0, ended = 0;
  // The stop comes later each round, from at once to well after the end
  // (6 ms of sound), until both outcomes have been seen at least 5 times.
  for (int i = 0; i < 200 && (idle < 5 || ended < 5); ++i) {
    ASSERT_EQ(Play(p, virt, src, B, Settings{}), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(250 * i));
    StopPreview();
    const Phase now = PhaseNow();
    EXPECT_TRUE(now == Phase::kIdle || now == Phase::kEnded) << static_cast<int>(now);
    (now == Phase::kIdle ? idle : ended) += 1;
    ExpectStoppedControls(p);
    EXPECT_EQ(eqplay::Status().paused, 1);
  }
  std::printf("stopped first %d times, the end first %d times\n", idle, ended);
  EXPECT_GT(idle, 0);
  EXPECT_GT(ended, 0);
}

// A stop in sample mode draws eight zeros, not blanks.
TEST(PreviewTransport, StopInSampleModeShowsZeros) {
  Panel p;
  ChangeDisplayMode(-1, p.counter);
  CaptureTo("samples_stop_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), WriteFile("samples_stop.wav", Wav(Stereo(), Frames(44100, 2, 5000, 15))),
                 BlockBytesFor(10, 2, 44100), Settings{}),
            0);
  EXPECT_TRUE(WaitFor([] { return eqplay::Status().position > 0; }, 2s));
  StopPreview();
  EXPECT_TRUE(CounterShows(p.counter, 0, 44100, -1));
  EXPECT_FALSE(Shows(p.counter, [](KvSurface* s) { DrawDisplay(s, 0, 7, -1, "RED"); }));
  ChangeDisplayMode(0, p.counter);
}

// Before any Preview the engine knows only the counter (ChangeDisplayMode).
TEST(PreviewTransport, StopWhenNothingEverPlayed) {
  if (eqplay::Status().started) GTEST_SKIP() << "needs a process in which nothing has played";
  Panel p;
  ChangeDisplayMode(0, p.counter);
  StopPreview();
  EXPECT_TRUE(CounterShows(p.counter, 0, 44100, 0));
  // No meter is drawn.
  EXPECT_TRUE(Shows(p.right, [](KvSurface*) {}));
  EXPECT_TRUE(Shows(p.left, [](KvSurface*) {}));
  EXPECT_EQ(PhaseNow(), Phase::kIdle);
}

// --- end of the data --------------------------------------------------------------

TEST(PreviewEnd, EveryLengthOfDataPlaysWholeAndEnds) {
  Panel p;
  const int32_t virt = VirtualDevice();
  const int32_t B = BlockBytesFor(5, 2, 44100);  // 880 bytes, 220 frames
  const size_t bs = static_cast<size_t>(B) / 2;
  struct Len {
    const char* name;
    size_t samples;
    std::string after;  // chunks behind the data
  } lens[] = {
      {"three whole blocks", 3 * bs, ""},
      {"two blocks and a short one", 2 * bs + 90, ""},
      {"less than one block", 70, ""},
      {"a LIST chunk behind the data", 2 * bs + 10,
       Chunk("LIST", "INFOICMT" + std::string("\x10\0\0\0", 4) + "never to be heard")},
  };
  for (const Len& l : lens) {
    SCOPED_TRACE(l.name);
    const auto in = Frames(l.samples / 2, 2, 12000, 6);
    const std::string src = WriteFile(
        "len.wav", Riff(Chunk("fmt ", FmtPayload(Stereo())) + Chunk("data", Pcm(in)) + l.after));
    const std::string cap = CaptureTo("len_capture.wav");
    ASSERT_EQ(Play(p, virt, src, B, Settings{}), 0);
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(ReadSamples(cap), in);
    EXPECT_EQ(eqplay::Status().position, in.size() / 2);
  }
  // A data chunk that claims more than the file holds plays what is there.
  const auto in = Frames(300, 2, 12000, 7);
  std::string bytes = Riff(Chunk("fmt ", FmtPayload(Stereo())) + Chunk("data", Pcm(in), 100000));
  const std::string cap = CaptureTo("short_capture.wav");
  ASSERT_EQ(Play(p, virt, WriteFile("claims.wav", bytes), B, Settings{}), 0);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(ReadSamples(cap), in);
}

// A read that comes back short while the file plays (here: the file is cut
// down under the player) ends the playback as the end of the data would.
TEST(PreviewEnd, FileCutShortWhilePlayingEndsThePlayback) {
  Panel p;
  // Longer than the second that is read ahead, so the cut meets the reader.
  const auto in = Frames(3 * 44100, 2, 6000, 14);
  const std::string src = WriteFile("cut.wav", Wav(Stereo(), in));
  const std::string cap = CaptureTo("cut_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), src, BlockBytesFor(10, 2, 44100), Settings{}), 0);
  ASSERT_TRUE(WaitFor([] { return eqplay::Status().position > 0; }, 5s));
  ASSERT_EQ(::truncate(src.c_str(), 44 + 4 * 8820), 0);  // 200 ms of sound are left
  ASSERT_TRUE(WaitEnded(3s));
  const auto got = ReadSamples(cap);
  // What was read ahead before the cut still plays: at least a second.
  ASSERT_GE(got.size(), 2u * 44100u);
  EXPECT_LT(got.size(), in.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), in.begin()));
  ExpectStoppedControls(p);
}

// --- meters, lamps and counter ----------------------------------------------------

TEST(PreviewDisplay, FullScaleSineShowsNinetyNineHalfScaleEightySixSilenceZero) {
  Panel p;
  const int32_t virt = VirtualDevice();
  // Full scale on the first channel, half scale (-6 dB: level 86) on the second.
  std::vector<int16_t> sine(44100 / 2 * 2);
  for (size_t i = 0; i < sine.size() / 2; ++i) {
    const double v = std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0);
    sine[2 * i] = static_cast<int16_t>(std::lround(32767.0 * v));
    sine[2 * i + 1] = static_cast<int16_t>(std::lround(16384.0 * v));
  }
  CaptureTo("meter_capture.wav");
  ASSERT_EQ(Play(p, virt, WriteFile("sine.wav", Wav(Stereo(), sine)), BlockBytesFor(15, 2, 44100),
                 Settings{}),
            0);
  EXPECT_TRUE(WaitFor([] { return eqplay::Status().levelFirst == 99; }, 2s));
  std::this_thread::sleep_for(120ms);  // one tick more
  EXPECT_EQ(eqplay::Status().levelFirst, 99);
  EXPECT_EQ(eqplay::Status().levelSecond, 86);
  // The left box shows the first channel as meter 1, the right box the second as meter 0.
  EXPECT_TRUE(Shows(p.left, [](KvSurface* s) { DrawVu(s, 1, 1, 99); }));
  EXPECT_TRUE(Shows(p.right, [](KvSurface* s) { DrawVu(s, 0, 0, 86); }));
  EXPECT_TRUE(LampLit(p.playLamp, "GREEN"));
  StopPreview();

  const std::vector<int16_t> silence(44100 / 2 * 2, 0);
  ASSERT_EQ(Play(p, virt, WriteFile("silence.wav", Wav(Stereo(), silence)),
                 BlockBytesFor(15, 2, 44100), Settings{}),
            0);
  EXPECT_TRUE(WaitFor([] { return eqplay::Status().levelFirst == 0; }, 2s));
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(eqplay::Status().levelFirst, 0);
  EXPECT_EQ(eqplay::Status().levelSecond, 0);
  EXPECT_TRUE(Shows(p.left, [](KvSurface* s) { DrawVu(s, 1, 1, 0); }));
  StopPreview();
}

// At rates where (rate / 100) / 2 is odd the meter window still starts on the
// first channel: the left box shows the first channel, the right the second.
TEST(PreviewDisplay, ChannelsStayOnTheirMetersAtOddHalfWindowRates) {
  Panel p;
  for (uint32_t rate : {88200u, 37800u}) {
    SCOPED_TRACE(rate);
    Fmt f = Stereo();
    f.rate = rate;
    std::vector<int16_t> in(rate / 2 * 2);
    for (size_t i = 0; i < in.size(); i += 2) {
      in[i] = 32767;     // level 99
      in[i + 1] = 1000;  // level 32
    }
    CaptureTo("rate_meter_capture.wav");
    ASSERT_EQ(Play(p, VirtualDevice(), WriteFile("rate_meter.wav", Wav(f, in)),
                   BlockBytesFor(15, 2, rate), Settings{}),
              0);
    EXPECT_TRUE(WaitFor([] { return eqplay::Status().ticks >= 2; }, 2s));
    const eqplay::EngineStatus st = eqplay::Status();
    EXPECT_EQ(st.levelFirst, 99);
    EXPECT_EQ(st.levelSecond, 32);
    EXPECT_TRUE(Shows(p.left, [](KvSurface* s) { DrawVu(s, 1, 1, 99); }));
    EXPECT_TRUE(Shows(p.right, [](KvSurface* s) { DrawVu(s, 0, 0, 32); }));
    StopPreview();
  }
}

// The tick measures the block being heard, not the one queued behind it:
// each block holds its own level (three levels in turn), and a tick at the
// middle of a block shows that block's level.
TEST(PreviewDisplay, TheTickMeasuresTheBlockBeingHeard) {
  Panel p;
  // 15 ms: the 100 ms ticks fall at every third of a block in turn.
  const int32_t B = BlockBytesFor(15, 2, 44100);
  const uint32_t framesPerBlock = static_cast<uint32_t>(B) / 4;
  const int16_t amplitude[3] = {32767, 3000, 300};
  const int32_t level[3] = {99, 53, 9};
  std::vector<int16_t> in(static_cast<size_t>(framesPerBlock) * 2 * 100);  // 1.5 s
  for (size_t k = 0; k < in.size(); ++k) in[k] = amplitude[(k / 2 / framesPerBlock) % 3];
  CaptureTo("tick_block_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), WriteFile("tick_block.wav", Wav(Stereo(), in)), B, Settings{}), 0);
  uint32_t seen = 0;
  int judged = 0;
  while (PhaseNow() == Phase::kPlaying) {
    const eqplay::EngineStatus st = eqplay::Status();
    if (st.ticks != seen) {
      seen = st.ticks;
      const uint32_t block = st.position / framesPerBlock, into = st.position % framesPerBlock;
      // Away from the block's edges, where the window lies wholly inside it.
      if (into >= framesPerBlock / 4 && into < framesPerBlock * 3 / 4) {
        ++judged;
        EXPECT_EQ(st.levelFirst, level[block % 3]) << "at frame " << st.position;
        EXPECT_EQ(st.levelSecond, level[block % 3]) << "at frame " << st.position;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(judged, 3);
  StopPreview();
}

// The overload lamp lights for a block with an overloaded sample and goes dark
// after the next clean block.
TEST(PreviewDisplay, OverloadLampFollowsTheBlocks) {
  Panel p;
  const int32_t B = BlockBytesFor(20, 1, 44100);
  const size_t bs = static_cast<size_t>(B) / 2;
  std::vector<int16_t> in(bs * 30, 1000);
  for (size_t k = 0; k < bs * 10; ++k) in[k] = 30000;  // +6 dB overloads these
  Settings s;
  s.masterDb = 6.0;
  CaptureTo("over_capture.wav");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Play(p, VirtualDevice(), WriteFile("over.wav", Wav(Mono(), in)), B, s), 0);
  EXPECT_TRUE(LampLit(p.over, "RED"));
  EXPECT_TRUE(WaitFor([&] { return !LampLit(p.over, "RED"); }, 2s));
  // The first clean block is filtered when the ninth block has played.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 8 * 20ms);
  ASSERT_TRUE(WaitEnded());
  EXPECT_FALSE(LampLit(p.over, "RED"));
}

// --- against the offline run --------------------------------------------------------

TEST(PreviewSound, EqualsTheOfflineRunOutsideClippingAndOverload) {
  Panel p;
  Settings s;
  Parametric(s, 0, 1, 80, 10, 40);
  Parametric(s, 1, 0, 1500, -7, 400);
  Parametric(s, 2, 1, 7000, 9, 2500);
  HighShelf(s, 9000, 4);
  LowShelf(s, 150, 8);
  s.masterDb = 1.0;  // loud enough that some samples clip offline and overload here
  const std::string src = OwnPath("offline_src.wav");
  ASSERT_TRUE(RunTool("sox -R -n -r 44100 -b 16 -c 2 '" + src + "' synth 0.2 whitenoise vol 0.5"));
  const auto in = ReadSamples(src);
  const std::string cap = CaptureTo("offline_capture.wav");
  ASSERT_EQ(Play(p, VirtualDevice(), src, BlockBytesFor(15, 2, 44100), s), 0);
  ASSERT_TRUE(WaitEnded());
  const auto heard = ReadSamples(cap);

  // The offline run of the same settings, as Process runs it.
  const std::string all = Slurp(src);
  const size_t dataOffset = all.find("data") + 8;
  const std::string target = OwnPath("offline_target.wav");
  WriteFile("offline_target.wav", all.substr(0, 44));
  const CoefficientArrays arrays(s);
  const int32_t clipped =
      FiltraOffLine(nullptr, nullptr, src.c_str(), target.c_str(),
                    static_cast<int32_t>(in.size() * 2), static_cast<int32_t>(dataOffset), arrays.b0,
                    arrays.b1, arrays.b2, arrays.a1, arrays.a2, s.masterDb, s.gains, 2);
  ASSERT_GT(clipped, 0);
  const std::string out = Slurp(target);
  ASSERT_EQ(out.size(), 44 + in.size() * 2);
  std::vector<int16_t> offline(in.size());
  std::memcpy(offline.data(), out.data() + 44, in.size() * 2);

  ASSERT_EQ(heard.size(), offline.size());
  size_t compared = 0, exact = 0;
  int maxDiff = 0;
  for (size_t k = 0; k < heard.size(); ++k) {
    const bool clips = offline[k] == 32767 || offline[k] == -32768;
    const bool overloads = heard[k] == -32768;
    if (clips || overloads) continue;
    ++compared;
    exact += heard[k] == offline[k];
    maxDiff = std::max(maxDiff, std::abs(heard[k] - offline[k]));
  }
  std::printf("compared %zu of %zu samples, %zu exact, clipped offline %d\n", compared,
              heard.size(), exact, clipped);
  EXPECT_EQ(maxDiff, 0);
  EXPECT_GT(compared, heard.size() * 9 / 10);
  EXPECT_EQ(exact, compared);
}

// ChangeFilter works in every state; outside a playback it only changes the
// live set, which merges both shelves into band 3.
TEST(PreviewDevices, ChangeFilterOutsideAPlaybackMergesTheShelves) {
  Panel p;
  Settings s;
  Parametric(s, 1, 1, 900, 6, 300);
  HighShelf(s, 6000, -3);
  LowShelf(s, 100, 5);
  const Settings before = s;
  const Phase was = PhaseNow();
  Change(p, -3, s);
  const eqplay::LiveSet live = eqplay::SnapshotLiveSet();
  EXPECT_EQ(live.activeBands, 2);
  EXPECT_EQ(live.gains[4], 0);
  EXPECT_EQ(live.gains[3], -3);
  EXPECT_EQ(live.b2[3], before.c[3][1] * before.c[4][1]);
  EXPECT_EQ(live.a2[3], before.c[3][3] * before.c[4][3]);
  EXPECT_EQ(live.b0[4], 0.0);
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof s));
  EXPECT_EQ(PhaseNow(), was);  // no state changes
}

// --- devices ------------------------------------------------------------------------

TEST(PreviewDevices, NamesCountsAndRate) {
  const int32_t virt = VirtualDevice();
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  const int32_t n = FindWaveOutDevs(virt, buf);
  ASSERT_EQ(n, static_cast<int32_t>(std::strlen(kv::audio::kVirtualDeviceName)));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kv::audio::kVirtualDeviceName);
  EXPECT_EQ(buf[n], 'x');  // no terminating zero
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(FindWaveOutDevs(virt + 1, buf), 0);
  EXPECT_EQ(FindWaveOutDevs(-1, buf), 0);
  EXPECT_EQ(buf[0], 'x');

  EXPECT_EQ(FF(0), 1);  // no device open
  Panel p;
  CaptureTo("ff_capture.wav");
  ASSERT_EQ(Play(p, virt, WriteFile("ff.wav", Wav(Stereo(), Frames(22050, 2, 100, 8))), 1764,
                 Settings{}),
            0);
  EXPECT_EQ(FF(0), 0);  // the virtual device plays at normal speed
  StopPreview();
  EXPECT_EQ(FF(0), 1);
}

TEST(PreviewDevices, PlaysThroughAlsaNullDevice) {
  Panel p;
  const int32_t null = DeviceNamed("null");
  Settings s;
  Parametric(s, 0, 1, 500, 6, 100);
  ASSERT_EQ(Play(p, null, WriteFile("null.wav", Wav(Stereo(), Frames(44100, 2, 4000, 9))),
                 BlockBytesFor(10, 2, 44100), s),
            0);
  EXPECT_EQ(FF(0), 4);  // ALSA cannot change the rate
  ASSERT_TRUE(WaitEnded());
  ExpectStoppedControls(p);
}

}  // namespace
