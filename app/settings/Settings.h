// The program's settings file, kelva25.ini: every preference kept between
// runs, read once when the main window loads and written once at exit.
// Qt-free; built on our private-profile layer (platform/profile).
#pragma once

#include <cstdint>
#include <string>

namespace kv::settings {

// Every setting, with the values the running program uses when the file
// holds nothing. Positions are window edges in twips.
struct Settings {
  bool LogMode = true;        // [Monitor mode] Log. mode: monitor graph scale, logarithmic when on
  bool SavePositions = false; // [Save windows position] Save: write the positions at exit
  bool ShowTip1 = true;       // [Show tips] Show Tip1: tip at the first activation of the main window
  bool ShowTip2 = true;       // [Show tips] Show Tip2: tip after each process
  int16_t MainTop = 0;        // [Equalizer window position] Top, twips
  int16_t MainLeft = 0;       // [Equalizer window position] Left, twips
  int16_t MonitorTop = 0;     // [Monitor window position] Top, twips
  int16_t MonitorLeft = 0;    // [Monitor window position] Left, twips
  int16_t Latency = 150;      // [Wave Out] Latency Time, milliseconds
  std::string DeviceName;     // [Wave Out] Device: output device name, at most 254 characters
  int32_t GraphColor = 255;   // [Graph color] Color: RGB, red in the lowest byte
  int16_t WindowSize = 100;   // [Window size] Percent: 100, 150 or 200; any other stored value reads as 100
  bool WindowSizeStored = false;  // the file holds a window size (else the program chooses one for the screen)
  bool MatchLoudness = false; // [Wave Out] Match loudness: Bypass plays at the equalised sound's loudness
  // [Spectrum] Source: "Off", "After" (the equalizer) or "Before"; anything else reads as After.
  int16_t SpectrumSource = 1;   // 0 off, 1 after, 2 before
  bool SpectrumMonoSum = false; // [Spectrum] Channels: "Mono sum", else the louder channel ("Louder")
  bool SpectrumPeakHold = true; // [Spectrum] Peak hold: "True" or "False"
  // [File dialogs] Open, Save As, Bank: the folder each of these file dialogs
  // was last used in (empty: none yet). Not written while empty.
  std::string OpenFolder;
  std::string SaveAsFolder;
  std::string BankFolder;
};

// The latencies the preferences accept, milliseconds; a stored value outside
// them is brought to the nearer end when read.
inline constexpr int16_t kMinLatency = 15;
inline constexpr int16_t kMaxLatency = 500;

// Sizes that the centring of a window at load needs, all in twips.
struct Geometry {
  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  int32_t MainWidth = 0;
  int32_t MainHeight = 0;
  int32_t MonitorWidth = 0;
  int32_t MonitorHeight = 0;
};

// The settings file: $XDG_CONFIG_HOME/kelva25.ini when XDG_CONFIG_HOME is set
// to an absolute path, else ~/.config/kelva25.ini ($HOME, else the password
// database's home folder).
std::string SettingsPath();

// Reads the file once and every key in the load order. Missing switches are
// written back ("True" for the monitor scale, "False" for the others, while
// the tips are still shown in this run); a window position of which either
// edge reads as 0 is replaced by the centred position and written back. The
// write-backs go out together in one atomic replacement at the end of Load.
// A missing file gives all defaults and is created by the write-back. A file
// that cannot be read, is not a regular file (a FIFO, a device; a link to a
// regular file is fine) or is larger than 1 MiB (one warning on stderr) gives
// all defaults and is never written; nor is a read-only file.
Settings Load(const std::string& path, const Geometry& geometry);

// Sets the keys in the exit order: the switch, and when it is on the
// monitor's then the main window's positions; the monitor scale, the latency,
// the device, the colour, the two tips, the window size and the spectrum's
// three keys and the loudness match; then replaces the file once,
// atomically. Returns false when the file was not written (see Load for the
// files that are never written).
bool Save(const std::string& path, const Settings& settings);

}  // namespace kv::settings
