// libebur128 alone on a 16-bit WAV file (the scan bench's signal), on one
// thread: the CPU seconds (the least of three runs) each mode takes over the whole file in one state,
// for each sample type libebur128 is fed; then what the scan's six figures
// (integrated loudness, loudness range and true peak of the result and of
// the input) cost at the least, and what they cost cut into chunks as the
// scan's meters cut them (a state for the gating blocks and the true peak
// after a 300 ms lead, one for the loudness range after a 2 s lead).
//
//   bench_ebur128_alone FILE.wav [CHUNK_SECONDS]
//
// With CHUNK_SECONDS, only the chunked six figures at that chunk length, once
// (for a profiler or perf stat).
// A benchmark, not a test: it prints figures and checks nothing but that
// libebur128 measured. Run it on an idle core for figures worth comparing.
#include <ebur128.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "app/files/WaveFile.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Signal {
  unsigned channels = 0, rate = 0;
  size_t frames = 0;
  std::vector<int16_t> s16;
  std::vector<float> f32;   // as the scan feeds the result (full scale 1)
  std::vector<double> f64;
};

template <class T>
int Add(ebur128_state* st, const T* p, size_t frames) {
  if constexpr (std::is_same_v<T, int16_t>) return ebur128_add_frames_short(st, p, frames);
  else if constexpr (std::is_same_v<T, float>) return ebur128_add_frames_float(st, p, frames);
  else return ebur128_add_frames_double(st, p, frames);
}

template <class T>
const std::vector<T>& Values(const Signal& s) {
  if constexpr (std::is_same_v<T, int16_t>) return s.s16;
  else if constexpr (std::is_same_v<T, float>) return s.f32;
  else return s.f64;
}

// One state over [from, from + frames), fed in blocks of 16384 values as the
// scan's pass hands them; the CPU seconds it took.
template <class T>
double Feed(const Signal& s, int mode, size_t from, size_t frames, double* figure = nullptr) {
  const std::vector<T>& v = Values<T>(s);
  const double t0 = CpuSeconds();
  ebur128_state* st = ebur128_init(s.channels, s.rate, mode);
  if (st == nullptr) {
    std::fprintf(stderr, "ebur128_init failed\n");
    std::exit(1);
  }
  const size_t step = 16384 / s.channels;
  for (size_t at = from; at < from + frames; at += step) {
    const size_t n = std::min(step, from + frames - at);
    if (Add(st, v.data() + at * s.channels, n) != EBUR128_SUCCESS) {
      std::fprintf(stderr, "ebur128_add_frames failed\n");
      std::exit(1);
    }
  }
  if (figure != nullptr) {
    if (mode & (EBUR128_MODE_I & ~EBUR128_MODE_M)) ebur128_loudness_global(st, figure);
    else if (mode & (EBUR128_MODE_LRA & ~EBUR128_MODE_S)) ebur128_loudness_range(st, figure);
  }
  ebur128_destroy(&st);
  return CpuSeconds() - t0;
}

// The scan's chunks of `seconds`: per chunk a blocks state (I and true peak)
// after a 300 ms lead and a range state after a 2 s lead.
template <class T>
double Chunked(const Signal& s, double seconds) {
  const size_t s100 = (s.rate + 5) / 10;
  const size_t chunk = static_cast<size_t>(std::lround(seconds * 10)) * s100;
  double cpu = 0.0;
  for (size_t at = 0; at < s.frames; at += chunk) {
    const size_t n = std::min(chunk, s.frames - at);
    const size_t blockLead = std::min(3 * s100, at), windowLead = std::min(20 * s100, at);
    cpu += Feed<T>(s, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK, at - blockLead, n + blockLead);
    cpu += Feed<T>(s, EBUR128_MODE_LRA, at - windowLead, n + windowLead);
  }
  return cpu;
}

// The least of three runs: the figure least disturbed by the machine's other work.
template <class F>
double Best(F f) {
  double best = f();
  for (int i = 0; i < 2; ++i) best = std::min(best, f());
  return best;
}

struct Mode {
  const char* name;
  int mode;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FILE.wav (16-bit PCM) [CHUNK_SECONDS]\n", argv[0]);
    return 2;
  }
  kv::files::SoundFileInfo info;
  if (kv::files::ReadWaveHeader(argv[1], info).status != kv::files::HeaderStatus::kOk) {
    std::fprintf(stderr, "%s: not a WAV file we read\n", argv[1]);
    return 1;
  }
  Signal s;
  s.channels = static_cast<unsigned>(info.Channels);
  s.rate = static_cast<unsigned>(info.SampleRate);
  std::ifstream in(argv[1], std::ios::binary);
  in.seekg(info.DataOffset);
  s.s16.resize(static_cast<size_t>(info.DataBytes) / 2);
  in.read(reinterpret_cast<char*>(s.s16.data()), static_cast<std::streamsize>(s.s16.size() * 2));
  s.frames = s.s16.size() / s.channels;
  s.s16.resize(s.frames * s.channels);
  for (const int16_t v : s.s16) {
    s.f32.push_back(static_cast<float>(v / 32768.0));
    s.f64.push_back(v / 32768.0);
  }
  if (argc == 3) {
    const double seconds = std::atof(argv[2]);
    const double a = Chunked<int16_t>(s, seconds), b = Chunked<float>(s, seconds);
    std::printf("chunks of %.1f s: short %.3f float %.3f six figures %.3f CPU seconds\n", seconds, a, b, a + b);
    return 0;
  }
  const double minutes = static_cast<double>(s.frames) / s.rate / 60.0;
  std::printf("libebur128 %s alone, one thread: %u channels, %u Hz, %.2f min; CPU seconds\n",
              "1.2.6", s.channels, s.rate, minutes);

  const Mode modes[] = {
      {"I", EBUR128_MODE_I},
      {"LRA", EBUR128_MODE_LRA},
      {"TRUE_PEAK", EBUR128_MODE_TRUE_PEAK},
      {"I|TRUE_PEAK", EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK},
      {"I|LRA|TRUE_PEAK", EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK},
  };
  std::printf("%-18s %8s %8s %8s\n", "one state, mode", "short", "float", "double");
  double all[3] = {0, 0, 0};
  for (const Mode& m : modes) {
    const double a = Best([&] { return Feed<int16_t>(s, m.mode, 0, s.frames); }),
                 b = Best([&] { return Feed<float>(s, m.mode, 0, s.frames); }),
                 c = Best([&] { return Feed<double>(s, m.mode, 0, s.frames); });
    std::printf("%-18s %8.3f %8.3f %8.3f\n", m.name, a, b, c);
    if (m.mode == (EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK)) {
      all[0] = a;
      all[1] = b;
      all[2] = c;
    }
  }
  // The input is fed as 16-bit values, the result as floats.
  std::printf("six figures, one state a signal (input short + result float): %.3f\n", all[0] + all[1]);
  std::printf("%-18s %8s %8s\n", "chunked, chunk", "short", "float");
  for (const double seconds : {4.0, 8.0, 12.0, 20.0, 30.0}) {
    const double a = Best([&] { return Chunked<int16_t>(s, seconds); }),
                 b = Best([&] { return Chunked<float>(s, seconds); });
    std::printf("%15.0f s %8.3f %8.3f   six figures: %.3f\n", seconds, a, b, a + b);
  }
  return 0;
}
