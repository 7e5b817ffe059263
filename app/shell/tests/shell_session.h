// For the program's window tests: a private home (config, cache and runtime
// folders, modals that answer themselves) and a start-up as main() does it.
#pragma once

#include <stdlib.h>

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

namespace kv::shell::testing {

namespace fs = std::filesystem;

// A private home for the program: its own config, cache and runtime folders.
// cacheBase: where the cache folder goes (another file system, say), else
// inside the home.
struct Sandbox {
  fs::path root;
  fs::path cache;
  explicit Sandbox(const char* cacheBase = nullptr) {
    TestApp();
    char tmpl[] = "/tmp/kv_shell_win_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"config", "run"}) fs::create_directories(root / d);
    if (cacheBase != nullptr) {
      std::string t = std::string(cacheBase) + "/kv_cache_XXXXXX";
      cache = mkdtemp(t.data());
    } else {
      cache = root / "cache";
      fs::create_directories(cache);
    }
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("XDG_CACHE_HOME", cache.c_str());
    qputenv("XDG_RUNTIME_DIR", (root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    qunsetenv("KELVARA_TEST_ANSWER");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(cache, ec);
  }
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
  FrmLogo* logo = nullptr;
  FrmPar* main = nullptr;
  explicit Started(bool waitForTip = true, const char* cacheBase = nullptr) : box(cacheBase) {
    Program() = ProgramState{};
    ModalLog().clear();
    logo = new FrmLogo;
    EXPECT_TRUE(logo->Load());
    main = new FrmPar;
    main->Load();
    main->show();
    main->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
    if (waitForTip) {
      EXPECT_TRUE(QTest::qWaitFor([] { return !Program().FirstActivation && !QApplication::activeModalWidget(); }));
    }
  }
  ~Started() {
    delete main;
    delete logo;
    Lock().Release();
  }
  QAction* Item(const char* name) { return main->MenuItem(QLatin1String(name)); }
  std::vector<std::string> EnabledItems() {
    std::vector<std::string> out;
    for (QAction* a : main->PopupMenu()->actions())
      if (!a->isSeparator() && a->isEnabled()) out.push_back(a->objectName().toStdString());
    return out;
  }
};

}  // namespace kv::shell::testing
