// Program-wide state of kelva25: what start-up fixes, the settings read at
// load, the working-copy state, and the chosen output device. One instance,
// used on the GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "app/equalizer/BandModel.h"
#include "app/files/WaveFile.h"
#include "app/instance/InstanceLock.h"
#include "app/settings/Settings.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::shell {

// Which file holds the current state of the sound: the opened file, or one
// of the two working copies that processing alternates between.
enum Slot : int16_t { kOpenedFile = 1, kWorkingCopy1 = 2, kWorkingCopy2 = 3 };

struct ProgramState {
  // Fixed by the start-up window.
  QString ProgramFolder;     // current directory at launch
  QColor SharedBackColor;    // the splash window's background, given to every panel
  QString HelpFile;          // our HTML help (HelpFileFor)

  // Fixed by the main window's load.
  QString PresetFile;        // the current bank: kv::presets::UserBankPath() until another is chosen
  std::string SettingsPath;
  kv::settings::Settings Settings;
  std::string WorkingFolder;
  std::string WorkingCopy1;  // EQ1<pid>.WAV
  std::string WorkingCopy2;  // EQ2<pid>.WAV
  bool FirstActivation = true;
  bool NoFileYet = true;
  bool MonitorShown = false;

  // Working-copy state.
  bool Modified = false;
  Slot WorkingSlot = kOpenedFile;
  bool UndoToOriginal = true;
  std::string SourcePath;
  std::string SourceTitle;
  std::string CurrentPath;

  kv::files::SoundFileInfo SoundFile;  // SampleRate 44100, Channels 2 before the first open
  kv::eq::BandModel Bands;

  // Preview.
  bool PreviewRunning = false;
  int16_t DeviceIndex = 0;   // DeviceName and Latency live in Settings
  int32_t BlockBytes = 0;    // bytes per preview block, worked out from Latency at each play click

  // Work that the parts of the program plug in for each other; empty until
  // the part that owns it is there. Callers check before calling.
  std::function<void()> StopPreview;           // stops a running preview (transport)
  std::function<void()> MatchLoudnessChanged;  // the Match loudness switch changed (loudness match)
  std::function<void()> PreviewChanged;        // a preview started, paused, went on or stopped (monitor)
  std::function<bool()> SaveOverSource;        // the current copy over the opened file; false when it failed (files)
  std::function<void()> ResetBands;            // band defaults for SoundFile.SampleRate (controls)
  std::function<void()> RedrawResponse;        // the monitor's curve from the current coefficients (controls)
  std::function<void(const std::string&)> OpenFile;  // opens a path as the Open command does (files)
  // The monitor window's graph picture while that window is shown, else null (monitor).
  std::function<kv::SurfaceWidget*()> MonitorPicture;
};

ProgramState& Program();

// The single-instance lock, held from the start-up checks to the end.
InstanceLock& Lock();

}  // namespace kv::shell
