// kelva25-process: equalises a WAV file from the command line with the same
// file steps as the program's Process command (kv::files::ProcessFile).
//
// The output appears whole or not at all: the result is written to a
// temporary file beside OUTPUT and renamed into place only when complete; an
// error, SIGINT, SIGTERM or SIGHUP removes the temporary file.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/files/WaveFile.h"
#include "cli/options.h"
#include "eqcalc/eqcalc25.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitOutput = 3;

// The temporary file the signal handler removes; empty when there is none.
char g_tempPath[4096];

void OnSignal(int sig) {
  if (g_tempPath[0] != '\0') ::unlink(g_tempPath);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void BlockSignals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  ::sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int Error(int code, const std::string& message) {
  std::fprintf(stderr, "kelva25-process: %s\n", message.c_str());
  if (code == kExitUsage) std::fprintf(stderr, "Try 'kelva25-process --help'.\n");
  return code;
}

// A text bar on stderr, redrawn when the percentage changes.
class TerminalProgress final : public kv::files::ProcessObserver {
 public:
  void Progress(kv::files::ProcessStage stage, int32_t right, int32_t k, int32_t blocks) override {
    (void)right;
    const int percent = blocks > 0 ? static_cast<int>(100LL * k / blocks) : 100;
    if (stage == stage_ && percent == percent_) return;
    if (stage != stage_ && percent_ >= 0) Finish();
    stage_ = stage;
    percent_ = percent;
    Draw(percent);
  }
  void Finish() {
    if (percent_ < 0) return;
    Draw(100);
    std::fputc('\n', stderr);
    percent_ = -1;
  }

 private:
  void Draw(int percent) {
    char bar[41];
    const int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r%-14s [%s] %3d%%",
                 stage_ == kv::files::ProcessStage::kScanning ? "Scanning..." : "Processing...",
                 bar, percent);
    std::fflush(stderr);
  }
  kv::files::ProcessStage stage_ = kv::files::ProcessStage::kProcessing;
  int percent_ = -1;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Designs every active band at the file's rate into the band state.
kv::files::BandState DesignBands(const kv::cli::Options& opt, int32_t rate) {
  kv::files::BandState s;
  for (int i = 0; i < 5; ++i) {
    const kv::cli::BandSetting& b = opt.band[i];
    if (!b.given || b.gain == 0) continue;
    const auto f = static_cast<int16_t>(b.frequency);
    const auto g = static_cast<int16_t>(b.gain);
    if (i < 3)
      CalcoloCoefMd(static_cast<int16_t>(b.type), f, rate, g, static_cast<int16_t>(b.width),
                    &s.b0[i], &s.b1[i], &s.b2[i], &s.a1[i], &s.a2[i]);
    else if (i == 3)
      CalcoloCoefHs(f, rate, g, &s.b0[i], &s.b1[i], &s.b2[i], &s.a1[i], &s.a2[i]);
    else
      CalcoloCoefLs(f, rate, g, &s.b0[i], &s.b1[i], &s.b2[i], &s.a1[i], &s.a2[i]);
    s.gains[i] = g;
  }
  return s;
}

int Run(int argc, char** argv) {
  kv::cli::Options opt;
  if (auto e = kv::cli::ParseOptions(argc, argv, opt); !e.ok) return Error(kExitUsage, e.message);
  if (opt.help) {
    std::fputs(kv::cli::kUsage, stdout);
    return kExitWritten;
  }
  if (opt.version) {
    std::printf("kelva25-process %s\n", KV_VERSION);
    return kExitWritten;
  }

  kv::files::SoundFileInfo info;
  const kv::files::HeaderResult header = kv::files::ReadWaveHeader(opt.input, info);
  if (header.status != kv::files::HeaderStatus::kOk)
    return Error(kExitInput, opt.input + ": " + kv::files::HeaderMessage(header));
  if (const std::string m = kv::files::CheckSoundFile(info); !m.empty())
    return Error(kExitInput, opt.input + ": " + m);
  if (const std::string w = kv::files::DataSizeWarning(info); !w.empty())
    std::fprintf(stderr, "kelva25-process: %s: %s\n", opt.input.c_str(), w.c_str());
  if (kv::files::SameFile(opt.input, opt.output)) return Error(kExitUsage, kv::files::kMsgSameFile);
  if (const std::string m = kv::cli::ResolvePreset(opt, info.SampleRate); !m.empty())
    return Error(kExitUsage, m);
  if (const std::string m = kv::cli::CheckBandRanges(opt, info.SampleRate); !m.empty())
    return Error(kExitUsage, m);

  const std::string dir = DirectoryOf(opt.output);
  std::string temp = dir + "/." + BaseOf(opt.output) + ".XXXXXX";
  if (temp.size() >= sizeof g_tempPath)
    return Error(kExitOutput, opt.output + ": the path is too long");
  InstallSignalHandlers();
  BlockSignals(true);
  const int fd = ::mkstemp(temp.data());
  if (fd >= 0) std::memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
  BlockSignals(false);
  if (fd < 0)
    return Error(kExitOutput, opt.output + ": cannot create a file in " + dir + ": " +
                                  std::strerror(errno));
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);

  auto discard = [&](int code, const std::string& message) {
    BlockSignals(true);
    ::unlink(g_tempPath);
    g_tempPath[0] = '\0';
    BlockSignals(false);
    return Error(code, message);
  };

  kv::files::ProcessRequest req;
  req.source = opt.input;
  req.target = temp;
  req.info = info;
  req.bands = DesignBands(opt, info.SampleRate);
  req.masterGainDb = opt.volumeDb;
  req.normalize = opt.normalize;
  req.normalizeDb = opt.normalizeDb;
  req.engineer = opt.engineer;
  TerminalProgress bar;
  if (!opt.quiet && ::isatty(STDERR_FILENO)) req.observer = &bar;

  const kv::files::ProcessResult res = kv::files::ProcessFile(req);
  bar.Finish();
  switch (res.status) {
    case kv::files::ProcessStatus::kOk:
      break;
    case kv::files::ProcessStatus::kSourceError:
      return discard(kExitInput, opt.input + ": cannot be read");
    case kv::files::ProcessStatus::kTargetError:
      return discard(kExitOutput, opt.output + ": cannot be written (" + temp + ")");
    case kv::files::ProcessStatus::kSameFile:
      return discard(kExitUsage, kv::files::kMsgSameFile);
  }

  // On disk before it takes the output's name.
  if (const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC); sync >= 0) {
    const int err = ::fsync(sync) == 0 ? 0 : errno;
    ::close(sync);
    if (err != 0) return discard(kExitOutput, opt.output + ": cannot be written: " + std::strerror(err));
  }
  BlockSignals(true);
  const bool renamed = ::rename(temp.c_str(), opt.output.c_str()) == 0;
  const int renameErrno = errno;
  if (!renamed) ::unlink(temp.c_str());
  g_tempPath[0] = '\0';
  BlockSignals(false);
  if (!renamed)
    return Error(kExitOutput, opt.output + ": cannot be written: " + std::strerror(renameErrno));

  if (!opt.normalize && res.clips != 0)
    std::fprintf(stderr, "kelva25-process: %s\n", kv::files::DistortionMessage(res.clips).c_str());
  return kExitWritten;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
