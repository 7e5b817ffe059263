#include "app/shell/settings/Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/profile/profile.h"

namespace kv::settings {
namespace {

using kv::profile::GetPrivateProfileInt;
using kv::profile::GetPrivateProfileString;
using kv::profile::WritePrivateProfileString;

constexpr const char* kMonitorMode = "Monitor mode";
constexpr const char* kSavePositions = "Save windows position";
constexpr const char* kTips = "Show tips";
constexpr const char* kMainPosition = "Equalizer window position";
constexpr const char* kMonitorPosition = "Monitor window position";
constexpr const char* kWaveOut = "Wave Out";
constexpr const char* kGraphColor = "Graph color";
constexpr const char* kWindowSize = "Window size";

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
bool ReadSwitch(const char* section, const char* key, const char* storedDefault, bool runningDefault,
                const std::string& path) {
  const std::string v = GetPrivateProfileString(section, key, "", path);
  if (v.empty()) {
    WritePrivateProfileString(section, key, storedDefault, path);
    return runningDefault;
  }
  return v == "True";
}

// A value that does not fit the 16-bit field reads as fallback.
int16_t ReadInt16(const char* section, const char* key, int16_t def, int16_t fallback,
                  const std::string& path) {
  const int32_t v = GetPrivateProfileInt(section, key, def, path);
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
void ReadPosition(const char* section, int32_t screenW, int32_t screenH, int32_t winW,
                  int32_t winH, int16_t& top, int16_t& left, const std::string& path) {
  top = ReadInt16(section, "Top", 0, 0, path);
  left = ReadInt16(section, "Left", 0, 0, path);
  if (top != 0 && left != 0) return;
  left = Centre(screenW, winW);
  top = Centre(screenH, winH);
  WritePrivateProfileString(section, "Top", NumberForm(top), path);
  WritePrivateProfileString(section, "Left", NumberForm(left), path);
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
  Settings s;
  s.LogMode = ReadSwitch(kMonitorMode, "Log. mode", "True", true, path);
  s.SavePositions = ReadSwitch(kSavePositions, "Save", "False", false, path);
  // A missing tip switch is stored off, yet the tip is shown in this run.
  s.ShowTip1 = ReadSwitch(kTips, "Show Tip1", "False", true, path);
  s.ShowTip2 = ReadSwitch(kTips, "Show Tip2", "False", true, path);
  ReadPosition(kMainPosition, g.ScreenWidth, g.ScreenHeight, g.MainWidth, g.MainHeight, s.MainTop,
               s.MainLeft, path);
  ReadPosition(kMonitorPosition, g.ScreenWidth, g.ScreenHeight, g.MonitorWidth, g.MonitorHeight,
               s.MonitorTop, s.MonitorLeft, path);
  s.Latency = ReadInt16(kWaveOut, "Latency Time", 150, 150, path);
  s.DeviceName = GetPrivateProfileString(kWaveOut, "Device", "", path, 255);
  s.GraphColor = GetPrivateProfileInt(kGraphColor, "Color", 255, path);
  // Not written back when missing: 100 % is what a file without it means.
  const int32_t size = GetPrivateProfileInt(kWindowSize, "Percent", 100, path);
  s.WindowSize = size == 150 || size == 200 ? static_cast<int16_t>(size) : int16_t{100};
  return s;
}

bool Save(const std::string& path, const Settings& s) {
  EnsureFolder(path);
  bool ok = true;
  auto put = [&](const char* section, const char* key, const std::string& value) {
    ok = WritePrivateProfileString(section, key, value, path) && ok;
  };
  if (s.SavePositions) {
    put(kSavePositions, "Save", "True");
    put(kMonitorPosition, "Top", NumberForm(s.MonitorTop));
    put(kMonitorPosition, "Left", NumberForm(s.MonitorLeft));
    put(kMainPosition, "Top", NumberForm(s.MainTop));
    put(kMainPosition, "Left", NumberForm(s.MainLeft));
  } else {
    put(kSavePositions, "Save", "False");
  }
  put(kMonitorMode, "Log. mode", SwitchForm(s.LogMode));
  put(kWaveOut, "Latency Time", NumberForm(s.Latency));
  put(kWaveOut, "Device", s.DeviceName);
  put(kGraphColor, "Color", NumberForm(s.GraphColor));
  put(kTips, "Show Tip1", SwitchForm(s.ShowTip1));
  put(kTips, "Show Tip2", SwitchForm(s.ShowTip2));
  put(kWindowSize, "Percent", NumberForm(s.WindowSize));
  return ok;
}

}  // namespace kv::settings
