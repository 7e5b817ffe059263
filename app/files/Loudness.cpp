// Loudness measurement on libebur128, in the headroom scan's pass.

#include "app/files/Loudness.h"

#include <ebur128.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv::files {

namespace {

// The cores this process may run on (its affinity, as taskset sets it).
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The meters of the pass, fed block by block as the scan filters them.
//
// libebur128 measures a signal on one thread several times slower than our
// filtering (its true-peak interpolator takes about two thirds of it), so
// the file is measured in chunks of 12 s on a pool of threads, each chunk
// and signal with states of its own, and the chunks' states are combined at
// the end (ebur128_loudness_global_multiple, _range_multiple; the true peak
// is the chunks' maximum). A state meets its chunk after a lead of the
// frames before it: 300 ms for the gating blocks and the true peak, 2 s for
// the short-term windows of the loudness range. libebur128 ends a gating
// block every 100 ms from 400 ms after a state's start, and a short-term
// window every second from 3 s on; with chunks on whole seconds and these
// leads, the chunks' blocks and windows cover exactly the frames of one
// state's over the whole file, each once. Only the K-weighting starts from
// rest 300 ms or 2 s early instead of at the file's start, so a chunk's
// first block and first two windows read a hair differently (on 10 minutes
// of pink noise, 4e-6 LU on the integrated loudness and less on the range;
// 4 s chunks read 3e-5 and 1e-4 LU off). The true peak is taken over the
// chunk's own frames (libebur128's peak of the last call), with the
// interpolator's history filled by the lead, and is the whole-file state's
// to the bit.
//
// The chunk's length weighs the leads' extra work (the 2 s of the range's
// lead were half again as much on 4 s chunks) against the last chunks'
// wait at the end of the file and the ring's memory: 12 s take 8 % less
// CPU time than 4 s, and 20 s save no more.
//
// Chunks wait in a ring of records, two tasks each (one a signal); the
// scan waits for a free record, so memory stays flat however long the file
// is. The pool has a thread for each core the process may use (at most 16,
// for the ring's memory): the scan fills a record in a few milliseconds and
// sleeps the rest of the time, so one fewer would leave a core idle. (The
// scan measuring tasks itself while it waits starved the pool on many
// cores: for a task's time no record is refilled.) A finished chunk's
// states are shrunk to their block lists.
class Metering {
 public:
  Metering(unsigned resultMeasures, unsigned inputMeasures, int16_t channels, int32_t rate,
           double scale, int threads)
      : channels_(channels), rate_(rate), scale_(scale) {
    measures_[0] = resultMeasures;
    measures_[1] = inputMeasures;
    if ((resultMeasures | inputMeasures) == 0 || channels < 1 || channels > 2 || rate <= 0) return;
    on_ = true;
    const int32_t s100 = (rate + 5) / 10;  // libebur128's 100 ms
    blockLead_ = 3 * s100;
    windowLead_ = 20 * s100;
    chunk_ = 120 * s100;
    if (threads <= 0) threads = std::min(16, UsableCores());
    // Each chunk is two tasks (one a signal measured), so a ring of half as
    // many records as threads, and two more, keeps every thread busy.
    const int tasks = (resultMeasures != 0) + (inputMeasures != 0);
    records_.resize(static_cast<size_t>((threads + tasks - 1) / tasks + 2));
    for (Record& r : records_) {
      // Only the signals measured are kept.
      const auto values = static_cast<size_t>((windowLead_ + chunk_) * channels);
      if (resultMeasures != 0) r.result.resize(values);
      if (inputMeasures != 0) r.input.resize(values);
    }
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
    Begin();
  }
  ~Metering() {
    Stop();
    for (auto& list : states_)
      for (ebur128_state* st : list)
        if (st != nullptr) ebur128_destroy(&st);
  }
  Metering(const Metering&) = delete;
  Metering& operator=(const Metering&) = delete;

  // The scan's block: count values as read and as filtered (sample units).
  void Add(const int16_t* input, const double* filtered, int32_t count) {
    if (!on_) return;
    int32_t frames = count / channels_;
    while (frames > 0) {
      Record& r = records_[current_];
      const int32_t n = std::min(frames, chunk_ - r.frames);
      const size_t at = static_cast<size_t>((r.lead + r.frames) * channels_);
      const size_t values = static_cast<size_t>(n * channels_);
      if (!r.input.empty()) std::copy_n(input, values, r.input.begin() + static_cast<std::ptrdiff_t>(at));
      if (!r.result.empty())
        for (size_t i = 0; i < values; ++i) r.result[at + i] = static_cast<float>(filtered[i] * scale_);
      input += values;
      filtered += values;
      r.frames += n;
      frames -= n;
      if (r.frames == chunk_) {
        Publish();
        Begin();
      }
    }
  }

  // Waits for every chunk to be measured and gives the figures.
  void Finish(LoudnessFigures& result, LoudnessFigures& input, bool& failed) {
    if (!on_) return;
    if (records_[current_].frames > 0) Publish();
    Stop();
    failed = failed_;
    LoudnessFigures* figures[2] = {&result, &input};
    for (int sig = 0; sig < 2; ++sig) {
      std::vector<ebur128_state*>& blocks = states_[2 * sig];
      std::vector<ebur128_state*>& windows = states_[2 * sig + 1];
      double v = -HUGE_VAL;
      if ((measures_[sig] & kIntegrated) && !blocks.empty() &&
          ebur128_loudness_global_multiple(blocks.data(), blocks.size(), &v) == EBUR128_SUCCESS &&
          std::isfinite(v))
        figures[sig]->integratedLufs = v;
      v = 0.0;
      if ((measures_[sig] & kRange) && !windows.empty() &&
          ebur128_loudness_range_multiple(windows.data(), windows.size(), &v) == EBUR128_SUCCESS &&
          std::isfinite(v))
        figures[sig]->rangeLu = v;
      if ((measures_[sig] & kTruePeak) && peak_[sig] > 0.0)
        figures[sig]->truePeakDbtp = 20.0 * std::log10(peak_[sig]);
    }
  }

 private:
  struct Record {
    int pending = 0;    // its signals published and not yet measured
    size_t chunk = 0;   // its number
    int32_t lead = 0;   // frames before the chunk's own
    int32_t frames = 0; // the chunk's own frames
    std::vector<float> result;
    std::vector<int16_t> input;
  };

  // The next record, once free, with the lead the last chunk leaves.
  void Begin() {
    const size_t previous = current_;
    const bool first = chunks_ == 0;
    current_ = (current_ + 1) % records_.size();
    Record& r = records_[current_];
    {
      std::unique_lock l(mu_);
      freed_.wait(l, [&] { return r.pending == 0; });
    }
    r.chunk = chunks_;
    r.frames = 0;
    r.lead = 0;
    if (first) return;
    const Record& p = records_[previous];  // read-only while it is measured
    r.lead = std::min(windowLead_, p.lead + p.frames);
    const size_t values = static_cast<size_t>(r.lead * channels_);
    const size_t from = static_cast<size_t>((p.lead + p.frames) * channels_) - values;
    if (!r.result.empty()) std::copy_n(p.result.begin() + static_cast<std::ptrdiff_t>(from), values, r.result.begin());
    if (!r.input.empty()) std::copy_n(p.input.begin() + static_cast<std::ptrdiff_t>(from), values, r.input.begin());
  }

  void Publish() {
    std::lock_guard l(mu_);
    Record& r = records_[current_];
    ++chunks_;
    for (auto& list : states_) list.resize(chunks_, nullptr);
    for (int sig = 0; sig < 2; ++sig) {
      if (measures_[sig] == 0) continue;
      ++r.pending;
      queue_.push_back({current_, sig});
      ready_.notify_one();
    }
  }

  // One signal of one chunk: the gating blocks with the true peak, and the
  // short-term windows, each state after its lead.
  template <class T>
  void Measure(const Record& r, const std::vector<T>& v, int sig, ebur128_state*& blocksOut,
               ebur128_state*& windowsOut, double& peak) {
    const unsigned m = measures_[sig];
    auto add = [&](ebur128_state* st, int32_t from, int32_t frames) {
      const T* p = v.data() + static_cast<size_t>(from * channels_);
      int e;
      if constexpr (std::is_same_v<T, float>) e = ebur128_add_frames_float(st, p, static_cast<size_t>(frames));
      else e = ebur128_add_frames_short(st, p, static_cast<size_t>(frames));
      if (e != EBUR128_SUCCESS) failed_ = true;
    };
    auto open = [&](int mode) {
      ebur128_state* st = ebur128_init(static_cast<unsigned>(channels_), static_cast<unsigned long>(rate_), mode);
      if (st == nullptr) failed_ = true;
      else if (channels_ == 1) ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);  // plays on both speakers
      return st;
    };
    // Done with: only its block lists stay (a tiny audio buffer).
    auto shrink = [](ebur128_state* st) { ebur128_change_parameters(st, 1, 1000); };
    const int blockMode = ((m & kIntegrated) ? EBUR128_MODE_I : 0) | ((m & kTruePeak) ? EBUR128_MODE_TRUE_PEAK : 0);
    if (blockMode != 0) {
      if (ebur128_state* st = open(blockMode)) {
        const int32_t lead = std::min(blockLead_, r.lead);
        add(st, r.lead - lead, lead);
        add(st, r.lead, r.frames);
        if (m & kTruePeak) {
          for (int ch = 0; ch < channels_; ++ch) {
            double tp = 0.0;
            if (ebur128_prev_true_peak(st, static_cast<unsigned>(ch), &tp) == EBUR128_SUCCESS) peak = std::max(peak, tp);
          }
        }
        if (m & kIntegrated) {
          shrink(st);
          blocksOut = st;
        } else {
          ebur128_destroy(&st);
        }
      }
    }
    if (m & kRange) {
      if (ebur128_state* st = open(EBUR128_MODE_LRA)) {
        add(st, 0, r.lead + r.frames);
        shrink(st);
        windowsOut = st;
      }
    }
  }

  // Takes the oldest queued task (l held, the queue not empty), measures its
  // signal of its chunk with l released and hands the states over; l is
  // held again on return.
  void MeasureNext(std::unique_lock<std::mutex>& l, double peak[2]) {
    const auto [index, sig] = queue_.front();
    queue_.pop_front();
    Record& r = records_[index];
    l.unlock();
    ebur128_state* out[2] = {nullptr, nullptr};
    if (sig == 0) Measure(r, r.result, 0, out[0], out[1], peak[0]);
    else Measure(r, r.input, 1, out[0], out[1], peak[1]);
    l.lock();
    states_[2 * sig][r.chunk] = out[0];
    states_[2 * sig + 1][r.chunk] = out[1];
    if (--r.pending == 0) freed_.notify_all();
  }

  void Work() {
    double peak[2] = {0.0, 0.0};
    std::unique_lock l(mu_);
    for (;;) {
      ready_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      MeasureNext(l, peak);
    }
    for (int sig = 0; sig < 2; ++sig) peak_[sig] = std::max(peak_[sig], peak[sig]);
  }

  void Stop() {
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      ready_.notify_all();
    }
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  int16_t channels_;
  int32_t rate_;
  double scale_;
  unsigned measures_[2] = {0, 0};
  bool on_ = false;
  int32_t blockLead_ = 0, windowLead_ = 0, chunk_ = 0;  // frames
  std::vector<Record> records_;
  size_t current_ = 0;  // the record being filled (the scan's)
  size_t chunks_ = 0;   // chunks published

  std::mutex mu_;
  std::condition_variable ready_, freed_;
  std::deque<std::pair<size_t, int>> queue_;  // (record, signal) to measure
  bool stopping_ = false;
  // Per chunk: blocks and windows of the result, then of the input.
  std::vector<ebur128_state*> states_[4];
  double peak_[2] = {0.0, 0.0};
  std::atomic<bool> failed_{false};
  std::vector<std::thread> threads_;
};

int32_t TakeBlock(void* user, const int16_t* input, const double* filtered, int32_t count) {
  static_cast<Metering*>(user)->Add(input, filtered, count);
  return 0;
}

int32_t AskProceed(void* user, int32_t, int32_t k, int32_t blocks) {
  const auto* proceed = static_cast<const HeadroomProceed*>(user);
  return (*proceed)(k, blocks) ? 0 : 1;
}

std::string Lufs(double v, const char* minus) {
  return v > -HUGE_VAL ? SignedDb(v, 1, minus) + " LUFS" : std::string("none (silence, or less than 0.4 s of sound)");
}

std::string Dbtp(double v, const char* minus) {
  return v > -HUGE_VAL ? SignedDb(v, 2, minus) + " dBTP" : std::string("none (silence)");
}

}  // namespace

const char* const kMsgNoLoudness =
    "The file is silent or too short to measure its loudness (it needs 0.4 s of sound above -70 LUFS).";

LoudnessResult ScanLoudnessFile(const std::string& source, const SoundFileInfo& info,
                                const BandState& b, double volumeDb, unsigned resultMeasures,
                                unsigned inputMeasures, const HeadroomProceed& proceed, int threads) {
  LoudnessResult r;
  r.headroom.channels = info.Channels;
  r.headroom.volumeDb = volumeDb;
  const bool measurable = info.Channels >= 1 && info.Channels <= 2 && info.SampleRate > 0;
  Metering metering(measurable ? resultMeasures : 0, measurable ? inputMeasures : 0, info.Channels,
                    info.SampleRate, std::pow(10.0, volumeDb * 0.05) / 32768.0, threads);
  const KvBlockSink sink{&TakeBlock, &metering};
  int32_t bytes = info.DataBytes < 0 ? 0 : info.DataBytes;
  bytes -= bytes % BytesPerFrame(info);
  const int32_t got = ScanHeadroomBlocks(proceed ? &AskProceed : nullptr, const_cast<HeadroomProceed*>(&proceed),
                                         source.c_str(), bytes, info.DataOffset, b.b0, b.b1, b.b2,
                                         b.a1, b.a2, volumeDb, b.gains, info.Channels, &sink,
                                         &r.headroom.headroom);
  bool failed = false;
  metering.Finish(r.result, r.input, failed);
  if (got == KV_OFFLINE_STOPPED) r.headroom.status = HeadroomStatus::kStopped;
  else if (got != 0 || failed) r.headroom.status = HeadroomStatus::kSourceError;
  if (r.headroom.status != HeadroomStatus::kOk) r.result = r.input = LoudnessFigures{};
  return r;
}

LoudnessDecision DecideLoudnessGain(const LoudnessFigures& f, double targetLufs, double ceilingDbtp) {
  LoudnessDecision d;
  if (!f.Measurable()) return d;
  d.measurable = true;
  d.gainDb = targetLufs - f.integratedLufs;
  if (f.truePeakDbtp > -HUGE_VAL && f.truePeakDbtp + d.gainDb > ceilingDbtp) {
    d.gainDb = ceilingDbtp - f.truePeakDbtp;
    d.ceilingDecided = true;
  }
  d.reachedLufs = f.integratedLufs + d.gainDb;
  d.truePeakDbtp = f.truePeakDbtp + d.gainDb;
  return d;
}

std::string LoudnessReport(const LoudnessResult& r) {
  std::string out;
  const std::pair<const char*, const LoudnessFigures*> parts[] = {{"after equalising", &r.result},
                                                                 {"of the input", &r.input}};
  for (const auto& [what, f] : parts) {
    out += std::string("Integrated loudness ") + what + ": " + Lufs(f->integratedLufs, "-") + "\n";
    out += std::string("Loudness range ") + what + ": " + SignedDb(f->rangeLu, 1).substr(1) + " LU\n";
    out += std::string("True peak ") + what + ": " + Dbtp(f->truePeakDbtp, "-") + "\n";
  }
  return out;
}

std::string LoudnessDecisionLine(const LoudnessDecision& d, const char* minus) {
  if (!d.measurable) return kMsgNoLoudness;
  const std::string volume = "volume " + SignedDb(d.gainDb, 2, minus) + " dB";
  if (d.ceilingDecided)
    return "The true-peak ceiling decided: loudness " + SignedDb(d.reachedLufs, 1, minus) +
           " LUFS, true peak " + SignedDb(d.truePeakDbtp, 2, minus) + " dBTP (" + volume + ")";
  return "The loudness target decided: loudness " + SignedDb(d.reachedLufs, 1, minus) +
         " LUFS, true peak " + SignedDb(d.truePeakDbtp, 2, minus) + " dBTP (" + volume + ")";
}

const char* const kLoudnessMeasuring = "Loudness after equalising: measuring\u2026";

std::string LoudnessLine(const LoudnessResult& r, bool withTarget, double targetLufs, double ceilingDbtp) {
  const char* minus = "\u2212";
  const std::string head = "Loudness after equalising: ";
  if (r.headroom.status == HeadroomStatus::kSourceError) return head + "the file cannot be read";
  if (r.headroom.status == HeadroomStatus::kStopped) return head + "not measured";
  const LoudnessFigures& f = r.result;
  if (!f.Measurable()) return head + "none (silence, or less than 0.4 s of sound), so it cannot be normalised";
  std::string line = head + SignedDb(f.integratedLufs, 1, minus) + " LUFS, true peak " + Dbtp(f.truePeakDbtp, minus) + ".";
  if (!withTarget) return line;
  // The flow scans at 0 dB: the figures without the volume they were measured at.
  LoudnessFigures atZero = f;
  atZero.integratedLufs -= r.headroom.volumeDb;
  atZero.truePeakDbtp -= r.headroom.volumeDb;
  const LoudnessDecision d = DecideLoudnessGain(atZero, targetLufs, ceilingDbtp);
  return line + " Normalised: " + SignedDb(d.reachedLufs, 1, minus) + " LUFS, true peak " +
         SignedDb(d.truePeakDbtp, 2, minus) + " dBTP at a volume of " + SignedDb(d.gainDb, 2, minus) + " dB (" +
         (d.ceilingDecided ? "the true-peak ceiling decides)" : "the loudness target decides)");
}

}  // namespace kv::files
