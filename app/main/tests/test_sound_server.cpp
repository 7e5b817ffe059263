// Through the desktop's sound server, as a person hears it: a private
// PipeWire (with WirePlumber on a session bus of its own, and a null sink as
// the only output) takes the preview through ALSA's "default" (PipeWire's
// ALSA plugin), and pw-record records the sink. The graph runs at the file's
// rate, so nothing is resampled and what arrives must be the file's samples
// exactly. It runs in cycles of 2048 frames (46 ms): at PipeWire's usual
// 256 frames, on a machine loaded by other work, the graph now and then
// loses a cycle of the recorder's or of the stream's (seen with two
// recorders side by side), which would fail the comparison for a reason that
// is not ours to show here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTest>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main/tests/transport_fixture.h"
#include "platform/testing/CommandOutput.h"
#include "platform/testing/Services.h"

namespace {

using namespace std::chrono_literals;
using kvtest::Program;

constexpr int kRate = 44100;

// PipeWire, its session manager and a session bus for it, all in `dir`.
class SoundServer {
 public:
  explicit SoundServer(const std::string& dir) : dir_(dir) {}
  ~SoundServer() { Stop(); }

  // Empty when the server runs with the sink; else what is missing or failed.
  std::string Start() {
    for (const char* p : {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/pw-record",
                          "/usr/bin/pw-link", "/usr/bin/dbus-daemon"})
      if (!kvtest::Executable(p)) return std::string(p) + " is not installed";
    if (!Exists("/etc/alsa/conf.d/99-pipewire-default.conf"))
      return "pipewire-alsa (ALSA's default through PipeWire) is not installed";
    const std::string conf = dir_ + "/config/pipewire/pipewire.conf.d";
    std::filesystem::create_directories(conf);
    std::ofstream(conf + "/kelvara-test.conf")
        << "context.properties = { default.clock.rate = " << kRate
        << " default.clock.allowed-rates = [ " << kRate << " ]\n"
           "  default.clock.quantum = 2048 default.clock.min-quantum = 2048 }\n"
        << "context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink\n"
           "  node.name = kvsink media.class = Audio/Sink audio.position = [ FL FR ]\n"
        << "  audio.rate = " << kRate << " object.linger = true } } ]\n";
    env_ = {{"XDG_RUNTIME_DIR", dir_},
            {"XDG_CONFIG_HOME", dir_ + "/config"},
            {"PIPEWIRE_RUNTIME_DIR", dir_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/bus"}};
    bus_ = kvtest::StartProgram({"/usr/bin/dbus-daemon", "--session", "--nofork",
                                 "--address=unix:path=" + dir_ + "/bus"},
                                env_, dir_ + "/bus.log");
    pipewire_ = kvtest::StartProgram({"/usr/bin/pipewire"}, env_, dir_ + "/pipewire.log");
    if (!kvtest::PollFor([&] { return Exists(dir_ + "/pipewire-0") && Exists(dir_ + "/bus"); }, 10s))
      return "pipewire did not start: " + kvtest::Slurp(dir_ + "/pipewire.log");
    wireplumber_ = kvtest::StartProgram({"/usr/bin/wireplumber"}, env_, dir_ + "/wireplumber.log");
    return "";
  }

  // Starts recording the sink into `path`; true once the recorder is linked
  // to the sink (WirePlumber is working).
  bool Record(const std::string& path) {
    recorder_ = kvtest::StartProgram({"/usr/bin/pw-record", "-P", "{ stream.capture.sink=true }",
                                      "--target", "kvsink", "--rate", std::to_string(kRate),
                                      "--channels", "2", "--format", "s16", path},
                                     env_, dir_ + "/record.log");
    return kvtest::PollFor([&] { return Links().find("pw-record") != std::string::npos; }, 15s);
  }
  void StopRecording() {
    if (recorder_ <= 0) return;
    ::kill(recorder_, SIGINT);  // pw-record completes the header and ends
    int st = 0;
    if (!kvtest::PollFor([&] { return ::waitpid(recorder_, &st, WNOHANG) == recorder_; }, 5s))
      kvtest::EndChild(recorder_);
    recorder_ = -1;
  }

  std::string Links() {
    std::string cmd = "XDG_RUNTIME_DIR=" + kvtest::ShellQuote(dir_) + " pw-link -l 2>&1";
    return kvtest::CommandOutput(cmd);
  }
  const std::string& Dir() const { return dir_; }

  void Stop() {
    StopRecording();
    kvtest::EndChild(wireplumber_);
    kvtest::EndChild(pipewire_);
    kvtest::EndChild(bus_);
    wireplumber_ = pipewire_ = bus_ = -1;
  }

 private:
  static bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  pid_t bus_ = -1, pipewire_ = -1, wireplumber_ = -1, recorder_ = -1;
};

// Where `file` (interleaved stereo) starts in `rec`, or npos: its first 64
// samples, which are noise, found at a frame boundary.
size_t Find(const std::vector<int16_t>& rec, const std::vector<int16_t>& file, size_t from = 0) {
  const size_t n = std::min<size_t>(64, file.size());
  for (size_t at = from - from % 2; at + n <= rec.size(); at += 2)
    if (std::equal(file.begin(), file.begin() + static_cast<long>(n), rec.begin() + static_cast<long>(at)))
      return at;
  return std::string::npos;
}

struct ThroughServer : kvtest::Playing {
  SoundServer server{(box.root / "server").string()};
  std::string recording = (box.root / "recording.wav").string();
  std::string why;
  ThroughServer() {
    std::filesystem::create_directory(box.root / "server");
    why = server.Start();
    if (!why.empty()) return;
    // Our process finds the server here (the program keeps its own runtime folder).
    setenv("PIPEWIRE_RUNTIME_DIR", server.Dir().c_str(), 1);
    if (!server.Record(recording)) why = "the recorder was not linked: " + server.Links();
  }
  ~ThroughServer() {
    server.Stop();
    unsetenv("PIPEWIRE_RUNTIME_DIR");
  }
  // The recording, once the last samples of `played` have reached it (or
  // after 3 s): the sink's monitor and the recorder lag the server's clock.
  std::vector<int16_t> Recorded(const std::vector<int16_t>& played) {
    const std::vector<int16_t> tail(played.end() - 64, played.end());
    const bool whole = QTest::qWaitFor([&] { return Find(RecordedSoFar(), tail) != std::string::npos; }, 3000);
    (void)whole;  // the caller says what is missing
    server.StopRecording();
    return eqtest::ReadSamples(recording);
  }
  // The recording so far, while pw-record still writes it (the header's
  // sizes are completed only at its end).
  std::vector<int16_t> RecordedSoFar() {
    const std::string bytes = kvtest::Slurp(recording);
    std::vector<int16_t> v(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    std::memcpy(v.data(), bytes.data() + 44, v.size() * 2);
    return v;
  }
};

// Where rec (from `at`) first differs from file, and what is there: for a
// failure's message.
std::string Divergence(const std::vector<int16_t>& rec, size_t at, const std::vector<int16_t>& file) {
  size_t k = 0;
  while (k < file.size() && at + k < rec.size() && rec[at + k] == file[k]) ++k;
  if (k == file.size()) return "none";
  size_t zeros = 0;
  while (at + k + zeros < rec.size() && rec[at + k + zeros] == 0) ++zeros;
  const std::vector<int16_t> rest(file.begin() + static_cast<long>(k), file.end());
  const size_t later = Find(rec, rest, at + k);
  std::string after = "nothing";
  if (at + k + zeros + 64 <= rec.size()) {
    const std::vector<int16_t> next(rec.begin() + static_cast<long>(at + k + zeros), rec.end());
    const size_t in = Find(file, next);
    after = in == std::string::npos ? "not the file's" : "the file from frame " + std::to_string(in / 2);
  }
  return "after the silence: " + after + "; first difference at frame " + std::to_string(k / 2) + " of " + std::to_string(file.size() / 2) +
         ", then " + std::to_string(zeros / 2) + " frames of silence; the file goes on " +
         (later == std::string::npos ? std::string("nowhere")
                                     : std::to_string((later - at - k) / 2) + " frames later");
}

// The whole file arrives, sample for sample, and the end of play is reported:
// the transport returns to its stopped state by itself.
TEST(SoundServer, TheWholeFileArrivesThroughDefaultAndTheEndIsReported) {
  ThroughServer s;
  KV_NEED_SERVICE(s.why.empty(), s.why);
  s.Open(1.5);
  kvtest::UseDevice("default");
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  EXPECT_TRUE(QTest::qWaitFor([&] { return kvtest::Enabled(s.fp.stopButton); }, 3000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return kvtest::StoppedButtons(s.fp); }, 10000));
  const auto file = eqtest::ReadSamples(s.file);
  const auto rec = s.Recorded(file);
  const size_t at = Find(rec, file);
  ASSERT_NE(at, std::string::npos) << "the file's start is not in the recording";
  ASSERT_GE(rec.size() - at, file.size()) << "the recording ends before the file does";
  size_t differ = 0;
  for (size_t k = 0; k < file.size(); ++k) differ += rec[at + k] != file[k];
  EXPECT_EQ(differ, 0u) << Divergence(rec, at, file);
}

// A pause holds: nothing reaches the sink while paused, and play goes on
// from where it stood, to the file's end.
TEST(SoundServer, APauseHoldsAndPlayGoesOnFromWhereItStood) {
  ThroughServer s;
  KV_NEED_SERVICE(s.why.empty(), s.why);
  s.Open(2.0);
  kvtest::UseDevice("default");
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return kvtest::Enabled(s.fp.pauseButton); }, 3000));
  const auto file = eqtest::ReadSamples(s.file);
  // Pause once the sink has had 0.4 s of the file.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto so = s.RecordedSoFar();
    const size_t at = Find(so, file);
    return at != std::string::npos && so.size() - at > 2u * kRate * 4 / 10;
  }, 5000));
  QTest::mouseClick(s.fp.pauseButton, Qt::LeftButton);
  // While paused, the transport stays paused: it does not end by itself.
  EXPECT_FALSE(QTest::qWaitFor([&] { return kvtest::StoppedButtons(s.fp); }, 800));
  QTest::mouseClick(s.fp.pauseButton, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return kvtest::StoppedButtons(s.fp); }, 10000));

  // The file and the pause's silence (at least the 0.8 s it was held).
  const auto rec = s.Recorded(file);
  const size_t at = Find(rec, file);
  ASSERT_NE(at, std::string::npos);
  // The first part: the file up to where the sound stopped.
  size_t first = 0;
  while (first < file.size() && at + first < rec.size() && rec[at + first] == file[first]) ++first;
  first -= first % 2;
  ASSERT_GE(first, 2u * kRate * 4 / 10) << Divergence(rec, at, file);
  ASSERT_LT(first, file.size()) << "the pause did not stop the sound";
  // Then silence for most of the pause.
  size_t quiet = 0;
  while (at + first + quiet < rec.size() && rec[at + first + quiet] == 0) ++quiet;
  quiet -= quiet % 2;  // a frame of sound may start with a zero
  EXPECT_GT(quiet, 2u * kRate / 2) << "the pause let sound through";
  // Then the rest: nothing is skipped, and at most what the server had
  // already taken when the pause dropped our ring (one cycle, 2048 frames, and
  // 10 ms) is heard again; from there every sample arrives to the file's end.
  const size_t back = at + first + quiet;
  ASSERT_LT(back + 64, rec.size()) << "nothing after the pause";
  const std::vector<int16_t> resumed(rec.begin() + static_cast<long>(back), rec.end());
  const size_t from = Find(file, resumed);  // where in the file play went on
  ASSERT_NE(from, std::string::npos) << "the sound after the pause is not the file's";
  EXPECT_LE(from, first) << "stopped at frame " << first / 2 << ", went on from frame " << from / 2;
  EXPECT_LE(first - std::min(first, from), 2u * (2048 + kRate / 100))
      << "stopped at frame " << first / 2 << ", went on from frame " << from / 2;
  ASSERT_GE(resumed.size(), file.size() - from);
  size_t differ = 0;
  for (size_t k = from; k < file.size(); ++k) differ += resumed[k - from] != file[k];
  EXPECT_EQ(differ, 0u);
}

}  // namespace
