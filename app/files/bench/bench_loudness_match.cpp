// What loudness-matched Bypass costs: while "Match loudness" is on, every
// change of the bands starts one scan of the file on the program's loudness
// worker (the equalised result's integrated loudness and true peak, the
// file's own integrated loudness, meters on two threads), and playing
// without changes costs nothing beyond a 250 ms look at the settings. This
// times that scan over a 4-minute stereo 44.1 kHz file (a song's length) of
// noise with five bands: wall time per change, and the CPU time it takes
// from the machine (the process's, all threads). The real-time thread is not
// part of it: it only reads the gain from the mailbox.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/files/Loudness.h"
#include "app/files/WaveFile.h"
#include "eqcalc/eqcalc25.h"

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

// A 16-bit stereo WAV of noise falling at 3 dB an octave (a song's spectrum,
// roughly), written once into the temporary folder.
std::string SongFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv_bench_match_" + std::to_string(getpid()) + ".wav";
    const int32_t rate = 44100, frames = 4 * 60 * rate;
    std::string w = "RIFF";
    Put32(w, 36 + static_cast<uint32_t>(frames) * 4);
    w += "WAVEfmt ";
    Put32(w, 16);
    Put16(w, 1);
    Put16(w, 2);
    Put32(w, rate);
    Put32(w, rate * 4);
    Put16(w, 4);
    Put16(w, 16);
    w += "data";
    Put32(w, static_cast<uint32_t>(frames) * 4);
    std::mt19937 gen(7);
    std::normal_distribution<double> n(0.0, 1.0);
    double b[2][3] = {};
    for (int32_t i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) {
        // Paul Kellet's economy pink filter.
        const double x = n(gen);
        b[c][0] = 0.99765 * b[c][0] + x * 0.0990460;
        b[c][1] = 0.96300 * b[c][1] + x * 0.2965164;
        b[c][2] = 0.57000 * b[c][2] + x * 1.0526913;
        const double v = (b[c][0] + b[c][1] + b[c][2] + x * 0.1848) * 2500.0;
        Put16(w, static_cast<uint16_t>(static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, std::round(v))))));
      }
    }
    static std::string removeAtExit;
    removeAtExit = p;
    std::atexit([] { std::remove(removeAtExit.c_str()); });
    FILE* f = std::fopen(p.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(w.data(), 1, w.size(), f);
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

kv::files::BandState FiveBands(int32_t rate) {
  kv::files::BandState b;
  CalcoloCoefMd(1, 120, rate, -6, 80, &b.b0[0], &b.b1[0], &b.b2[0], &b.a1[0], &b.a2[0]);
  CalcoloCoefMd(1, 1000, rate, 4, 300, &b.b0[1], &b.b1[1], &b.b2[1], &b.a1[1], &b.a2[1]);
  CalcoloCoefMd(1, 5000, rate, -8, 1500, &b.b0[2], &b.b1[2], &b.b2[2], &b.a1[2], &b.a2[2]);
  b.gains[0] = -6;
  b.gains[1] = 4;
  b.gains[2] = -8;
  return b;
}

// One rescan as the loudness worker runs it after a change of the bands.
void BM_MatchedBypassRescan(benchmark::State& state) {
  const std::string path = SongFile();
  kv::files::SoundFileInfo info;
  if (kv::files::ReadWaveHeader(path, info).status != kv::files::HeaderStatus::kOk) {
    state.SkipWithError("the bench file was not written");
    return;
  }
  const kv::files::BandState bands = FiveBands(info.SampleRate);
  double gain = 0;
  for (auto _ : state) {
    const kv::files::LoudnessResult r = kv::files::ScanLoudnessFile(
        path, info, bands, 0.0, kv::files::kIntegrated | kv::files::kTruePeak, kv::files::kIntegrated, {},
        static_cast<int>(state.range(0)));
    gain = r.result.integratedLufs - r.input.integratedLufs;
    benchmark::DoNotOptimize(gain);
  }
  state.counters["matched_gain_dB"] = gain;
  state.counters["file_s"] = 240;
}

BENCHMARK(BM_MatchedBypassRescan)->Arg(2)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
