// kelva25-process: equalises a WAV file from the command line with the same
// file steps as the program's Process command (kv::files::ProcessFile).
//
// OUTPUT is written through kv::profile::ReplacingFile: a regular file (or a
// link to one) appears whole or not at all, a FIFO or a character device is
// written through. SIGINT, SIGTERM and SIGHUP remove a named temporary (an
// unnamed one vanishes by itself) and re-raise.
//
// The batch form (--output-dir) runs every input as a single run of its own
// in a worker process, up to --jobs at once: a run that fails, crashes or is
// killed ends only its own file, and a worker's output is exactly a single
// run's. Workers report progress and messages to the parent through one pipe
// each (cli/batch_records.h) and end with their parent.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/equalizer/BandModel.h"
#include "app/files/Headroom.h"
#include "app/files/Loudness.h"
#include "app/files/WaveFile.h"
#include "cli/batch_records.h"
#include "cli/eq_import.h"
#include "cli/options.h"
#include "eqcalc/eqcalc25.h"
#include "platform/profile/atomic_file.h"

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitOutput = 3;

// Running batch children, for the signal handler to pass a signal on.
constexpr int kMaxChildren = 1024;
std::atomic<pid_t> g_children[kMaxChildren];

void OnSignal(int sig) {
  kv::profile::RemoveTemporaries();
  for (auto& c : g_children) {
    const pid_t pid = c.load();
    if (pid > 0) ::kill(pid, sig);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // A reader that leaves a FIFO early is a write error (exit 3), not a death.
  ::signal(SIGPIPE, SIG_IGN);
}

void PrintLine(const std::string& text) {
  const std::string line = "kelva25-process: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

int Usage(const std::string& message) {
  PrintLine(message);
  std::fputs("Try 'kelva25-process --help'.\n", stderr);
  return kExitUsage;
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where one run's messages and progress go.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // A failure (warning false) or a note about a written result (true).
  virtual void Message(const std::string& text, bool warning) = 0;
  // Progress of a file of dataBytes sample bytes (null: no progress wanted).
  virtual kv::files::ProcessObserver* Observer(int32_t dataBytes, bool normalize) = 0;
  virtual void Finish() {}
};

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

// The two-path form: messages and the bar straight to stderr.
class TerminalReporter final : public Reporter {
 public:
  explicit TerminalReporter(bool bar) : bar_(bar) {}
  void Message(const std::string& text, bool) override {
    progress_.Finish();
    PrintLine(text);
  }
  kv::files::ProcessObserver* Observer(int32_t, bool) override { return bar_ ? &progress_ : nullptr; }
  void Finish() override { progress_.Finish(); }

 private:
  bool bar_;
  TerminalProgress progress_;
};

class PipeReporter final : public Reporter, public kv::files::ProcessObserver {
 public:
  // `progress`: whether the parent draws a bar. Without one no progress goes
  // through the pipe; with one a record goes out each time the file's share
  // done grows by a step of 1/kProgressSteps, so the parent wakes a few
  // hundred times per file, not at every block.
  PipeReporter(int fd, std::string input, bool progress)
      : fd_(fd), input_(std::move(input)), progress_(progress) {}
  void Message(const std::string& text, bool warning) override {
    const std::string named = text.rfind(input_ + ":", 0) == 0 ? text : input_ + ": " + text;
    Send(warning ? kv::cli::RecordKind::kWarning : kv::cli::RecordKind::kFailure, 0, named);
  }
  kv::files::ProcessObserver* Observer(int32_t dataBytes, bool normalize) override {
    dataBytes_ = dataBytes;
    normalize_ = normalize;
    return progress_ ? this : nullptr;
  }
  void Progress(kv::files::ProcessStage stage, int32_t, int32_t k, int32_t) override {
    int64_t done = std::min<int64_t>(int64_t{k} * 32768, dataBytes_);
    if (normalize_ && stage == kv::files::ProcessStage::kProcessing) done += dataBytes_;
    const int64_t whole = dataBytes_ * (normalize_ ? 2 : 1);
    const int64_t step = whole / kProgressSteps;
    if (done < whole && done - sent_ < step) return;
    sent_ = done;
    Send(kv::cli::RecordKind::kProgress, done, {});
  }

 private:
  void Send(kv::cli::RecordKind kind, int64_t value, const std::string& text) {
    const std::string rec = kv::cli::EncodeRecord({kind, value, text});
    while (::write(fd_, rec.data(), rec.size()) < 0 && errno == EINTR) {
    }
  }
  static constexpr int64_t kProgressSteps = 400;
  int fd_;
  std::string input_;
  bool progress_;
  int64_t dataBytes_ = 0;
  bool normalize_ = false;
  int64_t sent_ = 0;  // the progress last sent
};

// True when a and b name one file: the same device and inode (links too), or,
// where one of them does not exist yet, the same place once the links of the
// folders on the way are followed.
bool SameTarget(const std::string& a, const std::string& b) {
  if (kv::files::SameFile(a, b)) return true;
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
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

// One input into one output: the whole of a single run. Returns its exit code.
int RunOne(kv::cli::Options opt, const std::string& input, const std::string& output,
           Reporter& rep, int meterThreads = 0) {
  auto fail = [&rep](int code, const std::string& text) {
    rep.Message(text, false);
    return code;
  };
  kv::files::SoundFileInfo info;
  const kv::files::HeaderResult header = kv::files::ReadWaveHeader(input, info);
  if (header.status != kv::files::HeaderStatus::kOk)
    return fail(kExitInput, input + ": " + kv::files::HeaderMessage(header));
  if (const std::string m = kv::files::CheckSoundFile(info); !m.empty())
    return fail(kExitInput, input + ": " + m);
  if (const std::string w = kv::files::DataSizeWarning(info); !w.empty())
    rep.Message(input + ": " + w, true);
  // The program refuses such files at open; the band model's ranges stop there.
  if (!kv::eq::RateSupported(info.SampleRate))
    return fail(kExitInput, input + ": " + kv::eq::UnsupportedRateMessage(header.sampleRate));
  if (kv::files::SameFile(input, output)) return fail(kExitUsage, kv::files::kMsgSameFile);
  // Nor may OUTPUT be a file this run reads or writes besides: a bank, an EQ file.
  for (const std::string* other : {&opt.presetBank, &opt.importEq, &opt.saveBank})
    if (!other->empty() && !output.empty() && SameTarget(*other, output))
      return fail(kExitUsage, kv::files::kMsgSameFile);
  if (const std::string m = kv::cli::ResolvePreset(opt, info.SampleRate); !m.empty())
    return fail(kExitUsage, m);
  kv::presets::PresetRecord imported;
  if (!opt.importEq.empty()) {
    // The report goes with the messages on stderr: stdout may carry the output's samples.
    const kv::cli::ImportOutcome in = kv::cli::ResolveImport(opt, info.SampleRate, imported);
    if (!in.report.empty()) rep.Message(in.report.substr(0, in.report.size() - 1), true);
    if (in.exitCode != 0) return fail(in.exitCode, in.message);
  }
  if (const std::string m = kv::cli::CheckBandRanges(opt, info.SampleRate); !m.empty())
    return fail(kExitUsage, m);
  if (opt.scan) {
    // The headroom and both signals' loudness in one pass over the file.
    const kv::files::LoudnessResult l =
        kv::files::ScanLoudnessFile(input, info, DesignBands(opt, info.SampleRate), opt.volumeDb);
    if (l.headroom.status != kv::files::HeadroomStatus::kOk) return fail(kExitInput, input + ": cannot be read");
    std::fputs((kv::files::HeadroomReport(l.headroom) + kv::files::LoudnessReport(l)).c_str(), stdout);
    return kExitWritten;
  }
  if (!opt.saveBank.empty()) {
    const kv::cli::ImportOutcome saved = kv::cli::SaveImportedPreset(opt, imported);
    if (saved.exitCode != 0) return fail(saved.exitCode, saved.message);
    if (output.empty()) return kExitWritten;
  }

  kv::profile::ReplacingFile out;
  std::string error;
  if (!out.Open(output, &error)) return fail(kExitOutput, error);

  kv::files::ProcessRequest req;
  req.source = input;
  req.target = output;
  req.targetFd = out.fd();
  req.info = info;
  req.bands = DesignBands(opt, info.SampleRate);
  req.masterGainDb = opt.volumeDb;
  req.normalize = opt.normalize;
  req.normalizeDb = opt.normalizeDb;
  req.loudness = opt.loudness;
  req.loudnessLufs = opt.loudnessLufs;
  req.truePeakDbtp = opt.truePeakDbtp;
  req.meterThreads = meterThreads;
  req.engineer = opt.engineer;
  req.observer = rep.Observer(info.DataBytes - info.DataBytes % kv::files::BytesPerFrame(info),
                              opt.normalize || opt.loudness);

  const kv::files::ProcessResult res = kv::files::ProcessFile(req);
  rep.Finish();
  switch (res.status) {
    case kv::files::ProcessStatus::kOk:
      break;
    case kv::files::ProcessStatus::kSourceError:
      return fail(kExitInput, input + ": cannot be read");
    case kv::files::ProcessStatus::kReadError:
      return fail(kExitInput, input + ": a read failed or the file ended before its data did (was it "
                                      "changed while it was processed?); no output written");
    case kv::files::ProcessStatus::kTargetError:
      return fail(kExitOutput, res.targetErrno != 0
                                   ? out.ErrorText(res.targetErrno)
                                   : output + ": cannot be written");
    case kv::files::ProcessStatus::kStopped:  // no stop is asked here
      return fail(kExitOutput, output + ": the run was stopped; no output written");
    case kv::files::ProcessStatus::kSameFile:
      return fail(kExitUsage, kv::files::kMsgSameFile);
    case kv::files::ProcessStatus::kNoLoudness:
      return fail(kExitInput, input + ": " + kv::files::kMsgNoLoudness + " Nothing was written.");
  }
  if (!out.Commit(&error)) return fail(kExitOutput, error);
  if (opt.loudness) rep.Message(kv::files::LoudnessDecisionLine(res.loudness), true);
  if (!opt.normalize && res.clips != 0)
    rep.Message(kv::files::DistortionMessage(res.clips), true);
  return kExitWritten;
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The batch's terminal: one bar for all bytes, lines above it.
class BatchDisplay {
 public:
  BatchDisplay(bool bar, bool quiet, int64_t total, size_t files)
      : bar_(bar), quiet_(quiet), total_(total), files_(files) {}
  void Line(const std::string& text, bool failure) {
    if (quiet_ && !failure) return;
    Clear();
    PrintLine(text);
    Draw(true);
  }
  bool ShowsBar() const { return bar_ && !quiet_; }
  void Update(int64_t done, size_t finished) {
    done_ = done;
    finished_ = finished;
    Draw(false);
  }
  void End() {
    if (drawn_) {
      Draw(true);
      std::fputc('\n', stderr);
      drawn_ = false;
    }
  }

 private:
  void Clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  void Draw(bool force) {
    if (!bar_ || quiet_) return;
    const int percent = total_ > 0 ? static_cast<int>(100 * std::min(done_, total_) / total_)
                                   : (finished_ == files_ ? 100 : 0);
    if (!force && percent == percent_ && finished_ == shownFinished_) return;
    percent_ = percent;
    shownFinished_ = finished_;
    char bar[41];
    const int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %zu of %zu files", bar, percent, finished_, files_);
    std::fflush(stderr);
    drawn_ = true;
  }
  bool bar_, quiet_;
  int64_t total_;
  size_t files_;
  int64_t done_ = 0;
  size_t finished_ = 0, shownFinished_ = static_cast<size_t>(-1);
  int percent_ = -1;
  bool drawn_ = false;
};

// A batch: every input through its own worker process, up to `jobs` at once.
class Batch {
 public:
  explicit Batch(const kv::cli::Options& opt) : opt_(opt) {}

  int Run() {
    if (const int refused = PlanOutputs(); refused >= 0) return refused;
    WeighInputs();
    const size_t jobs = std::min<size_t>(
        static_cast<size_t>(std::min(opt_.jobs > 0 ? opt_.jobs : UsableCores(), kMaxChildren)),
        opt_.inputs.size());
    BatchDisplay display(::isatty(STDERR_FILENO) != 0, opt_.quiet, total_, opt_.inputs.size());
    display_ = &display;
    while (finished_ < opt_.inputs.size()) {
      StartWorkers(jobs);
      if (running_.empty()) break;  // no worker could be started
      if (!ServeWorkers()) return std::max(worst_, kExitOutput);
    }
    ReportNotProcessed();
    display.End();
    return worst_;
  }

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;       // the read end of its pipe
    size_t input = 0;  // index into the inputs
    kv::cli::RecordReader reader;
    bool failed = false;
  };

  // How often a worker that cannot be started is tried again (after another
  // worker ended, or after a short pause when none runs) before the batch
  // gives up and names the inputs it did not process.
  static constexpr int kStartTries = 5;

  // Each input's output name in the folder; -1, or the exit code of a refusal.
  int PlanOutputs() {
    struct stat st {};
    if (::stat(opt_.outputDir.c_str(), &st) != 0) {
      PrintLine(opt_.outputDir + ": " + std::strerror(errno));
      return kExitOutput;
    }
    if (!S_ISDIR(st.st_mode)) {
      PrintLine(opt_.outputDir + ": is not a folder");
      return kExitOutput;
    }
    const std::string folder = opt_.outputDir.back() == '/' ? opt_.outputDir : opt_.outputDir + "/";
    // Two inputs of one file name would write one output: refused before any work.
    std::map<std::string, std::string> byName;
    for (const std::string& in : opt_.inputs) {
      const std::string base = BaseOf(in);
      if (base.empty() || base == "." || base == "..") return Usage(in + ": is not a file name");
      if (auto [it, fresh] = byName.emplace(base, in); !fresh)
        return Usage(it->second + " and " + in + " have the same file name " + base +
                     "; each output would be " + folder + base);
      outputs_.push_back(folder + base);
    }
    return -1;
  }

  // The bar's total, from the headers (a file that cannot be read weighs nothing).
  void WeighInputs() {
    weight_.assign(opt_.inputs.size(), 0);
    done_.assign(opt_.inputs.size(), 0);
    for (size_t i = 0; i < opt_.inputs.size(); ++i) {
      kv::files::SoundFileInfo info;
      if (kv::files::ReadWaveHeader(opt_.inputs[i], info).status != kv::files::HeaderStatus::kOk)
        continue;
      const int64_t bytes = info.DataBytes - info.DataBytes % kv::files::BytesPerFrame(info);
      weight_[i] = bytes * (opt_.normalize || opt_.loudness ? 2 : 1);
      total_ += weight_[i];
    }
  }

  // Starts workers for the next inputs while there is room. A start that
  // fails waits for a running worker to end; with none running it pauses
  // briefly. After kStartTries failures in a row no more are started.
  void StartWorkers(size_t jobs) {
    while (!gaveUp_ && !waitingForAnEnd_ && running_.size() < jobs && next_ < opt_.inputs.size()) {
      if (StartWorker(next_)) {
        ++next_;
        startFailures_ = 0;
        continue;
      }
      if (++startFailures_ >= kStartTries) {
        gaveUp_ = true;
      } else if (running_.empty()) {
        ::usleep(static_cast<useconds_t>(20000 * startFailures_));
      } else {
        waitingForAnEnd_ = true;
      }
    }
  }

  // A worker for input i, with a pipe for its reports; false (and the
  // system's reason kept) when the system refuses a process or a pipe.
  bool StartWorker(size_t i) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      startError_ = std::strerror(errno);
      return false;
    }
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      startError_ = std::strerror(errno);
      ::close(p[0]);
      ::close(p[1]);
      return false;
    }
    if (pid == 0) RunWorker(parent, i, p);
    ::close(p[1]);
    for (auto& c : g_children) {
      pid_t empty = 0;
      if (c.compare_exchange_strong(empty, pid)) break;
    }
    Worker w;
    w.pid = pid;
    w.fd = p[0];
    w.input = i;
    running_.push_back(std::move(w));
    return true;
  }

  // In the child: one single run, reported through the pipe. A worker ends
  // with its parent, however the parent ended (SIGTERM removes its temporary).
  [[noreturn]] void RunWorker(pid_t parent, size_t i, const int p[2]) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::raise(SIGTERM);  // the parent ended before the line above
    for (auto& c : g_children) c.store(0);
    ::close(p[0]);
    for (const Worker& w : running_) ::close(w.fd);
    PipeReporter rep(p[1], opt_.inputs[i], display_->ShowsBar());
    // Workers run side by side already: each measures loudness on one
    // thread beside its pass, so memory stays a few MB per worker.
    const int code = RunOne(opt_, opt_.inputs[i], outputs_[i], rep, 1);
    ::close(p[1]);
    ::_exit(code);
  }

  // Waits for reports or ends of the running workers and handles them; false
  // when waiting itself fails.
  bool ServeWorkers() {
    std::vector<pollfd> fds;
    for (const Worker& w : running_) fds.push_back({w.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) return true;
      PrintLine(std::string("poll: ") + std::strerror(errno));
      return false;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Worker& w = running_[i];
      char buf[8192];
      const ssize_t n = ::read(w.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.reader.Feed(buf, static_cast<size_t>(n));
        TakeRecords(w);
      } else {
        EndWorker(w);  // the pipe's end: the worker has finished (or died)
      }
    }
    running_.erase(std::remove_if(running_.begin(), running_.end(),
                                  [](const Worker& w) { return w.fd < 0; }),
                   running_.end());
    return true;
  }

  void TakeRecords(Worker& w) {
    for (kv::cli::Record r; w.reader.Next(&r);) {
      if (r.kind == kv::cli::RecordKind::kProgress) {
        done_[w.input] = std::min(r.value, weight_[w.input]);
        display_->Update(DoneBytes(), finished_);
      } else {
        if (r.kind == kv::cli::RecordKind::kFailure) w.failed = true;
        display_->Line(r.text, r.kind == kv::cli::RecordKind::kFailure);
      }
    }
  }

  void EndWorker(Worker& w) {
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (auto& c : g_children) {
      pid_t mine = w.pid;
      if (c.compare_exchange_strong(mine, 0)) break;
    }
    ::close(w.fd);
    w.fd = -1;
    waitingForAnEnd_ = false;
    const std::string& in = opt_.inputs[w.input];
    if (w.reader.Garbled()) display_->Line(in + ": the worker's report could not be read", true);
    int code = kExitOutput;
    if (WIFEXITED(status))
      code = WEXITSTATUS(status);
    else
      display_->Line(in + ": the worker ended by signal " + std::to_string(WTERMSIG(status)), true);
    if (code == kExitWritten)
      display_->Line(in + ": written to " + outputs_[w.input], false);
    else if (!w.failed && WIFEXITED(status))
      display_->Line(in + ": failed with code " + std::to_string(code), true);
    worst_ = std::max(worst_, code);
    done_[w.input] = weight_[w.input];
    ++finished_;
    display_->Update(DoneBytes(), finished_);
  }

  // After the batch gave up starting workers: every input left, by name.
  void ReportNotProcessed() {
    if (next_ >= opt_.inputs.size()) return;
    for (size_t i = next_; i < opt_.inputs.size(); ++i)
      display_->Line(opt_.inputs[i] + ": not processed: cannot start a worker: " + startError_, true);
    worst_ = std::max(worst_, kExitOutput);
  }

  int64_t DoneBytes() const {
    int64_t s = 0;
    for (int64_t d : done_) s += d;
    return s;
  }

  const kv::cli::Options& opt_;
  std::vector<std::string> outputs_;
  std::vector<int64_t> weight_, done_;
  int64_t total_ = 0;
  BatchDisplay* display_ = nullptr;
  std::vector<Worker> running_;
  size_t next_ = 0, finished_ = 0;
  int worst_ = kExitWritten;
  int startFailures_ = 0;
  bool waitingForAnEnd_ = false, gaveUp_ = false;
  std::string startError_;
};

int Run(int argc, char** argv) {
  kv::cli::Options opt;
  if (auto e = kv::cli::ParseOptions(argc, argv, opt); !e.ok) return Usage(e.message);
  if (opt.help) {
    std::fputs(kv::cli::kUsage, stdout);
    return kExitWritten;
  }
  if (opt.version) {
    std::printf("kelva25-process %s\n", KV_VERSION);
    return kExitWritten;
  }
  InstallSignalHandlers();
  if (!opt.outputDir.empty()) return Batch(opt).Run();
  TerminalReporter rep(!opt.quiet && ::isatty(STDERR_FILENO) != 0);
  const int code = RunOne(opt, opt.input, opt.output, rep);
  if (code == kExitUsage) std::fputs("Try 'kelva25-process --help'.\n", stderr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) is a write error that is
  // reported and cleaned up after (exit 3), not a death by SIGXFSZ; so for
  // every write of this process, whichever comes first.
  ::signal(SIGXFSZ, SIG_IGN);
  return Run(argc, argv);
}
