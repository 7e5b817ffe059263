// A long playback at 15 ms latency on the virtual device while two other
// threads keep two cores busy: counts the underruns (refills that came too
// late) and the blocks played as silence (the read-ahead ran dry), both
// failures a listener hears; times every step of every refill on the
// real-time thread: from the moment the device heard the returned block's
// last frame to the start of the refill (the thread's wake-up), taking the
// samples read ahead, the filter change and the filter, the queueing; prints
// the worst and the 99.9th percentile of each, and late wake-ups as counts
// per minute over 5 ms and over half a block. Says which priority the sound
// output got, the CPU time the playback took (the busy threads' own left
// out), the time the feeding and the reader thread waited for a processor
// (schedstat) and the share the hypervisor took (steal). Not a Google
// Benchmark: it plays in real time.
//   bench_playback [seconds=60] [busy threads=2] [--block-ms N=15] [--as-user NAME]
//                  [--spectrum 1|2]
// --spectrum: the spectrum tap copies every block (1 after the equalizer, 2
// before it) and this thread reads its latest 4096 frames about 30 times a
// second, as the monitor does while it is shown.
// --as-user: started as root, it takes the identity of user NAME (its uid,
// gid and no supplementary groups; root's capabilities go with it) before it
// plays: what an ordinary desktop user gets.
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eqcalc/eqcalc25.h"
#include "eqplay/eqplay25.h"
#include "eqplay/eqplay_engine.h"
#include "fittings/fittings.h"
#include "platform/audio/waveout.h"
#include "platform/surface/kv_surface.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop{false};

// Per step, one duration per refill, in storage obtained before the playback
// (the timer runs on the real-time thread).
constexpr int kSteps = 4;
const char* const kStepNames[kSteps] = {"notice to production", "read (samples read ahead)",
                                        "filter change and filter", "queue"};
std::vector<int64_t> g_stepNs[kSteps];
std::atomic<size_t> g_stepCount[kSteps];
std::vector<int64_t> g_refillNs;  // read + filter + queue: the refill's own time
std::atomic<size_t> g_refillCount{0};
int64_t g_refillBegin = 0;  // the real-time thread's

void OnStep(eqplay::RefillStep step, int64_t beginNs, int64_t endNs) {
  const int i = static_cast<int>(step);
  const size_t at = g_stepCount[i].fetch_add(1, std::memory_order_relaxed);
  if (at < g_stepNs[i].size()) g_stepNs[i][at] = endNs - beginNs;
  if (step == eqplay::RefillStep::kRead) g_refillBegin = beginNs;
  if (step == eqplay::RefillStep::kQueue) {
    const size_t r = g_refillCount.fetch_add(1, std::memory_order_relaxed);
    if (r < g_refillNs.size()) g_refillNs[r] = endNs - g_refillBegin;
  }
}

struct Figures {
  double worstMs, p999Ms;
};

Figures Summarise(std::vector<int64_t>& v, size_t n) {
  n = std::min(n, v.size());
  if (n == 0) return {0.0, 0.0};
  std::sort(v.begin(), v.begin() + static_cast<long>(n));
  const size_t k = std::min(n - 1, static_cast<size_t>(std::ceil(n * 0.999)) - 1);
  return {v[n - 1] / 1e6, v[k] / 1e6};
}

std::atomic<int64_t> g_spinCpuNs{0};

void Spin() {
  volatile double x = 1.0;
  while (!g_stop.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  g_spinCpuNs += static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// steal and the sum of all fields of the "cpu" line of /proc/stat (ticks).
std::pair<uint64_t, uint64_t> StealTicks() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  f >> cpu;
  uint64_t v, total = 0, steal = 0;
  for (int i = 0; i < 10 && (f >> v); ++i) {
    total += v;
    if (i == 7) steal = v;
  }
  return {steal, total};
}

// Each named thread of this process and the nanoseconds it has waited for a
// processor (second field of its schedstat).
std::vector<std::pair<std::string, uint64_t>> ThreadWaits() {
  std::vector<std::pair<std::string, uint64_t>> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::ifstream(dir + "/comm") >> name;
    uint64_t run = 0, wait = 0;
    std::ifstream(dir + "/schedstat") >> run >> wait;
    if (name.rfind("kv-", 0) == 0) out.emplace_back(name, wait);
  }
  closedir(d);
  return out;
}

bool BecomeUser(const char* name) {
  const passwd* pw = getpwnam(name);
  if (!pw) {
    std::fprintf(stderr, "no user %s\n", name);
    return false;
  }
  if (setgroups(0, nullptr) != 0 || setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
      setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0) {
    std::perror("taking the user's identity");
    return false;
  }
  return true;
}

void Put(std::ofstream& f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The command line: [seconds [busy threads]] [--block-ms N] [--as-user NAME]
// [--spectrum 0|1|2].
struct BenchArgs {
  int seconds;
  int busyThreads;
  int blockMs;
  int spectrum;
  const char* asUser;
};

BenchArgs ParseArgs(int argc, char** argv) {
  std::vector<const char*> plain;
  int blockMs = 15;
  int spectrum = 0;
  const char* asUser = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--block-ms" && i + 1 < argc) blockMs = std::clamp(std::atoi(argv[++i]), 1, 500);
    else if (a == "--as-user" && i + 1 < argc) asUser = argv[++i];
    else if (a == "--spectrum" && i + 1 < argc) spectrum = std::clamp(std::atoi(argv[++i]), 0, 2);
    else plain.push_back(argv[i]);
  }
  const int seconds = plain.size() > 0 ? std::max(1, std::atoi(plain[0])) : 60;
  const int busyThreads = plain.size() > 1 ? std::max(0, std::atoi(plain[1])) : 2;
  return {seconds, busyThreads, blockMs, spectrum, asUser};
}

// The meters and the counter's digits, as the program makes them.
void MakeFittings() {
  MakeVu(1, 1, 15, 83, 28, "VER", "VUL", 0);
  MakeVu(1, 1, 15, 83, 28, "VER", "VUR", 1);
  const int32_t left[8] = {94, 81, 68, 55, 42, 29, 16, 3};
  for (int32_t i = 0; i < 8; ++i) MakeDisplay(left[i], 3, 9, 16, 1, i);
}

// The bench file: `seconds` of 44.1 kHz stereo noise.
void WriteBenchFile(const std::string& path, int seconds) {
  const uint32_t frames = 44100u * static_cast<uint32_t>(seconds);
  std::ofstream f(path, std::ios::binary);
  f.write("RIFF", 4);
  Put(f, 36 + frames * 4, 4);
  f.write("WAVEfmt ", 8);
  Put(f, 16, 4);
  Put(f, 1, 2);
  Put(f, 2, 2);
  Put(f, 44100, 4);
  Put(f, 176400, 4);
  Put(f, 4, 2);
  Put(f, 16, 2);
  f.write("data", 4);
  Put(f, frames * 4, 4);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-12000, 12000);
  for (uint32_t i = 0; i < frames * 2; ++i) Put(f, static_cast<uint16_t>(d(rng)), 2);
}

// The playback's CPU time, the threads' waits for a processor and the
// hypervisor's steal over the run.
void PrintTimes(double cpu, double took, const std::vector<std::pair<std::string, uint64_t>>& waits,
                std::pair<uint64_t, uint64_t> steal0, std::pair<uint64_t, uint64_t> steal1) {
  std::printf("CPU time of the playback (without the busy threads): %.3f s (%.2f %% of one core)\n",
              cpu, cpu / took * 100.0);
  for (const auto& [name, ns] : waits)
    std::printf("%s waited for a processor %.1f ms in all\n", name.c_str(), ns / 1e6);
  const uint64_t dt = steal1.second - steal0.second;
  std::printf("steal (hypervisor) during the run: %.2f %% of all CPU time\n",
              dt ? 100.0 * static_cast<double>(steal1.first - steal0.first) / static_cast<double>(dt) : 0.0);
}

// Each refill step's worst and 99.9th percentile time, and the late wake-ups
// per minute (notice to production over thresholds).
void PrintRefills(int blockMs, double took) {
  const size_t refills = g_refillCount.load();
  std::printf("refills: %zu; per step on the real-time thread (worst / 99.9th percentile):\n",
              refills);
  for (int i = 0; i < kSteps; ++i) {
    const Figures f = Summarise(g_stepNs[i], g_stepCount[i].load());
    std::printf("  %-28s %8.3f ms / %8.3f ms\n", kStepNames[i], f.worstMs, f.p999Ms);
  }
  const Figures r = Summarise(g_refillNs, refills);
  std::printf("  %-28s %8.3f ms / %8.3f ms (%.2f %% of a block at worst)\n",
              "whole refill (no waits)", r.worstMs, r.p999Ms, r.worstMs / blockMs * 100.0);
  // Late wake-ups: notice to production, over thresholds, per minute.
  {
    const size_t n = std::min(g_stepCount[0].load(), g_stepNs[0].size());
    const double half = blockMs / 2.0;
    size_t over5 = 0, overHalf = 0, overBlock = 0;
    for (size_t i = 0; i < n; ++i) {
      const double ms = g_stepNs[0][i] / 1e6;
      over5 += ms > 5.0;
      overHalf += ms > half;
      overBlock += ms > blockMs;
    }
    const double minutes = took / 60.0;
    std::printf("late wake-ups per minute: over 5 ms %.1f, over half a block (%.1f ms) %.1f, "
                "over a block %.1f\n",
                over5 / minutes, half, overHalf / minutes, overBlock / minutes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto [seconds, busyThreads, blockMs, spectrum, asUser] = ParseArgs(argc, argv);
  std::vector<int16_t> heard(2 * 4096);
  uint32_t heardWhole = 0, heardReads = 0;
  if (asUser && !BecomeUser(asUser)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string path = "/tmp/eqplay_bench_" + std::to_string(::getpid()) + ".wav";
  WriteBenchFile(path, seconds);

  double b0[5], b1[5], b2[5], a1[5], a2[5];
  const int16_t gains[5] = {6, -4, 9, 5, -3};
  CalcoloCoefMd(1, 120, 44100, gains[0], 60, &b0[0], &b1[0], &b2[0], &a1[0], &a2[0]);
  CalcoloCoefMd(0, 1000, 44100, gains[1], 300, &b0[1], &b1[1], &b2[1], &a1[1], &a2[1]);
  CalcoloCoefMd(1, 6000, 44100, gains[2], 2000, &b0[2], &b1[2], &b2[2], &a1[2], &a2[2]);
  CalcoloCoefHs(8000, 44100, gains[3], &b0[3], &b1[3], &b2[3], &a1[3], &a2[3]);
  CalcoloCoefLs(100, 44100, gains[4], &b0[4], &b1[4], &b2[4], &a1[4], &a2[4]);

  MakeFittings();
  KvWindow* buttons[3] = {kv_window_create_detached(), kv_window_create_detached(),
                          kv_window_create_detached()};
  KvSurface* meters[2] = {kv_surface_create(17, 85), kv_surface_create(17, 85)};
  KvSurface* lamps[3] = {kv_surface_create(12, 7), kv_surface_create(12, 7),
                         kv_surface_create(12, 7)};
  KvSurface* counter = kv_surface_create(113, 33);

  std::vector<std::thread> busy;
  for (int i = 0; i < busyThreads; ++i) busy.emplace_back(Spin);
  const size_t expected = static_cast<size_t>(seconds) * 1000 / static_cast<size_t>(blockMs) + 1000;
  for (auto& v : g_stepNs) v.assign(expected, 0);
  g_refillNs.assign(expected, 0);
  eqplay::SetRefillTimer(&OnStep);
  const int32_t device = FindWaveOutNumDevs() - 1;  // the virtual device is listed last
  const int32_t blockBytes = 44100 * blockMs / 1000 * 4;  // 2644 bytes at 15 ms
  const double cpu0 = ProcessCpuSeconds();
  const auto steal0 = StealTicks();
  SetSpectrumTap(spectrum);
  const auto t0 = Clock::now();
  const int32_t code = Preview(buttons[0], buttons[1], buttons[2], meters[0], meters[1],
                               lamps[0], lamps[1], lamps[2], counter, device, path.c_str(), 0,
                               blockBytes, b0, b1, b2, a1, a2, -2.0, -2.0, gains);
  if (code != 0) {
    std::fprintf(stderr, "Preview failed with %d\n", code);
    g_stop = true;
    for (auto& t : busy) t.join();
    return 1;
  }
  // Live changes along the way, as a person turning a knob would make them.
  int changes = 0;
  uint32_t underruns = 0;
  std::vector<std::pair<std::string, uint64_t>> waits;
  for (int tick = 0; eqplay::Status().phase != static_cast<int>(eqplay::Phase::kEnded); ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t u = eqplay::Status().underruns;
    if (u != underruns) {
      std::printf("underrun at %.3f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
      underruns = u;
    }
    if (tick % 20 == 0) {
      auto w = ThreadWaits();  // the last look while the threads run
      if (!w.empty()) waits = std::move(w);
    }
    if (spectrum != 0 && tick % 7 == 0) {
      EqplayHeard h;
      heardWhole += static_cast<uint32_t>(ReadSpectrumTap(heard.data(), 4096, &h));
      ++heardReads;
    }
    if (tick % 10 != 0) continue;
    ChangeFilter(meters[0], meters[1], -3, b0, b1, b2, a1, a2, -2.0 + (changes % 3), -2.0, gains);
    ++changes;
  }
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  const eqplay::EngineStatus st = eqplay::Status();
  const auto steal1 = StealTicks();
  g_stop = true;
  for (auto& t : busy) t.join();
  const double cpu = ProcessCpuSeconds() - cpu0 - static_cast<double>(g_spinCpuNs.load()) / 1e9;
  StopPreview();
  SetSpectrumTap(EQPLAY_TAP_OFF);
  eqplay::SetRefillTimer(nullptr);
  std::remove(path.c_str());
  char priority[320] = {};
  PreviewPriority(priority, sizeof priority);
  std::printf("played %d s of 44.1 kHz stereo at %d ms blocks (five bands, %d live changes, "
              "%d busy threads) in %.2f s, as uid %d\n",
              seconds, blockMs, changes, busyThreads, took, static_cast<int>(getuid()));
  std::printf("priority: %s\n", priority);
  if (spectrum != 0)
    std::printf("spectrum tap %s the equalizer: %u of %u reads of 4096 frames whole\n",
                spectrum == 1 ? "after" : "before", heardWhole, heardReads);
  PrintTimes(cpu, took, waits, steal0, steal1);
  PrintRefills(blockMs, took);
  std::printf("FAILURES a listener hears:\n");
  std::printf("  blocks played as silence (read-ahead empty): %u\n", st.starvedBlocks);
  std::printf("  underruns: %u\n", st.underruns);
  return st.underruns == 0 && st.starvedBlocks == 0 ? 0 : 2;
}
