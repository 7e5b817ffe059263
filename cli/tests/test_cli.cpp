// kelva25-process end to end: output samples against a direct run of the
// difference equations written here, bad inputs with their exit codes and
// messages, and that no error or interruption leaves an output file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/files/WaveFile.h"
#include "cli/tests/wave_data.h"
#include "eqcalc/eqcalc25.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

using kvtest::Le32;
using kvtest::ShellQuote;
using kvtest::Slurp;
using kvtest::Spit;

// Runs the built program through the shell or fork and judges it by exit code, stderr and the
// files it leaves. Each test works in the fixture's temporary folder: it makes in.wav, calls Cli,
// then compares samples or the folder's entries. Expected recomputes the output from Sections,
// which takes its coefficients from the eqcalc functions, so the filtering and rounding are
// checked independently but the coefficient formulas are not. The interruption test starts the
// program itself and watches its open descriptors to know when to send the signal.
struct RunResult {
  int code = -1;
  std::string err;
};

// Holds the temporary folder and the helpers that work in it. Entries returns the names in that
// folder, which is how the tests prove that nothing was left behind.
class CliTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_ / name; }

  RunResult Cli(const std::vector<std::string>& args) {
    std::string cmd = ShellQuote(KV_CLI_PATH);
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    cmd += " 2> " + ShellQuote(P("stderr.txt")) + " > /dev/null";
    RunResult r;
    const int st = std::system(cmd.c_str());
    // A run that ended by a signal has no exit code and becomes -1, which matches none of the
    // expected codes.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Read first and then deleted, so that stderr.txt does not turn up in a later Entries()
    // comparison.
    r.err = Slurp(P("stderr.txt"));
    ::unlink(P("stderr.txt").c_str());
    return r;
  }
  // ASSERT_EQ only returns from this helper; a failed command marks the test as failed, but the
  // calling test goes on.
  void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  std::set<std::string> Entries() const { return kvtest::Entries(dir_.path()); }
  static std::vector<int16_t> Data(const std::string& path) { return clitest::Data(path); }
  kvtest::TempFolder dir_;
};

// The defaults pass the signal through unchanged (y = x). Expected subtracts a1 and a2, so they
// carry the sign of the denominator.
struct Section {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The bands of one run as the difference equations need them: each band's
// section, with both shelves given as the product of the two.
std::vector<Section> Sections(int32_t rate) {
  std::vector<Section> s(4);
  // These calls repeat the values of kBandArgs and must follow any change there. The order
  // differs: here it is design, frequency, rate, gain, width, while --peak takes frequency, width,
  // gain, design.
  CalcoloCoefMd(1, 120, rate, -6, 80, &s[0].b0, &s[0].b1, &s[0].b2, &s[0].a1, &s[0].a2);
  CalcoloCoefMd(0, 1000, rate, 4, 300, &s[1].b0, &s[1].b1, &s[1].b2, &s[1].a1, &s[1].a2);
  CalcoloCoefMd(1, 5000, rate, -8, 1500, &s[2].b0, &s[2].b1, &s[2].b2, &s[2].a1, &s[2].a2);
  Section hs, ls;
  CalcoloCoefHs(6000, rate, 6, &hs.b0, &hs.b1, &hs.b2, &hs.a1, &hs.a2);
  CalcoloCoefLs(200, rate, 5, &ls.b0, &ls.b1, &ls.b2, &ls.a1, &ls.a2);
  // Each shelf is taken as first order, so its b2 and a2 are left out and the product of two
  // shelves is one second-order section. The numerator is (hs.b0 + hs.b1 z)(ls.b0 + ls.b1 z) with
  // z as the one-sample delay, and the denominator is built alike with leading 1.
  s[3] = {hs.b0 * ls.b0, hs.b0 * ls.b1 + hs.b1 * ls.b0, hs.b1 * ls.b1, hs.a1 + ls.a1, hs.a1 * ls.a1};
  return s;
}
// Band 1 asks for design 0 and the other two leave the design at its default 1, so one run covers
// both designs and both shelves.
const std::vector<std::string> kBandArgs = {"--peak",       "120,80,-6",   "--peak",
                                            "1000,300,4,0", "--peak",      "5000,1500,-8",
                                            "--high-shelf", "6000,6",      "--low-shelf",
                                            "200,5"};

// Runs each section over the whole signal before the next one starts, in double and without
// rounding in between; only the final loop applies the gain, clips and rounds. clips receives the
// number of samples that were out of range.
std::vector<int16_t> Expected(const std::vector<int16_t>& in, int channels, int32_t rate,
                              double gainDb, int32_t* clips) {
  std::vector<double> v(in.begin(), in.end());
  for (const Section& s : Sections(rate)) {
    for (int c = 0; c < channels; ++c) {
      // The delays start from zero for each section and each channel, so the channels of an
      // interleaved signal do not leak into each other.
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels)) {
        const double y = s.b0 * v[i] + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        // The input sample has to be saved in x1 before v[i] is overwritten with the output on the
        // next line.
        x2 = x1; x1 = v[i]; y2 = y1; y1 = y;
        v[i] = y;
      }
    }
  }
  const double lin = std::pow(10.0, gainDb * 0.05);
  std::vector<int16_t> out;
  *clips = 0;
  for (double x : v) {
    x *= lin;
    // The limits are tested before rounding, so 32767.2 counts as clipped although it would round
    // to 32767. A sample can meet only one of the two tests.
    if (x > 32767.0) x = 32767.0, ++*clips;
    if (x < -32768.0) x = -32768.0, ++*clips;
    // Rounds to the nearest whole number with halves toward zero: 2.5 gives ceil(2.0) = 2, 2.6
    // gives ceil(2.1) = 3, and -2.5 gives -2. copysign puts back the sign that fabs removed.
    out.push_back(static_cast<int16_t>(std::copysign(std::ceil(std::fabs(x) - 0.5), x)));
  }
  return out;
}

TEST_F(CliTest, SamplesMatchTheDifferenceEquations) {
  struct Case {
    const char* name;
    std::string make;
    int channels;
    int32_t rate;
    double volume;
  };
  const std::string in = P("in.wav");
  const Case cases[] = {
      {"sox stereo 44100", "sox -n -r 44100 -c 2 -b 16 " + ShellQuote(in) +
                               " synth 1.3 pinknoise pinknoise vol 0.4", 2, 44100, 2.0},
      {"ffmpeg mono 48000 with LIST", "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                      "anoisesrc=r=48000:d=0.8:a=0.3:s=5 -metadata title=x "
                                      "-c:a pcm_s16le " + ShellQuote(in), 1, 48000, -1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sh(c.make);
    // A copy, because each case appends its own volume and paths to the shared band arguments.
    std::vector<std::string> args = kBandArgs;
    args.insert(args.end(), {"--volume", std::to_string(c.volume), "--engineer", "Kim", in, P("out.wav")});
    const RunResult r = Cli(args);
    ASSERT_EQ(r.code, 0) << r.err;
    int32_t clips = 0;
    // The comparison is exact, with no tolerance. Expected also sets clips here, and the test of
    // stderr below depends on it.
    EXPECT_EQ(Data(P("out.wav")), Expected(Data(in), c.channels, c.rate, c.volume, &clips));
    if (clips != 0)
      EXPECT_NE(r.err.find(kv::files::DistortionMessage(clips)), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    EXPECT_EQ(Entries(), (std::set<std::string>{"in.wav", "out.wav"}));
  }
}

TEST_F(CliTest, PlainRunThatClipsSaysSoAndSucceeds) {
  // A sine at 0.9 of full scale raised by 3 dB reaches 0.9 * 1.41 = 1.27, so it is sure to clip.
  // Clipping is a warning: the exit code stays 0.
  Sh("sox -n -r 44100 -c 1 -b 16 " + ShellQuote(P("in.wav")) + " synth 0.5 sine 1000 vol 0.9");
  const RunResult r = Cli({"--volume", "3", P("in.wav"), P("out.wav")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("Distortion has occured ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" samples out of range). Please, decrease the value of volume slider"),
            std::string::npos);
}

TEST_F(CliTest, NormalisingRunLandsThePeakAndIgnoresVolume) {
  Sh("sox -n -r 22050 -c 2 -b 16 " + ShellQuote(P("in.wav")) + " synth 0.6 sine 300 sine 2000 vol 0.2");
  // If the -60 dB were applied as well, the peak would be about a thousand times too small. The 12
  // dB band on one of the two sines makes the filtered peak differ from the input's, so the scan
  // has to measure after equalising.
  const RunResult r = Cli({"--peak", "2000,500,12", "--volume", "-60", "--normalize", "-2",
                           P("in.wav"), P("out.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int peak = 0;
  for (int16_t s : Data(P("out.wav"))) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // -2 dB is a factor of 0.794, so the peak should be near 26028; the tolerance of 1 leaves room
  // for rounding.
  EXPECT_NEAR(peak, 32767 * std::pow(10.0, -2.0 / 20), 1.0);
}

// One table of inputs that are refused: the exit code, the reason, and no
// output file (nor temporary file) left.
TEST_F(CliTest, BadInputsAreRefusedWithoutOutput) {
  const std::string fmt16 = kvtest::Chunk("fmt ", kvtest::FmtPayload({}));  // 16-bit stereo 44100 Hz
  struct Case {
    const char* name;
    // A command wins over bytes. The missing-file case uses the command "true", which does
    // nothing; an empty command would write an empty file instead.
    std::string make;    // shell command making in.wav, or empty
    std::string bytes;   // else these bytes
    std::string output;  // output name, default out.wav
    int code;
    std::string message;
  };
  const std::string in = ShellQuote(P("in.wav"));
  const Case cases[] = {
      {"empty", "", "", "", 2, "not a WAV sound file"},
      {"garbage", "", std::string(300, '\x5C'), "", 2, "not a WAV sound file"},
      {"truncated header", "", kvtest::Riff(fmt16.substr(0, 14), "WAVE", 36), "", 2, "incomplete"},
      {"data size beyond the file, no whole frame there", "",
       kvtest::Riff(fmt16 + "data" + Le32(100000) + std::string(3, '\0'), "WAVE", 36), "", 2,
       "holds no samples"},
      {"8-bit", "sox -n -r 44100 -c 1 -b 8 " + in + " synth 0.1 sine 440", "", "", 2,
       "Kelvara supports only professional 16-bit soundfiles"},
      {"24-bit", "sox -n -r 44100 -c 2 -b 24 " + in + " synth 0.1 sine 440", "", "", 2,
       "Kelvara supports only professional 16-bit soundfiles"},
      {"float", "sox -n -r 44100 -c 2 -e floating-point -b 32 " + in + " synth 0.1 sine 440", "",
       "", 2, "Kelvara supports only professional 16-bit soundfiles"},
      {"11025 Hz", "sox -n -r 11025 -c 1 -b 16 " + in + " synth 0.1 sine 440", "", "", 2,
       "Sample rate must be greater (or equal) than 16000 Hz"},
      {"three channels", "sox -n -r 44100 -c 3 -b 16 " + in + " synth 0.1 sine 440", "", "", 2,
       "Kelvara supports only mono and stereo soundfiles"},
      // Above the band model's rates: refused as the program refuses it at open.
      {"96000 Hz", "sox -n -r 96000 -c 1 -b 16 " + in + " synth 0.1 sine 440", "", "", 2,
       "(96000 Hz) is above the highest rate the equalizer supports (90315 Hz)."},
      // A rate field past 2^31 is no negative rate, and 65535 channels are no
      // empty data chunk: each refusal gives its own reason.
      {"rate 4294967295", "",
       kvtest::Riff(kvtest::Chunk("fmt ", kvtest::FmtPayload({.rate = 4294967295u})) + kvtest::Chunk("data", std::string(400, '\1'))),
       "", 2, "(4294967295 Hz) is above the highest rate the equalizer supports (90315 Hz)."},
      {"rate 2147483648", "",
       kvtest::Riff(kvtest::Chunk("fmt ", kvtest::FmtPayload({.rate = 2147483648u})) + kvtest::Chunk("data", std::string(400, '\1'))),
       "", 2, "(2147483648 Hz) is above the highest rate"},
      {"65535 channels", "",
       kvtest::Riff(kvtest::Chunk("fmt ", kvtest::FmtPayload({.channels = 65535})) + kvtest::Chunk("data", std::string(400, '\1'))),
       "", 2, "Kelvara supports only mono and stereo soundfiles"},
      {"65535 channels of 8 bits", "",
       kvtest::Riff(kvtest::Chunk("fmt ", kvtest::FmtPayload({.channels = 65535, .bits = 8})) + kvtest::Chunk("data", std::string(400, '\1'))),
       "", 2, "Kelvara supports only professional 16-bit soundfiles"},
      // The system's reason follows the refusal.
      {"missing file", "true", "", "", 2, "The file cannot be opened for reading: No such file or directory."},
      {"a folder", "mkdir " + in, "", "", 2, "cannot be opened for reading: Is a directory."},
      {"a FIFO", "mkfifo " + in, "", "", 2, "cannot be opened for reading: it is a FIFO (a named pipe), not a regular file."},
      {"a looped link", "ln -s in.wav " + in, "", "", 2, "cannot be opened for reading: Too many levels of symbolic links."},
      {"output folder missing", "sox -n -r 44100 -c 1 -b 16 " + in + " synth 0.1 sine 440", "",
       "nowhere/out.wav", 3, "cannot create a file in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a folder, a FIFO or a looping link under this name, so a
    // plain overwrite would not do.
    Sh("rm -rf " + in);
    if (c.make.empty())
      Spit(P("in.wav"), c.bytes);
    else
      Sh(c.make);
    // Taken after in.wav is made and before the run, so the comparison at the end catches an
    // output as well as a leftover temporary file.
    const std::set<std::string> before = Entries();
    const std::string out = P(c.output.empty() ? "out.wav" : c.output);
    const RunResult r = Cli({"--peak", "1000,100,6", P("in.wav"), out});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Entries(), before);
  }
}

TEST_F(CliTest, UsageErrorsNameTheOptionAndKeepAnExistingOutput) {
  Sh("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(P("in.wav")) + " synth 0.1 sine 440");
  // The text is no WAV, so any write to out.wav shows, even one that began and was then undone
  // badly.
  Spit(P("out.wav"), "keep me");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first two limits depend on the rate, so the program has to read in.wav before it can
  // refuse them, yet the exit code is still 1 for a usage error. The other two fail on the
  // arguments alone.
  const Case cases[] = {
      {{"--peak", "6000,100,3"}, "--peak 0: frequency 6000 Hz is out of range at 22050 Hz (30 to 5500 Hz)"},
      {{"--high-shelf", "9000,3"}, "--high-shelf: frequency 9000 Hz is out of range at 22050 Hz (1000 to 8000 Hz)"},
      {{"--volume", "9"}, "--volume: 9 dB is out of range"},
      {{"--wobble"}, "--wobble: unknown option"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    args.push_back(P("in.wav"));
    args.push_back(P("out.wav"));
    const RunResult r = Cli(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(P("out.wav")), "keep me");
  }
  // A refused input leaves the existing output as it was, too.
  Spit(P("bad.wav"), "RIFF");
  EXPECT_EQ(Cli({P("bad.wav"), P("out.wav")}).code, 2);
  EXPECT_EQ(Slurp(P("out.wav")), "keep me");
  EXPECT_EQ(Entries(), (std::set<std::string>{"in.wav", "out.wav", "bad.wav"}));
}

TEST_F(CliTest, SameFileThroughAnyPath) {
  Sh("sox -n -r 44100 -c 1 -b 16 " + ShellQuote(P("in.wav")) + " synth 0.1 sine 440");
  ::mkdir(P("sub").c_str(), 0755);
  // The folder sub has to exist for "sub/../in.wav" to resolve. The hard link is a second name for
  // the same file that no comparison of resolved paths could detect.
  ASSERT_EQ(::symlink(P("in.wav").c_str(), P("link.wav").c_str()), 0);
  ASSERT_EQ(::link(P("in.wav").c_str(), P("hard.wav").c_str()), 0);
  const std::string before = Slurp(P("in.wav"));
  for (const std::string& out : {P("in.wav"), P("sub/../in.wav"), P("link.wav"), P("hard.wav")}) {
    const RunResult r = Cli({"--peak", "1000,100,6", P("in.wav"), out});
    EXPECT_EQ(r.code, 1) << out;
    EXPECT_NE(r.err.find("Input File and Output are the same."), std::string::npos) << r.err;
    // The input's bytes are compared each time, since opening it as the output could have emptied
    // it.
    EXPECT_EQ(Slurp(P("in.wav")), before);
  }
}

TEST_F(CliTest, OutputReplacesAnExistingFileWhole) {
  Sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(P("in.wav")) + " synth 0.2 sine 440");
  // Much longer than the new output, which holds about 35 KB of samples; writing over it in place
  // would leave a tail, and the exact size test below would fail.
  Spit(P("out.wav"), std::string(1000000, 'x'));
  ASSERT_EQ(Cli({P("in.wav"), P("out.wav")}).code, 0);
  EXPECT_EQ(Data(P("out.wav")), Data(P("in.wav")));  // no band, 0 dB: a copy of the samples
  struct stat st {};
  ::stat(P("out.wav").c_str(), &st);
  kv::files::SoundFileInfo info;
  kv::files::ReadWaveHeader(P("in.wav"), info);
  EXPECT_EQ(st.st_size, 124 + info.DataBytes + 2);
}

// The size of the temporary file that the run pid is writing in dir, seen
// through its descriptors (an unnamed temporary has no name to look at);
// -1 while it has none.
long long TemporarySize(pid_t pid, const std::string& dir) {
  // Each entry of /proc/PID/fd is a link to what that descriptor has open. If the process is gone,
  // opendir fails and the result is -1.
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  long long size = -1;
  if (DIR* d = ::opendir(fds.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char to[4096];
      const std::string link = fds + "/" + e->d_name;
      // readlink adds no terminating zero, so one byte is kept free for it. The entries "." and
      // ".." are not links and drop out with an error.
      const ssize_t n = ::readlink(link.c_str(), to, sizeof to - 1);
      if (n <= 0) continue;
      to[n] = '\0';
      const std::string target(to);
      // rfind with position 0 tests for a prefix: only files inside the test's folder count, and
      // the input, open at the same time, is left out by name.
      if (target.rfind(dir + "/", 0) != 0 || target.find("in.wav") != std::string::npos) continue;
      struct stat st {};
      // stat goes through the descriptor link rather than the target's name, so it also reaches a
      // file that has no name in the folder.
      if (::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
    }
    ::closedir(d);
  }
  return size;
}

// Ctrl-C, a kill or kill -9 while the output is being written: no output
// appears and no temporary file is left (an unnamed one by its nature, a
// named one removed by the signal handler).
TEST_F(CliTest, InterruptLeavesNoOutput) {
  // A long file of our own making (fast to write): 60 s of stereo noise.
  kvtest::WriteNoiseWav(P("in.wav"), 44100, 2, 60);
  // Each row pairs a signal with the kind of temporary. SIGKILL comes only with the unnamed one,
  // because no handler can run to remove a named file.
  const struct {
    int sig;
    bool named;
  } cases[] = {{SIGINT, false}, {SIGTERM, true}, {SIGHUP, false}, {SIGINT, true}, {SIGKILL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.named ? " named" : " unnamed"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("KELVARA_TEST_NAMED_TEMPORARY", c.named ? "1" : "0", 1);
      // Built in the child before exec. If exec fails, _exit ends the child at once, so it never
      // runs the rest of the test or removes the parent's folder.
      const std::string in = P("in.wav"), out = P("out.wav");
      ::execl(KV_CLI_PATH, KV_CLI_PATH, "--quiet", "--peak", "1000,100,6", "--peak", "200,50,-6",
              "--peak", "5000,900,3", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until samples are being written, then interrupt.
    bool seen = false;
    // Gives up after 20000 tries of at least 1 ms each, so a program that never writes makes the
    // test fail instead of hang.
    for (int i = 0; i < 20000 && !seen; ++i) {
      // A million bytes is about a tenth of the 60 s output (60 * 44100 * 4 = 10584000 bytes), so
      // the signal arrives in the middle of writing.
      seen = TemporarySize(pid, dir_.path()) > 1000000;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The folder is listed before the signal is sent, while the temporary still exists.
    const auto during = Entries();
    ::kill(pid, c.sig);
    int st = 0;
    // The folder may only be judged once the process has ended; before that the handler could
    // still be removing its file.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(seen);
    EXPECT_EQ(during.size(), c.named ? 2u : 1u);  // the named temporary shows beside in.wav
    // The run must die by the signal itself. A handler that cleaned up and then exited with a code
    // would fail here, and a calling shell could not tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig);
    EXPECT_EQ(Entries(), std::set<std::string>{"in.wav"});
  }
}

// While stderr is a terminal a progress bar is drawn per stage; --quiet and a
// redirected stderr draw none. The terminal comes from script(1).
TEST_F(CliTest, ProgressBarOnlyOnATerminal) {
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "script(1) missing";
  Sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(P("in.wav")) + " synth 2 sine 440");
  auto onTerminal = [&](const std::string& extra) {
    // Quoted twice: once for the shell that script starts, and the whole command again for the
    // shell that starts script. --normalize makes the run scan first, so two stages are drawn.
    const std::string inner = ShellQuote(KV_CLI_PATH) + extra + " --normalize 0 " + ShellQuote(P("in.wav")) +
                              " " + ShellQuote(P("out.wav"));
    // The recording itself goes to /dev/null and the terminal output is caught from script's
    // stdout. -e passes on the program's exit code, so a failed run is noticed.
    const std::string cmd = "script -qec " + ShellQuote(inner) + " /dev/null > " + ShellQuote(P("tty.txt"));
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string out = Slurp(P("tty.txt"));
    ::unlink(P("tty.txt").c_str());
    return out;
  };
  const std::string shown = onTerminal("");
  EXPECT_NE(shown.find("Scanning...    [" + std::string(40, '#') + "] 100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Processing...  [" + std::string(40, '#') + "] 100%"), std::string::npos);
  EXPECT_NE(shown.find("Processing...  [...."), std::string::npos);  // drawn from the start
  // The bracket that opens the bar serves as its mark: with --quiet none may appear anywhere in
  // the output.
  EXPECT_EQ(onTerminal(" --quiet").find('['), std::string::npos);
  EXPECT_EQ(Cli({"--normalize", "0", P("in.wav"), P("out.wav")}).err, "");
}

TEST_F(CliTest, HelpAndVersion) {
  const std::string out = P("help.txt");
  // Not run through Cli, because that helper discards stdout and the help text is read from there.
  const int st = std::system((ShellQuote(KV_CLI_PATH) + " --help > " + ShellQuote(out)).c_str());
  EXPECT_EQ(WEXITSTATUS(st), 0);
  const std::string help = Slurp(out);
  // Only chosen option texts are looked for, so wording elsewhere in kUsage may change, but these
  // spellings may not.
  for (const char* opt : {"--peak F,W,G[,T]", "--high-shelf F,G", "--low-shelf F,G", "--volume DB",
                          "--normalize DB", "--engineer NAME", "--output-dir DIR", "--jobs N",
                          "--quiet", "--output-dir DIR INPUT.wav [INPUT.wav ...]"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  EXPECT_EQ(Cli({"--version"}).code, 0);
}

}  // namespace
