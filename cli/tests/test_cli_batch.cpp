// kelva25-process --output-dir: many inputs, each written as a single run
// would write it; refusals by name that do not stop the others; duplicate
// file names refused before any work; the exit code; --quiet; the bar; a
// batch stopped by a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/files/WaveFile.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace {

namespace fs = std::filesystem;

using kvtest::Entries;
using kvtest::Slurp;
using kvtest::Spit;

const std::vector<std::string> kBands = {"--peak", "1000,300,-6", "--peak", "3000,900,4,0",
                                         "--low-shelf", "120,3", "--engineer", "Batch"};

class CliBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    out_ = dir_ / "out";
    ::mkdir(out_.c_str(), 0755);
  }
  // format: rate and channels; what: the synth effect.
  void Sox(const std::string& name, const std::string& format, const std::string& what) {
    const std::string cmd = "sox -n -b 16 " + format + " '" + (dir_ / name) + "' " + what;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  int Cli(std::vector<std::string> args, std::string* err) {
    args.insert(args.begin(), KV_CLI_PATH);
    const std::string errPath = dir_.path() + ".stderr";
    const int code = kvtest::WaitExit(kvtest::StartProgram(args, {}, errPath));
    *err = Slurp(errPath);
    ::unlink(errPath.c_str());
    return code;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  kvtest::TempFolder dir_;
  std::string out_;
};

TEST_F(CliBatch, RefusedInputsDoNotStopTheOthers) {
  Sox("a.wav", "-r 44100 -c 2", "synth 1.1 pinknoise vol 0.3");
  Sox("b.wav", "-r 22050 -c 1", "synth 0.7 sine 440 vol 0.5");
  Sox("c.wav", "-r 48000 -c 2", "synth 0.3 whitenoise vol 0.2");
  Spit(dir_ / "bad.wav", std::string(300, 'x'));
  ASSERT_EQ(std::system(("cp '" + (dir_ / "b.wav") + "' '" + out_ + "/self.wav'").c_str()), 0);
  const std::string self = Slurp(out_ + "/self.wav");
  for (bool normalize : {false, true}) {
    SCOPED_TRACE(normalize ? "normalising" : "plain");
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) ::unlink((out_ + "/" + n).c_str());
    std::vector<std::string> opts = kBands;
    if (normalize) opts.insert(opts.end(), {"--normalize", "-1"});
    std::vector<std::string> args = opts;
    args.insert(args.end(), {"--jobs", "2", "--output-dir", out_, dir_ / "a.wav", dir_ / "bad.wav",
                             dir_ / "b.wav", dir_ / "missing.wav", out_ + "/self.wav",
                             dir_ / "c.wav"});
    std::string err;
    // The highest code of the failures: 2 (bad.wav, missing.wav) over 1 (self.wav).
    EXPECT_EQ(Cli(args, &err), 2) << err;
    EXPECT_EQ(Entries(out_), (std::set<std::string>{"a.wav", "b.wav", "c.wav", "self.wav"}));
    EXPECT_TRUE(Slurp(out_ + "/self.wav") == self);
    // Each output is what a single run writes.
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) {
      std::vector<std::string> single = opts;
      single.insert(single.end(), {dir_ / n, dir_ / "single.wav"});
      std::string singleErr;
      ASSERT_EQ(Cli(single, &singleErr), 0) << singleErr;
      EXPECT_TRUE(kvtest::WithoutWavDate(Slurp(out_ + "/" + n)) ==
                  kvtest::WithoutWavDate(Slurp(dir_ / "single.wav")))
          << n;
    }
    // Failures name their input; no terminal: a line per written file too.
    const std::string p = "kelva25-process: ";
    for (const std::string& line :
         {p + (dir_ / "bad.wav") + ": ", p + (dir_ / "missing.wav") + ": ",
          p + out_ + "/self.wav: Input File and Output are the same.",
          p + (dir_ / "a.wav") + ": written to " + out_ + "/a.wav",
          p + (dir_ / "c.wav") + ": written to " + out_ + "/c.wav"})
      EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(Lines(err).size(), 6u) << err;

    // --quiet: the failures only.
    args.insert(args.begin(), "--quiet");
    EXPECT_EQ(Cli(args, &err), 2);
    const auto lines = Lines(err);
    ASSERT_EQ(lines.size(), 3u) << err;
    for (const auto& l : lines) EXPECT_EQ(l.find("written to"), std::string::npos) << l;
  }
}

TEST_F(CliBatch, OutputSideFailureGivesThree) {
  Sox("a.wav", "-r 44100 -c 1", "synth 0.2 sine 440");
  Sox("b.wav", "-r 44100 -c 1", "synth 0.2 sine 880");
  ::mkdir((out_ + "/a.wav").c_str(), 0755);  // a folder where a.wav would go
  std::string err;
  EXPECT_EQ(Cli({"--output-dir", out_, dir_ / "a.wav", "--", dir_ / "b.wav"}, &err), 3);
  EXPECT_NE(err.find(out_ + "/a.wav: is a folder, not a file"), std::string::npos) << err;
  EXPECT_EQ(Entries(out_), (std::set<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(Entries(out_ + "/a.wav"), std::set<std::string>{});
}

TEST_F(CliBatch, DuplicateFileNamesAreRefusedBeforeAnyWork) {
  ::mkdir((dir_ / "x").c_str(), 0755);
  ::mkdir((dir_ / "y").c_str(), 0755);
  Sox("first.wav", "-r 44100 -c 1", "synth 0.2 sine 440");
  Sox("x/song.wav", "-r 44100 -c 1", "synth 0.2 sine 440");
  Sox("y/song.wav", "-r 44100 -c 1", "synth 0.2 sine 660");
  std::string err;
  EXPECT_EQ(Cli({"--output-dir", out_, dir_ / "first.wav", dir_ / "x/song.wav", dir_ / "y/song.wav"},
                &err),
            1);
  EXPECT_NE(err.find(dir_ / "x/song.wav" + " and " + dir_ / "y/song.wav" +
                     " have the same file name song.wav"),
            std::string::npos)
      << err;
  EXPECT_EQ(Entries(out_), std::set<std::string>{});  // not even first.wav was written
  EXPECT_EQ(Cli({"--output-dir", dir_ / "nowhere", dir_ / "first.wav"}, &err), 3);
  EXPECT_NE(err.find(dir_ / "nowhere"), std::string::npos) << err;
}

// With a terminal on stderr (script(1)) one bar shows the whole batch.
TEST_F(CliBatch, OneBarForTheBatchOnATerminal) {
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "script(1) missing";
  Sox("a.wav", "-r 44100 -c 2", "synth 1 sine 440");
  Sox("b.wav", "-r 44100 -c 2", "synth 1 sine 880");
  auto onTerminal = [&](const std::string& extra) {
    const std::string inner = std::string("'") + KV_CLI_PATH + "'" + extra + " --output-dir '" +
                              out_ + "' '" + (dir_ / "a.wav") + "' '" + (dir_ / "b.wav") + "'";
    const std::string tty = dir_.path() + ".tty";
    const std::string cmd = "script -qec \"" + inner + "\" /dev/null > '" + tty + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string text = Slurp(tty);
    ::unlink(tty.c_str());
    return text;
  };
  const std::string shown = onTerminal("");
  EXPECT_NE(shown.find("[" + std::string(40, '#') + "] 100%  2 of 2 files"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("written to " + out_ + "/a.wav"), std::string::npos) << shown;
  // The workers' progress reaches the bar on the way, not only at each file's end.
  bool between = false;
  for (size_t at = shown.find("%  0 of 2 files"); at != std::string::npos && at >= 3;
       at = shown.find("%  0 of 2 files", at + 1)) {
    const int percent = std::atoi(shown.substr(at - 3, 3).c_str());
    between = between || (percent > 0 && percent < 100);
  }
  EXPECT_TRUE(between) << shown;
  EXPECT_EQ(shown.find("Processing..."), std::string::npos);  // no bar per file
  EXPECT_EQ(onTerminal(" --quiet"), "");
}

// The workers of the batch (its children), from /proc.
std::vector<pid_t> Children(pid_t pid) {
  const std::string p = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::vector<pid_t> kids;
  std::ifstream in(p);
  for (pid_t k; in >> k;) kids.push_back(k);
  return kids;
}

// Whether process `k` ends (or is a zombie waiting for whoever adopted it)
// within the deadline.
bool Ends(pid_t k, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(k) + "/stat");
    std::string s;
    std::getline(stat, s);
    if (s.empty() || s.find(") Z ") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The batch's workers once `count` of them run (fewer when the deadline passed).
std::vector<pid_t> WaitForWorkers(pid_t pid, size_t count) {
  std::vector<pid_t> kids;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (kids.size() < count && std::chrono::steady_clock::now() < until) {
    kids = Children(pid);
    if (kids.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kids;
}

// Without --jobs, one worker per core the process may run on (its affinity).
TEST_F(CliBatch, DefaultWorkersFollowTheAffinity) {
  if (std::system("taskset -c 0,1 true 2> /dev/null") != 0) GTEST_SKIP() << "no taskset here";
  std::vector<std::string> args = {"/usr/bin/taskset", "-c", "0,1", KV_CLI_PATH, "--peak",
                                   "1000,300,-6", "--output-dir", out_};
  for (const char* n : {"l1.wav", "l2.wav", "l3.wav", "l4.wav"}) {
    kvtest::WriteNoiseWav(dir_ / n, 44100, 2, 20);
    args.push_back(dir_ / n);
  }
  const pid_t pid = kvtest::StartProgram(args, {}, "");
  size_t most = 0;
  std::string err;
  for (int i = 0; i < 200000; ++i) {
    most = std::max(most, Children(pid).size());
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
      break;
    }
  }
  EXPECT_EQ(most, 2u);
  EXPECT_EQ(Entries(out_), (std::set<std::string>{"l1.wav", "l2.wav", "l3.wav", "l4.wav"}));
}

// SIGTERM to the batch reaches its workers: no output appears, nothing is left.
TEST_F(CliBatch, SignalStopsEveryWorker) {
  std::vector<std::string> args = {KV_CLI_PATH, "--peak", "1000,300,-6", "--peak", "200,50,4",
                                   "--jobs", "3", "--output-dir", out_};
  for (const char* n : {"l1.wav", "l2.wav", "l3.wav"}) {
    kvtest::WriteNoiseWav(dir_ / n, 44100, 2, 40);
    args.push_back(dir_ / n);
  }
  const pid_t pid = kvtest::StartProgram(args, {}, "");
  const std::vector<pid_t> kids = WaitForWorkers(pid, 3);
  ASSERT_EQ(kids.size(), 3u);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(kvtest::WaitExit(pid), 128 + SIGTERM);
  for (pid_t k : kids) EXPECT_TRUE(Ends(k)) << k;
  // A worker may have finished its file in the moment before the signal;
  // whatever is there must then be whole: what a single run writes.
  const std::string single = dir_ / "single";
  ASSERT_EQ(::mkdir(single.c_str(), 0700), 0);
  std::string err;
  for (const std::string& name : Entries(out_)) {
    ASSERT_EQ(Cli({"--peak", "1000,300,-6", "--peak", "200,50,4", "--quiet", dir_ / name, single + "/" + name}, &err), 0)
        << name << ": " << err;
    EXPECT_EQ(fs::file_size(out_ + "/" + name), fs::file_size(single + "/" + name)) << name;
  }
  EXPECT_LT(Entries(out_).size(), 3u);  // the signal stopped the run: not every file was written
}

// kill -9 of the batch leaves no worker behind: each ends with its parent,
// removes its temporary and writes no output, as under SIGTERM.
TEST_F(CliBatch, KillNineOfTheBatchEndsEveryWorker) {
  std::vector<std::string> args = {KV_CLI_PATH, "--peak", "1000,300,-6", "--peak", "200,50,4",
                                   "--normalize", "-1", "--jobs", "3", "--output-dir", out_};
  for (const char* n : {"l1.wav", "l2.wav", "l3.wav"}) {
    kvtest::WriteNoiseWav(dir_ / n, 44100, 2, 60);
    args.push_back(dir_ / n);
  }
  const pid_t pid = kvtest::StartProgram(args, {}, "");
  const std::vector<pid_t> kids = WaitForWorkers(pid, 3);
  ASSERT_EQ(kids.size(), 3u);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(kvtest::WaitExit(pid), 128 + SIGKILL);
  for (pid_t k : kids) EXPECT_TRUE(Ends(k)) << k;
  // A minute of sound, scanned and then processed, takes far longer than
  // the start of three workers: they do not all get as far as their output,
  // and none leaves a temporary.
  const std::set<std::string> left = Entries(out_);
  EXPECT_LT(left.size(), 3u);
  for (const std::string& name : left) EXPECT_TRUE(name == "l1.wav" || name == "l2.wav" || name == "l3.wav") << name;
}

namespace {

// Runs the batch with fork() refused as `plan` says (cli/tests/fork_plan.c).
int CliWithForkPlan(const std::vector<std::string>& args, const std::string& plan,
                    const std::string& errPath) {
  std::vector<std::string> argv = {KV_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The preloaded library comes before the sanitizer's runtime in the list.
  const std::string asanOptions =
      std::string(asan != nullptr ? asan : "") + (asan != nullptr && *asan ? ":" : "") +
      "verify_asan_link_order=0";
  return kvtest::WaitExit(kvtest::StartProgram(
      argv, {{"LD_PRELOAD", KV_FORK_PLAN}, {"KV_TEST_FORK_PLAN", plan}, {"ASAN_OPTIONS", asanOptions}},
      errPath));
}

}  // namespace

// A worker the system refuses to start is tried again once another worker
// has ended (or, with none running, after a pause): a few refusals in a row
// lose nothing. Past the tries the running workers finish and every input
// not processed is named, with exit code 3.
TEST_F(CliBatch, ARefusedForkIsTriedAgainAndAtLastNamesWhatWasNotProcessed) {
  for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav"}) kvtest::WriteNoiseWav(dir_ / n, 44100, 1, 1);
  const std::vector<std::string> inputs = {dir_ / "a.wav", dir_ / "b.wav", dir_ / "c.wav", dir_ / "d.wav"};
  const std::string errPath = dir_.path() + ".stderr";
  struct Case {
    const char* plan;
    const char* jobs;
    int code;
    std::set<std::string> written;
  };
  const Case cases[] = {
      // Two start, the third is refused while both run, then goes once one ended.
      {"ooxo", "2", 0, {"a.wav", "b.wav", "c.wav", "d.wav"}},
      // Refused with none running: tried again after a pause.
      {"oxxxxo", "1", 0, {"a.wav", "b.wav", "c.wav", "d.wav"}},
      // a.wav starts, then every fork is refused.
      {"ox", "1", 3, {"a.wav"}},
      {"oox", "4", 3, {"a.wav", "b.wav"}},
      {"x", "2", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plan) + ", --jobs " + c.jobs);
    for (const std::string& name : Entries(out_)) ::unlink((out_ + "/" + name).c_str());
    std::vector<std::string> args = {"--peak", "1000,300,-6", "--jobs", c.jobs, "--output-dir", out_};
    args.insert(args.end(), inputs.begin(), inputs.end());
    EXPECT_EQ(CliWithForkPlan(args, c.plan, errPath), c.code);
    const std::string err = Slurp(errPath);
    EXPECT_EQ(Entries(out_), c.written) << err;
    for (const std::string& in : inputs) {
      const bool written = c.written.count(fs::path(in).filename().string()) != 0;
      const std::string line = "kelva25-process: " + in +
                               ": not processed: cannot start a worker: Resource temporarily unavailable";
      EXPECT_EQ(err.find(line) != std::string::npos, !written) << line << "\n" << err;
    }
  }
}

}  // namespace
