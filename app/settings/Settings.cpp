#include "app/settings/Settings.h"

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/profile/profile.h"

namespace kv::settings {
namespace {

using kv::profile::ProfileFile;
using kv::profile::ProfileStatus;

constexpr const char* kMonitorMode = "Monitor mode";
constexpr const char* kSavePositions = "Save windows position";
constexpr const char* kTips = "Show tips";
constexpr const char* kMainPosition = "Equalizer window position";
constexpr const char* kMonitorPosition = "Monitor window position";
constexpr const char* kWaveOut = "Wave Out";
constexpr const char* kGraphColor = "Graph color";
constexpr const char* kWindowSize = "Window size";
constexpr const char* kSpectrum = "Spectrum";
constexpr const char* kSpectrumSources[] = {"Off", "After", "Before"};
constexpr const char* kFileDialogs = "File dialogs";
constexpr size_t kMaxFolderBytes = 4096;  // PATH_MAX

// Numbers are stored with one leading blank when they are not negative.
std::string NumberForm(int32_t v) { return v >= 0 ? " " + std::to_string(v) : std::to_string(v); }

const char* SwitchForm(bool on) { return on ? "True" : "False"; }

void EnsureFolder(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
}

// A switch: only the exact text "True" is on. A missing or empty one is
// written back with its stored default and read as the running default.
bool ReadSwitch(ProfileFile& f, const char* section, const char* key, const char* storedDefault,
                bool runningDefault) {
  const std::string v = f.GetString(section, key, "");
  if (v.empty()) {
    f.Set(section, key, storedDefault);
    return runningDefault;
  }
  return v == "True";
}

// A value that does not fit the 16-bit field reads as fallback.
int16_t ReadInt16(const ProfileFile& f, const char* section, const char* key, int16_t def,
                  int16_t fallback) {
  const int32_t v = f.GetInt(section, key, def);
  if (v < -32768 || v > 32767) return fallback;
  return static_cast<int16_t>(v);
}

int16_t Centre(int32_t screen, int32_t window) {
  const double c = std::nearbyint((static_cast<double>(screen) - window) / 2.0);
  if (c > 32767.0) return 32767;
  if (c < -32768.0) return -32768;
  return static_cast<int16_t>(c);
}

// A window position of which either edge reads as 0 (or does not fit 16
// bits) is centred and stored at once, Top first.
void ReadPosition(ProfileFile& f, const char* section, int32_t screenW, int32_t screenH,
                  int32_t winW, int32_t winH, int16_t& top, int16_t& left) {
  top = ReadInt16(f, section, "Top", 0, 0);
  left = ReadInt16(f, section, "Left", 0, 0);
  if (top != 0 && left != 0) return;
  left = Centre(screenW, winW);
  top = Centre(screenH, winH);
  f.Set(section, "Top", NumberForm(top));
  f.Set(section, "Left", NumberForm(left));
}

}  // namespace

std::string SettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kelva25.ini";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  return home + "/.config/kelva25.ini";
}

Settings Load(const std::string& path, const Geometry& g) {
  EnsureFolder(path);
  ProfileFile f;
  if (f.Load(path) == ProfileStatus::kTooLarge)
    std::fprintf(stderr,
                 "kelva25: %s is larger than %zu bytes: it is not read (defaults are used) and "
                 "not written\n",
                 path.c_str(), kv::profile::kMaxProfileBytes);
  Settings s;
  s.LogMode = ReadSwitch(f, kMonitorMode, "Log. mode", "True", true);
  s.SavePositions = ReadSwitch(f, kSavePositions, "Save", "False", false);
  // A missing tip switch is stored off, yet the tip is shown in this run.
  s.ShowTip1 = ReadSwitch(f, kTips, "Show Tip1", "False", true);
  s.ShowTip2 = ReadSwitch(f, kTips, "Show Tip2", "False", true);
  ReadPosition(f, kMainPosition, g.ScreenWidth, g.ScreenHeight, g.MainWidth, g.MainHeight,
               s.MainTop, s.MainLeft);
  ReadPosition(f, kMonitorPosition, g.ScreenWidth, g.ScreenHeight, g.MonitorWidth,
               g.MonitorHeight, s.MonitorTop, s.MonitorLeft);
  // A hand-edited latency outside what the preferences accept is brought to
  // the nearer end of that range (0 would spin the preview).
  s.Latency = std::clamp(ReadInt16(f, kWaveOut, "Latency Time", 150, 150), kMinLatency, kMaxLatency);
  s.DeviceName = f.GetString(kWaveOut, "Device", "", 255);
  s.GraphColor = f.GetInt(kGraphColor, "Color", 255);
  // Not written back when missing: 100 % is what a file without it means.
  const int32_t size = f.GetInt(kWindowSize, "Percent", 100);
  std::string stored;
  s.WindowSizeStored = f.Find(kWindowSize, "Percent", stored);
  s.WindowSize = size == 150 || size == 200 ? static_cast<int16_t>(size) : int16_t{100};
  // Not written back when missing either: off is what a file without it means.
  s.MatchLoudness = f.GetString(kWaveOut, "Match loudness", "False") == "True";
  // The spectrum's keys are not written back either: a file without them
  // means the defaults.
  const std::string source = f.GetString(kSpectrum, "Source", "After");
  for (int16_t i = 0; i < 3; ++i)
    if (source == kSpectrumSources[i]) s.SpectrumSource = i;
  s.SpectrumMonoSum = f.GetString(kSpectrum, "Channels", "Louder") == "Mono sum";
  s.SpectrumPeakHold = f.GetString(kSpectrum, "Peak hold", "True") != "False";
  // Where the file dialogs were last used; nothing is written back for them.
  s.OpenFolder = f.GetString(kFileDialogs, "Open", "", kMaxFolderBytes + 1);
  s.SaveAsFolder = f.GetString(kFileDialogs, "Save As", "", kMaxFolderBytes + 1);
  s.BankFolder = f.GetString(kFileDialogs, "Bank", "", kMaxFolderBytes + 1);
  // The keys written back at load go out in one replacement of the file.
  if (f.modified()) f.Save();
  return s;
}

bool Save(const std::string& path, const Settings& s) {
  EnsureFolder(path);
  ProfileFile f;
  f.Load(path);
  if (s.SavePositions) {
    f.Set(kSavePositions, "Save", "True");
    f.Set(kMonitorPosition, "Top", NumberForm(s.MonitorTop));
    f.Set(kMonitorPosition, "Left", NumberForm(s.MonitorLeft));
    f.Set(kMainPosition, "Top", NumberForm(s.MainTop));
    f.Set(kMainPosition, "Left", NumberForm(s.MainLeft));
  } else {
    f.Set(kSavePositions, "Save", "False");
  }
  f.Set(kMonitorMode, "Log. mode", SwitchForm(s.LogMode));
  f.Set(kWaveOut, "Latency Time", NumberForm(s.Latency));
  f.Set(kWaveOut, "Device", s.DeviceName);
  f.Set(kGraphColor, "Color", NumberForm(s.GraphColor));
  f.Set(kTips, "Show Tip1", SwitchForm(s.ShowTip1));
  f.Set(kTips, "Show Tip2", SwitchForm(s.ShowTip2));
  f.Set(kWindowSize, "Percent", NumberForm(s.WindowSize));
  f.Set(kWaveOut, "Match loudness", SwitchForm(s.MatchLoudness));
  f.Set(kSpectrum, "Source", kSpectrumSources[s.SpectrumSource >= 0 && s.SpectrumSource <= 2 ? s.SpectrumSource : 1]);
  f.Set(kSpectrum, "Channels", s.SpectrumMonoSum ? "Mono sum" : "Louder");
  f.Set(kSpectrum, "Peak hold", SwitchForm(s.SpectrumPeakHold));
  const std::pair<const char*, const std::string*> folders[] = {
      {"Open", &s.OpenFolder}, {"Save As", &s.SaveAsFolder}, {"Bank", &s.BankFolder}};
  for (const auto& [key, folder] : folders)
    if (!folder->empty()) f.Set(kFileDialogs, key, *folder);
  return f.Save();
}

}  // namespace kv::settings
