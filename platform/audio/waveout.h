// Wave output: devices as value structs, a caller-owned output object.
//
// Devices are listed as: "default" (the desktop's output under PipeWire or
// PulseAudio), then the ALSA hardware devices, then the virtual device last.
// A block is caller-owned memory; the layer hands every written block back
// through the done notice, in the order the blocks were written, on the
// thread that feeds the device (a real-time thread where the system allows
// it). The notice must not block: it may call Prepare(), Unprepare() and
// Write(), which take no lock; Reset(), Pause(), Restart() and Close() wait
// for that thread and return kError from the notice. Unprepare() of a block
// that is not queued does not wait when called from the notice.
//
// Environment:
//   KELVARA_ALSA_DEVICES  comma-separated ALSA pcm names offered after
//                         "default" (e.g. "null,mytestpcm"), each listed
//                         under its own name; lets tests play through ALSA's
//                         own devices by index.
//   KELVARA_VIRTUAL_CAPTURE  a path: the virtual device writes everything it
//                         played to this WAV file (truncated at each Open,
//                         header completed at Close).
//   KELVARA_ALSA_DEBUG    set: libasound's own error messages reach stderr
//                         (they are silenced otherwise).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio/priority.h"

namespace kv::audio {

// Results, numbered as the wave-output interface numbers them, so that callers
// can hand them on as codes (the engine's FF maps 5..8 to 1..4).
enum Result : int32_t {
  kOk = 0,
  kError = 1,
  kBadDeviceId = 2,
  kAllocated = 4,      // the device is in use by another program
  kInvalidHandle = 5,  // no device open
  kNoDriver = 6,
  kNoMem = 7,
  kNotSupported = 8,
  kBadFormat = 32,
  kStillPlaying = 33,
  kUnprepared = 34,
};

struct WaveFormat {
  uint16_t formatTag = 1;  // 1: PCM
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint32_t avgBytesPerSec = 176400;
  uint16_t blockAlign = 4;
  uint16_t bitsPerSample = 16;
};

inline constexpr const char* kAlsaDevicesEnv = "KELVARA_ALSA_DEVICES";
inline constexpr const char* kVirtualCaptureEnv = "KELVARA_VIRTUAL_CAPTURE";
inline constexpr const char* kAlsaDebugEnv = "KELVARA_ALSA_DEBUG";
inline constexpr const char* kVirtualDeviceName = "Virtual output (no sound)";

struct DeviceInfo {
  int32_t index = -1;
  char name[32] = {};  // product name, at most 31 characters, NUL-terminated
  bool isVirtual = false;
  char alsaName[64] = {};  // the ALSA pcm behind it; empty for the virtual device
};

// Block flags.
enum : uint32_t { kBlockDone = 1u, kBlockPrepared = 2u, kBlockInQueue = 16u };

struct Block {
  char* data = nullptr;
  uint32_t bytes = 0;  // bytes to play
  std::atomic<uint32_t> flags{0};
  void* user = nullptr;  // the caller's bookkeeping
  Block* next = nullptr; // the layer's queue link; do not touch while queued
  // Set before the done notice: when the block's last frame was heard, as
  // the device estimates it (steady clock, nanoseconds).
  int64_t playedAtNs = 0;
  int64_t writtenAtNs = 0;  // set by Write (steady clock, nanoseconds)
};

using DoneNotice = void (*)(void* user, Block* block);

// Lists the devices afresh (hot-plugged cards appear); GetDevice, QueryFormat
// and Open use the list of the last DeviceCount call (made on first use).
int32_t DeviceCount();
Result GetDevice(int32_t index, DeviceInfo* out);
// Whether device `index` can play `format`, without opening it.
Result QueryFormat(int32_t index, const WaveFormat& format);

class WaveOut {
 public:
  WaveOut();
  ~WaveOut();  // closes
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  Result Open(int32_t index, const WaveFormat& format, DoneNotice notice, void* user);
  Result Prepare(Block* block);
  Result Unprepare(Block* block);  // kStillPlaying while queued
  Result Write(Block* block);      // kUnprepared unless prepared
  Result Pause();
  Result Restart();
  // Stops at once; every queued block is handed back with its notice before
  // Reset returns. Positions go back to 0.
  Result Reset();
  // Frames played (heard, not written) since Open or the last Reset.
  Result Position(uint64_t* frames);
  // 16.16 fixed point; kNotSupported where the device cannot change its rate.
  Result SetPlaybackRate(uint32_t rate);
  Result Close();  // kStillPlaying while blocks are queued
  bool IsOpen() const;
  // Since Open, refills that came too late: a block written after the device
  // had played out everything queued, or (ALSA) an xrun while frames were
  // still waiting to be written, and every suspend recovered from. Running
  // dry after the last block counts only if a refill follows. ALSA's null
  // device never runs dry, so it never counts.
  uint32_t Underruns() const;
  // The priority the feeding thread runs at (kUnknown before it has asked,
  // which it does before it plays anything; known once Pause, Restart or
  // Reset has returned).
  PriorityGrant Priority() const;

  struct Impl;

 private:
  Impl* impl_ = nullptr;
};

}  // namespace kv::audio
