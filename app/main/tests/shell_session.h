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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main/FrmLogo.h"
#include "app/main/FrmPar.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "platform/testing/Files.h"
#include "platform/testing/QtTestApp.h"

namespace kv::shell::testing {

namespace fs = std::filesystem;

// A private home for the program: its own config, cache and runtime folders.
// cacheBase: where the cache folder goes (another file system, say), else
// inside the home.
struct Sandbox {
  kvtest::TempFolder home;
  std::optional<kvtest::TempFolder> otherCache;
  fs::path root = home.path();
  fs::path cache;
  explicit Sandbox(const char* cacheBase = nullptr) {
    kvtest::TestApp();
    for (const char* d : {"config", "run"}) fs::create_directories(root / d);
    if (cacheBase != nullptr) {
      cache = otherCache.emplace(cacheBase).path();
    } else {
      cache = root / "cache";
      fs::create_directories(cache);
    }
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("XDG_DATA_HOME", (root / "data").c_str());
    qputenv("XDG_CACHE_HOME", cache.c_str());
    qputenv("XDG_RUNTIME_DIR", (root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    qunsetenv("KELVARA_TEST_ANSWER");
  }
  std::string Ini() const { return kvtest::Slurp(root / "config" / "kelva25.ini"); }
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
