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

#include "app/equalizer/ui/tests/qt_test_app.h"
#include "app/shell/FrmLogo.h"
#include "app/shell/FrmPar.h"
#include "app/shell/Messages.h"
#include "app/shell/Program.h"

namespace kvtest {

namespace fs = std::filesystem;

// A private home for the program: its own config, cache and runtime folders.
struct Sandbox {
  fs::path root;
  Sandbox() {
    TestApp();
    char tmpl[] = "/tmp/kv_shell_win_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"config", "cache", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("XDG_CACHE_HOME", (root / "cache").c_str());
    qputenv("XDG_RUNTIME_DIR", (root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    qunsetenv("KELVARA_TEST_ANSWER");
  }
  ~Sandbox() { fs::remove_all(root); }
  std::string Ini() const {
    std::ifstream in(root / "config" / "kelva25.ini");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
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

}  // namespace kvtest
