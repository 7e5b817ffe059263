// Headroom of a plain process, shared by the process preferences dialog and
// kelva25-process --scan.

#include "app/files/Headroom.h"

#include <cmath>
#include <cstdio>

namespace kv::files {

namespace {

// Turns the scan's C callback into a call of the std::function behind user. The senses are
// opposite: true (go on) becomes 0, false (stop) becomes 1.
int32_t AskProceed(void* user, int32_t, int32_t k, int32_t blocks) {
  const auto* proceed = static_cast<const HeadroomProceed*>(user);
  return (*proceed)(k, blocks) ? 0 : 1;
}

constexpr const char* kTypographicMinus = "\u2212";

// Entry 1 is read only for two channels. A silent channel's minus infinity loses to the other
// channel's finite peak.
double LoudestDbfs(const KvHeadroom& h, int16_t channels) {
  return channels == 2 ? std::fmax(h.peakDbfs[0], h.peakDbfs[1]) : h.peakDbfs[0];
}

}  // namespace

const char* const kHeadroomMeasuring = "Peak after equalising: measuring\u2026";

HeadroomResult ScanHeadroomFile(const std::string& source, const SoundFileInfo& info,
                                const BandState& b, double volumeDb, const HeadroomProceed& proceed) {
  HeadroomResult r;
  r.channels = info.Channels;
  r.volumeDb = volumeDb;
  // The frames ProcessFile filters: a trailing partial frame is left out there too.
  int32_t bytes = info.DataBytes < 0 ? 0 : info.DataBytes;
  // Rounds down to whole frames: at 4 bytes a frame, 1003 bytes become 1000. The frame size is the
  // divisor here, so info must describe a format where it is not zero.
  bytes -= bytes % BytesPerFrame(info);
  // An empty proceed goes in as a null callback, because calling an empty std::function would
  // throw. The const_cast only fits the void* parameter; AskProceed casts back to const.
  const int32_t got =
      ScanHeadroom(proceed ? &AskProceed : nullptr, const_cast<HeadroomProceed*>(&proceed), source.c_str(), bytes,
                   info.DataOffset, b.b0, b.b1, b.b2, b.a1, b.a2, volumeDb, b.gains,
                   info.Channels, &r.headroom);
  if (got == KV_OFFLINE_STOPPED) r.status = HeadroomStatus::kStopped;
  else if (got != 0) r.status = HeadroomStatus::kSourceError;
  return r;
}

std::string SignedDb(double db, int decimals, const char* minus) {
  if (std::isinf(db)) return db < 0 ? std::string(minus) + "inf" : "+inf";
  char text[64];
  // The magnitude is formatted alone, so the sign can be a multi-byte string such as U+2212.
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(db));
  // A value that shows as zero carries no minus sign.
  bool zero = true;
  // At one decimal, -0.04 prints as "0.0"; with no digit from 1 to 9 found, the result is "+0.0".
  for (const char* p = text; *p != '\0'; ++p)
    if (*p >= '1' && *p <= '9') zero = false;
  return std::string(db < 0 && !zero ? minus : "+") + text;
}

std::string HeadroomLine(const HeadroomResult& r) {
  const std::string head = "Peak after equalising: ";
  if (r.status == HeadroomStatus::kSourceError) return head + "the file cannot be read";
  if (r.status == HeadroomStatus::kStopped) return head + "not measured";
  const KvHeadroom& h = r.headroom;
  const double loudest = LoudestDbfs(h, r.channels);
  if (std::isinf(loudest) && loudest < 0) return head + "silence (fits)";
  // The measured peaks exclude the volume, so it is added here: -3.0 at a volume of +1.5 shows as
  // -1.5 dBFS.
  const std::string peak = SignedDb(loudest + r.volumeDb, 1, kTypographicMinus) + " dBFS";
  if (h.clips == 0) return head + peak + " (fits)";
  const std::string count = std::to_string(h.clips) + (h.clips == 1 ? " sample" : " samples");
  // NaN means that no volume avoids clipping, and it must be caught before SignedDb formats it as
  // a number.
  if (std::isnan(h.safeVolumeDb))
    return head + peak + ": " + count + " would clip, even at the lowest volume";
  return head + peak + ": " + count + " would clip; a volume of " +
         SignedDb(h.safeVolumeDb, 2, kTypographicMinus) + " dB or lower avoids it";
}

// Does not look at r.status, so the figures mean something only for a finished scan.
std::string HeadroomReport(const HeadroomResult& r) {
  const KvHeadroom& h = r.headroom;
  std::string out;
  const char* names[2] = {"left", "right"};
  for (int ch = 0; ch < (r.channels == 2 ? 2 : 1); ++ch) {
    out += "Peak after equalising";
    if (r.channels == 2) out += std::string(", ") + names[ch];
    out += ": " + SignedDb(h.peakDbfs[ch], 2) + " dBFS\n";
  }
  out += "At a volume of " + SignedDb(r.volumeDb, 2) + " dB: " + std::to_string(h.clips) +
         (h.clips == 1 ? " sample would clip\n" : " samples would clip\n");
  out += "Highest volume that clips nothing: " +
         (std::isnan(h.safeVolumeDb) ? std::string("none (even -90.00 dB clips)")
                                     : SignedDb(h.safeVolumeDb, 2) + " dB") +
         "\n";
  return out;
}

}  // namespace kv::files
