// What the engine shows of itself to its tests and benchmarks (not exported
// from libeqplay25.so).
#pragma once

#include <cstdint>

#include "eqplay/eqplay_internal.h"

namespace eqplay {

enum class Phase { kIdle = 0, kPlaying = 1, kPaused = 2, kEnded = 3 };

struct EngineStatus {
  int phase = 0;  // a Phase
  bool started = false;  // Preview has been called in this process
  int32_t paused = 1;
  int32_t counterMode = 0;
  int32_t streamState = 0;
  uint32_t blockBytes = 0;
  uint32_t underruns = 0;  // of the current or last playback, as the device counts them
  uint32_t position = 0;   // frames, as the display tick (or the end of play) read it last
  uint32_t devicePosition = 0;  // frames, asked of the open device now (0 when none is open)
  int32_t levelFirst = 0, levelSecond = 0;  // the meter levels the tick drew last
  uint32_t ticks = 0;  // display ticks of this playback; position and levels are the last one's
  uint32_t starvedBlocks = 0;  // refills that found no samples read ahead (played as silence)
  // kv::audio::PriorityKind of the open device's feeding thread (0 when none
  // is open) and of the reader thread (0 before it has asked).
  int32_t feederPriority = 0;
  int32_t readerPriority = 0;
};

// The steps of a refill on the real-time thread, as SetRefillTimer reports
// them: from the moment the device heard the returned block's last frame to
// the start of the refill; taking the samples read ahead; the filter change
// and the filter; queueing the block.
enum class RefillStep { kNotice, kRead, kFilter, kQueue };
using RefillTimer = void (*)(RefillStep step, int64_t beginNs, int64_t endNs);

// A copy of the live filter set while no file plays; while one plays, the
// settings handed over last (the running set and its history are the
// real-time thread's).
LiveSet SnapshotLiveSet();
EngineStatus Status();
// Called on the real-time thread when a refill starts (true) and ends (false).
void SetRefillObserver(void (*observer)(bool entering));
// Called on the real-time thread after each refill, once per step, with the
// step's start and end on the steady clock (nanoseconds).
void SetRefillTimer(RefillTimer timer);

}  // namespace eqplay
