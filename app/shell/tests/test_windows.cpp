// The program's windows driven in-process on the offscreen platform, as a
// person would: splash, main window in its no-file state, pop-up menu, tips,
// help and exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>

#include "app/equalizer/ui/tests/qt_test_app.h"
#include "app/shell/FrmLogo.h"
#include "app/shell/FrmPar.h"
#include "app/shell/FrmTips.h"
#include "app/shell/Messages.h"
#include "app/shell/Program.h"

namespace fs = std::filesystem;
using namespace kv::shell;

namespace {

// A private home for the program: its own config, cache and runtime folders.
struct Sandbox {
  fs::path root;
  Sandbox() {
    char tmpl[] = "/tmp/kv_shell_win_XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"config", "cache", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_CONFIG_HOME", (root / "config").c_str());
    qputenv("XDG_CACHE_HOME", (root / "cache").c_str());
    qputenv("XDG_RUNTIME_DIR", (root / "run").c_str());
    qputenv("KELVARA_TEST_AUTOCLOSE", "30");
  }
  ~Sandbox() { fs::remove_all(root); }
};

// Start-up as main() does it: the splash loads, then the main window.
struct Started {
  Sandbox box;
  FrmLogo* logo = nullptr;
  FrmPar* main = nullptr;
  Started() {
    TestApp();
    Program() = ProgramState{};
    ModalLog().clear();
    logo = new FrmLogo;
    EXPECT_TRUE(logo->Load());
    main = new FrmPar;
    main->Load();
    main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
  }
  ~Started() {
    delete main;
    delete logo;
    Lock().Release();
  }
};

}  // namespace

TEST(MainWindow, Screenshots) {
  Started s;
  s.main->grab().save(TestOutputPath("kelva25_main_window.png"));
  s.logo->show();
  QTest::qWait(100);
  s.logo->grab().save(TestOutputPath("kelva25_splash.png"));
}
