// eqplay25: real-time preview of a 16-bit PCM WAV file through the equalizer.
//
// Units: band gains in whole dB (16-bit), master gain in dB (double), block
// sizes in bytes, device indices counted from 0 as FindWaveOutDevs lists them.
// Coefficient arrays hold five doubles each, element i for band i (0..2
// parametric, 3 high shelf, 4 low shelf), always passed as b0, b1, b2, a1, a2.
// The caller's arrays are only read. Window handles and surfaces stay the
// caller's: the engine draws into them and enables or disables the windows.
//
// All exports are meant to be called from the GUI thread. The engine runs its
// own block thread and display thread; neither ever waits on the GUI thread.
#pragma once

#include <stdint.h>

#include "platform/kv_export.h"
#include "platform/surface/kv_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of Preview besides 0 (playing). 6, 14, 16, 18 to 21 never occur
// here (no movable memory; headers and their records are part of the engine's
// fixed playback record); they keep their numbers for the caller's table.
enum {
  EQPLAY_CANNOT_OPEN_FILE = 1,
  EQPLAY_CANNOT_SET_BUFFER = 2,
  EQPLAY_NOT_WAVE = 3,
  EQPLAY_NO_FMT = 4,
  EQPLAY_FMT_NO_MEMORY = 5,
  EQPLAY_FMT_READ = 7,
  EQPLAY_NOT_PCM = 8,
  EQPLAY_FORMAT_UNSUPPORTED = 9,
  EQPLAY_NO_DATA = 10,
  EQPLAY_EMPTY_DATA = 11,
  EQPLAY_DEVICE_BUSY = 12,
  EQPLAY_NO_MEMORY_BLOCK1 = 13,
  EQPLAY_NO_MEMORY_BLOCK2 = 15,
  EQPLAY_TIMER = 17,
  EQPLAY_PREPARE = 22,
  // A file that is not 16-bit mono or stereo. Suggested text: "The player can
  // only play 16-bit mono or stereo files."
  EQPLAY_NOT_16BIT_STEREO = 26,
  EQPLAY_READ_BLOCK1 = -1,
  EQPLAY_READ_BLOCK2 = -2,
};

// Starts playing `path` (NUL-terminated, bytes as the file system takes them)
// on output device `device`. readBuffer: the file reader's buffer in bytes (0:
// unbuffered). blockBytes: bytes per block (the latency's worth of frames; two
// blocks are in the device at any time). b0..a2: BandCoefficients;
// masterGainDb: dB; unusedGainDb: ignored; bandGains: five gains in dB, 0 for
// an inactive band. Returns 0 when the file plays, else one of the codes above.
KV_EXPORT int32_t Preview(KvWindow* playButton, KvWindow* stopButton, KvWindow* pauseButton,
                          KvSurface* rightMeter, KvSurface* leftMeter, KvSurface* overLamp,
                          KvSurface* playLamp, KvSurface* pauseLamp, KvSurface* counter,
                          int32_t device, const char* path, int32_t readBuffer,
                          int32_t blockBytes, const double* b0, const double* b1,
                          const double* b2, const double* a1, const double* a2,
                          double masterGainDb, double unusedGainDb, const int16_t* bandGains);

// Pauses a playing file or lets a paused one go on. Always 0.
KV_EXPORT int32_t PausePreview(void);

// Stops the playback and puts buttons, lamps and counter in the stopped state.
// After a file has played to its end it changes nothing.
KV_EXPORT void StopPreview(void);

// Hands over a new filter set while playing (or at any time). bandCode: -1 and
// -3 keep the filter history, 0..4 clear that band's history, -2 clears all.
// masterGainDb: dB; unusedGainDb: ignored; bandGains: five gains in dB.
KV_EXPORT void ChangeFilter(KvSurface* rightMeter, KvSurface* leftMeter, int32_t bandCode,
                            const double* b0, const double* b1, const double* b2,
                            const double* a1, const double* a2, double masterGainDb,
                            double unusedGainDb, const int16_t* bandGains);

// The level match: a gain in dB applied on top of the master gain (0: none)
// from the next block filtered on, reached over that block's frames so the
// level never jumps. Kept until the next call, across playbacks; a playback
// that starts with it starts at it. It travels as a filter change does.
KV_EXPORT void ChangeLevelMatch(double gainDb);

// Counter layout: 0 minutes/seconds/hundredths, nonzero played sample frames.
KV_EXPORT void ChangeDisplayMode(int32_t mode, KvSurface* counter);

// Number of wave output devices.
KV_EXPORT int32_t FindWaveOutNumDevs(void);

// Copies the product name of device `index` (at most 31 characters, no
// terminating zero) into buffer; returns the count of characters, 0 for an
// unknown device.
KV_EXPORT int32_t FindWaveOutDevs(int32_t index, char* buffer);

// Sets the open device's playback rate to normal speed. 0 done, 1 no device
// open, 2 no driver, 3 no memory, 4 the device cannot change its rate, other
// values as the device layer reports them. unused: ignored.
KV_EXPORT int32_t FF(int32_t unused);

// Which scheduling priority the sound output of this process runs at, for a
// person: writes one line (at most size - 1 bytes and a terminating zero)
// into text, e.g. "the sound output runs at real-time priority 20, granted by
// RealtimeKit", or why real time was not had. Returns 0 before anything has
// played, 1 real time from RealtimeKit, 2 real time set directly
// (SCHED_FIFO), 3 a nice level from RealtimeKit, 4 a nice level set
// directly, 5 normal priority. size: bytes of text (0: nothing written).
KV_EXPORT int32_t PreviewPriority(char* text, int32_t size);

// The spectrum tap: what the engine copies of each block it hands to the
// device, for a live spectrum of what plays.
enum {
  EQPLAY_TAP_OFF = 0,     // nothing is copied
  EQPLAY_TAP_AFTER = 1,   // the blocks as filtered: what is heard
  EQPLAY_TAP_BEFORE = 2,  // the file's samples before the equalizer
};
// The most frames ReadSpectrumTap gives at once.
enum { EQPLAY_TAP_FRAMES_MAX = 32768 };

// What ReadSpectrumTap found.
typedef struct EqplayHeard {
  int32_t state;       // 0 nothing plays, 1 a file plays, 2 it is paused
  int32_t channels;    // of the file playing (1 or 2); 0 when nothing plays
  int32_t sampleRate;  // frames per second of the file playing; 0 when nothing plays
  int32_t reserved;
  uint64_t position;   // frames heard since the playback started, as the device reports them now
} EqplayHeard;

// Chooses what the tap copies from now on: one of EQPLAY_TAP_*. Copying
// costs the real-time thread one pass over each block; off, nothing.
KV_EXPORT void SetSpectrumTap(int32_t source);

// Copies the `frames` frames heard last (those just before the playing
// point; frames before the playback's start are silence) into `samples`,
// 16-bit, interleaved by channel (room for frames x channels; at most
// EQPLAY_TAP_FRAMES_MAX frames), and fills `heard`. Returns 1 when
// `samples` holds them, 0 when it does not: nothing plays, the tap was off
// for some of them, or (a reader far behind) the tap has written over them.
// Never waits on the real-time thread. Not while Preview runs.
KV_EXPORT int32_t ReadSpectrumTap(int16_t* samples, int32_t frames, EqplayHeard* heard);

#ifdef __cplusplus
}
#endif
