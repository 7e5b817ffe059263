// The program started in-process for window tests, as main() starts it: a
// private home (config, cache and runtime folders), the splash's load, the
// main window's load, show and first activation. Modal dialogs answer
// themselves (KELVARA_TEST_AUTOCLOSE) and are recorded in ModalLog().
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main/FrmLogo.h"
#include "app/main/FrmPar.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "eqplay/eqplay25.h"
#include "platform/testing/Files.h"
#include "platform/testing/QtTestApp.h"

namespace kvtest {

namespace fs = std::filesystem;

// A private home for the program: its own config, cache and runtime folders.
struct Sandbox {
  TempFolder home;
  fs::path root = home.path();
  Sandbox() {
    TestApp();
    for (const char* d : {"config", "cache", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("XDG_DATA_HOME", (root / "data").c_str());
    qputenv("XDG_CACHE_HOME", (root / "cache").c_str());
    qputenv("XDG_RUNTIME_DIR", (root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    qunsetenv("KELVARA_TEST_ANSWER");
  }
  std::string Ini() const { return Slurp(root / "config" / "kelva25.ini"); }
};

// Start-up as main() does it: the splash loads, then the main window.
struct Started {
  Sandbox box;
  kv::shell::FrmLogo* logo = nullptr;
  kv::shell::FrmPar* main = nullptr;
  explicit Started(bool waitForTip = true) {
    kv::shell::Program() = kv::shell::ProgramState{};
    kv::shell::ModalLog().clear();
    logo = new kv::shell::FrmLogo;
    EXPECT_TRUE(logo->Load());
    main = new kv::shell::FrmPar;
    main->Load();
    main->show();
    main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    if (waitForTip) {
      EXPECT_TRUE(QTest::qWaitFor(
          [] { return !kv::shell::Program().FirstActivation && !QApplication::activeModalWidget(); }));
    }
  }
  ~Started() {
    delete main;
    delete logo;
    kv::shell::Lock().Release();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  QAction* Item(const char* name) { return main->MenuItem(QLatin1String(name)); }
  std::vector<std::string> EnabledItems() {
    std::vector<std::string> out;
    for (QAction* a : main->PopupMenu()->actions())
      if (!a->isSeparator() && a->isEnabled()) out.push_back(a->objectName().toStdString());
    return out;
  }
};

// The index of the output device named `name` as the engine lists it; -1
// when there is none.
inline int16_t DeviceIndexNamed(const std::string& name) {
  const std::vector<std::string> names = kv::shell::OutputDeviceNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int16_t>(i);
  return -1;
}

// Makes `name` the chosen output device, as the preferences would.
inline void UseDevice(const std::string& name) {
  kv::shell::Program().Settings.DeviceName = name;
  kv::shell::Program().DeviceIndex = DeviceIndexNamed(name);
  ASSERT_GE(kv::shell::Program().DeviceIndex, 0) << name;
}

// A sound file made by sox: `seconds` of white noise at `rate` with
// `channels`; empty when sox failed.
inline std::string SoxNoise(const fs::path& dir, const std::string& name, double seconds, int rate, int channels) {
  const fs::path path = dir / name;
  const std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                          " -b 16 '" + path.string() + "' synth " + std::to_string(seconds) +
                          " whitenoise vol 0.3";
  return std::system(cmd.c_str()) == 0 ? path.string() : std::string();
}

// The state an opened file leaves: the program's own Open when it is
// plugged in, else the file's facts, its path as the current file, the band
// defaults for its rate and the editing controls enabled.
inline void Opened(kv::shell::FrmPar* main, const std::string& path) {
  kv::shell::ProgramState& prog = kv::shell::Program();
  if (prog.OpenFile) {
    prog.OpenFile(path);
    ASSERT_EQ(prog.CurrentPath, path);
    return;
  }
  ASSERT_EQ(kv::files::ReadWaveHeader(path, prog.SoundFile).status, kv::files::HeaderStatus::kOk) << path;
  prog.SourcePath = prog.CurrentPath = path;
  prog.NoFileYet = false;
  kv::eq::ControlState controls;
  kv::eq::ResetBands(prog.Bands, controls, prog.SoundFile.SampleRate);
  main->EnableEditing();
}

}  // namespace kvtest
