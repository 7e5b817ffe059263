// What a person meets under a real window manager: captions as the window
// manager shows them and real key presses, on a private Xvfb display with
// openbox. The program runs as itself (kelva25 on the xcb platform); one
// test drives the main window in-process on the same display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QRect>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/main/Application.h"
#include "app/main/FrmPar.h"
#include "app/messages/Messages.h"
#include "app/main/Program.h"
#include "app/main/tests/program_runner.h"
#include "platform/testing/XSession.h"
#include "app/monitor/SpectrumPicture.h"
#include "platform/audio/waveout.h"
#include "platform/testing/QtTestApp.h"

using kvtest::Home;
using kvtest::Kelvara;
using kvtest::WaitUntil;
using kvtest::XSession;

namespace {

// One display for the whole test program. This process's own Qt stays
// offscreen; what runs on the display runs as a child process.
XSession* Session() {
  static std::unique_ptr<XSession> session = [] {
    auto s = std::make_unique<XSession>();
    kvtest::TestApp();
    return s;
  }();
  return session.get();
}

// The children's sanitizer options: libxkbcommon-x11 hands strndup strings
// that are not zero-terminated, which ASan's strict string checks take for
// overflows; every other option of the run stays.
QString ChildAsanOptions() {
  return qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":strict_string_checks=0");
}

#define REQUIRE_X()                                                              \
  do {                                                                           \
    if (Session()->Absent()) GTEST_SKIP() << "Xvfb is not installed";            \
    ASSERT_TRUE(Session()->Error().empty()) << Session()->Error();               \
  } while (0)

kvtest::RunOptions OnX(QStringList args = {}) {
  kvtest::RunOptions o;
  o.platform = QStringLiteral("xcb");
  o.autoCloseMs = QStringLiteral("30000");  // neither the splash's timer nor a modal answers by itself here
  o.args = std::move(args);
  o.env.emplace_back(QStringLiteral("ASAN_OPTIONS"), ChildAsanOptions());
  return o;
}

// The splash window of `k` once it is shown.
std::string SplashOf(const Kelvara& k) {
  std::string splash;
  WaitUntil([&] {
    for (const std::string& w : XSession::WindowsOf(k.Pid()))
      if (XSession::HasType(w, "_NET_WM_WINDOW_TYPE_SPLASH")) splash = w;
    return !splash.empty();
  });
  return splash;
}

void Key(const std::string& key) { XSession::Run("xdotool key " + key); }

}  // namespace

TEST(X11Splash, EnterAndTheSpaceBarCloseItUnderAWindowManager) {
  REQUIRE_X();
  for (const char* key : {"Return", "space"}) {
    SCOPED_TRACE(key);
    Home home;
    Kelvara k(home, OnX());
    const std::string splash = SplashOf(k);
    ASSERT_FALSE(splash.empty()) << k.err.toStdString();
    // The window manager gives it the focus, so that the keys reach it.
    ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == splash; }, 5000))
        << "active: " << XSession::ActiveWindow();
    Key(key);
    ASSERT_TRUE(k.WaitFor(QStringLiteral("activated"), 10000)) << k.err.toStdString();
    EXPECT_TRUE(WaitUntil([&] {
      const auto shown = XSession::WindowsOf(k.Pid());
      return std::find(shown.begin(), shown.end(), splash) == shown.end();
    }));
    EXPECT_EQ(k.EndByRequest(), 0);
  }
}

TEST(X11Captions, AreExactlyOurTextsAndKeysReachEveryWindow) {
  REQUIRE_X();
  Home home;
  Kelvara k(home, OnX());
  const std::string splash = SplashOf(k);
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == splash; }, 5000));
  Key("Return");
  ASSERT_TRUE(k.WaitFor(QStringLiteral("modal: Tips"), 10000)) << k.err.toStdString();

  // Tip 1 over the main window, each captioned with its own text only.
  std::string tip;
  ASSERT_TRUE(WaitUntil([&] { return !(tip = XSession::WindowNamed(k.Pid(), "Tips")).empty(); }))
      << XSession::Describe(k.Pid());
  const std::string main = XSession::WindowNamed(k.Pid(), "Kelvara");
  ASSERT_FALSE(main.empty()) << XSession::Describe(k.Pid());
  for (const std::string& w : XSession::WindowsOf(k.Pid())) {
    const std::string name = XSession::Name(w);
    EXPECT_TRUE(name == "Tips" || name == "Kelvara") << name;
  }
  // The task bar's icon, in the sizes of the icon theme (Qt hands X up to 128 pixels).
  const std::string icon = XSession::Run("xprop -id " + main + " _NET_WM_ICON");
  for (const char* size : {"Icon (16 x 16)", "Icon (48 x 48)", "Icon (128 x 128)"})
    EXPECT_NE(icon.find(size), std::string::npos) << size << "\n" << icon.substr(0, 200);
  // Enter presses the tip's default button, OK.
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == tip; }, 5000));
  Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return XSession::WindowNamed(k.Pid(), "Tips").empty(); }));

  // The help window through the right-click menu and its access key.
  const size_t windows = XSession::WindowsOf(k.Pid()).size();
  XSession::Run("xdotool mousemove --window " + main + " 492 100 click 3");
  ASSERT_TRUE(WaitUntil([&] { return XSession::WindowsOf(k.Pid()).size() > windows; }))  // the menu is up
      << XSession::Describe(k.Pid());
  Key("h");
  EXPECT_TRUE(WaitUntil([&] { return !XSession::WindowNamed(k.Pid(), "Kelvara Help").empty(); }))
      << XSession::Describe(k.Pid());

  // A second start's refusal: the box is captioned "Kelvara" and takes Enter.
  {
    Kelvara second(home, OnX());
    ASSERT_TRUE(second.WaitFor(QStringLiteral("modal: Kelvara: Kelvara is already active !"))) << second.err.toStdString();
    std::string box;
    ASSERT_TRUE(WaitUntil([&] {
      const auto shown = XSession::WindowsOf(second.Pid());
      if (shown.size() == 1) box = shown[0];
      return !box.empty() && XSession::ActiveWindow() == box;
    }));
    EXPECT_EQ(XSession::Name(box), "Kelvara");
    Key("Return");
    ASSERT_TRUE(second.Finish(10000));
    EXPECT_EQ(second.p.exitCode(), 1);
  }

  // Alt+F4, the window manager's close, ends the program as its close box does.
  XSession::Run("xdotool windowactivate --sync " + main);
  Key("alt+F4");
  ASSERT_TRUE(k.Finish(10000)) << k.err.toStdString();
  EXPECT_TRUE(k.err.contains(QStringLiteral("unloaded")));
  EXPECT_EQ(k.p.exitCode(), 0);
}

// Runs a child test program that drives a window in-process on the display;
// it must pass `passed` ("1 test", "2 tests").
void ExpectChildPasses(const char* program, const char* autoCloseMs, int timeoutMs, const char* passed) {
  Home home;
  kvtest::RunOptions o = OnX();
  o.program = QStringLiteral(KV_BINARY_DIR "/bin/") + QLatin1String(program);
  o.autoCloseMs = QLatin1String(autoCloseMs);
  Kelvara child(home, o);
  ASSERT_TRUE(child.Finish(timeoutMs)) << child.err.toStdString();
  const QString out = QString::fromLocal8Bit(child.p.readAllStandardOutput());
  EXPECT_EQ(child.p.exitCode(), 0) << out.toStdString() << child.err.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] ") + QLatin1String(passed))) << out.toStdString();
}

// The save question at exit, on the window manager's screen: its caption is
// its title alone, and Escape answers Cancel. The main window is driven
// in-process by a child program on the display (x11_save_question.cpp).
TEST(X11Captions, TheSaveQuestion) {
  REQUIRE_X();
  ExpectChildPasses("shell_x11_save_question", "20000", 30000, "1 test");
}

// The transport's keys on the window manager's screen: Space starts and stops
// the preview while a toggle has the focus, and the latency box keeps only
// digits and the slash as xdotool types them; Ctrl+Z reaches Undo only while
// it is enabled, and the menu key opens the menu. Driven in-process by a child
// program on the display (x11_transport.cpp).
TEST(X11Keys, SpaceAndTheLatencyBox) {
  REQUIRE_X();
  ExpectChildPasses("shell_x11_transport", "20", 60000, "5 tests");
}

// Ctrl+O while a processed result is not saved: the exit's question comes to
// the front under the window manager and Escape answers Cancel (no Open
// dialog follows); and the progress window's Cancel, clicked as a person
// clicks it while the main window waits, stops the run and leaves everything
// as it was. Driven in-process by a child program on the display (x11_files.cpp).
TEST(X11Files, TheOpenQuestionAndTheProgressWindowsCancel) {
  REQUIRE_X();
  ExpectChildPasses("shell_x11_files", "20", 60000, "2 tests");
}

// The real program as a person uses it: a sound file named at start opens as
// Open does, the window manager shows the caption with the file's name (any
// characters), the Info window comes and goes through the menu's access key,
// Process says why it cannot run while every band is off, and after a knob
// turn it processes; Undo, Redo and Save follow in the caption and on disk.
TEST(X11Files, OpenProcessUndoRedoAndSaveInTheRealProgram) {
  REQUIRE_X();
  Home home;
  const std::string name = "Été – take 1.wav";
  {
    std::string wav("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\x10\0\0", 44);
    wav.append(4096, '\0');
    std::ofstream(home.root / name, std::ios::binary) << wav;
  }
  Kelvara k(home, OnX({QString::fromStdString(name)}));
  const std::string splash = SplashOf(k);
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == splash; }, 5000));
  Key("Return");
  std::string tip;
  ASSERT_TRUE(WaitUntil([&] { return !(tip = XSession::WindowNamed(k.Pid(), "Tips")).empty(); }))
      << XSession::Describe(k.Pid());
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == tip; }, 5000));
  Key("Return");
  std::string main;
  ASSERT_TRUE(WaitUntil([&] { return !(main = XSession::WindowNamed(k.Pid(), "Kelvara - " + name)).empty(); }))
      << XSession::Describe(k.Pid()) << k.err.toStdString();

  auto menuKey = [&](const char* key) {
    XSession::Run("xdotool windowactivate --sync " + main);
    // The menu is a window that was not there before (a knob's tooltip may go meanwhile).
    const std::vector<std::string> before = XSession::WindowsOf(k.Pid());
    XSession::Run("xdotool mousemove --window " + main + " 492 100 click 3");
    ASSERT_TRUE(WaitUntil([&] {
      for (const std::string& w : XSession::WindowsOf(k.Pid()))
        if (std::find(before.begin(), before.end(), w) == before.end()) return true;
      return false;
    })) << XSession::Describe(k.Pid()) << k.err.toStdString();
    Key(key);
  };
  menuKey("i");
  ASSERT_TRUE(WaitUntil([&] { return !XSession::WindowNamed(k.Pid(), "Info").empty(); })) << XSession::Describe(k.Pid());
  menuKey("i");
  ASSERT_TRUE(WaitUntil([&] { return XSession::WindowNamed(k.Pid(), "Info").empty(); })) << XSession::Describe(k.Pid());

  menuKey("c");
  ASSERT_TRUE(k.WaitFor(QStringLiteral("modal: Kelvara: All gains are zero !"), 10000)) << k.err.toStdString();
  std::string box;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string w = XSession::ActiveWindow();
    if (XSession::Name(w) == "Kelvara") box = w;
    return !box.empty();
  }, 5000)) << XSession::Describe(k.Pid());
  Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return XSession::WindowNamed(k.Pid(), "Kelvara").empty(); }));

  // Band 0's gain knob (Knob3) clicked and turned to its top with End.
  XSession::Run("xdotool windowactivate --sync " + main);
  XSession::Run("xdotool mousemove --window " + main + " 96 116 click 1");
  Key("End");
  // Process with the dialog's OK, then tip 2's OK: the caption says modified.
  menuKey("c");
  std::string prefs;
  ASSERT_TRUE(WaitUntil([&] { return !(prefs = XSession::WindowNamed(k.Pid(), "Process preferences")).empty(); }))
      << XSession::Describe(k.Pid()) << k.err.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == prefs; }, 5000));
  Key("Return");
  std::string tip2;
  ASSERT_TRUE(WaitUntil([&] { return !(tip2 = XSession::WindowNamed(k.Pid(), "Tips")).empty(); }))
      << XSession::Describe(k.Pid()) << k.err.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == tip2; }, 5000));
  Key("Return");
  const std::string modified = "Kelvara - " + name + " [modified]";
  EXPECT_TRUE(WaitUntil([&] { return XSession::Name(main) == modified; })) << XSession::Name(main);
  // Undo, Redo, Save through their access keys.
  menuKey("u");
  EXPECT_TRUE(WaitUntil([&] { return XSession::Name(main) == "Kelvara - " + name; })) << XSession::Name(main);
  menuKey("r");
  EXPECT_TRUE(WaitUntil([&] { return XSession::Name(main) == modified; })) << XSession::Name(main);
  const auto before = std::filesystem::file_size(home.root / name);
  menuKey("s");
  EXPECT_TRUE(WaitUntil([&] { return XSession::Name(main) == "Kelvara - " + name; })) << XSession::Name(main);
  EXPECT_EQ(std::filesystem::file_size(home.root / name), before + 82);  // our header and INFO chunk

  // Saved: the close asks nothing.
  XSession::Run("xdotool windowactivate --sync " + main);
  Key("alt+F4");
  ASSERT_TRUE(k.Finish(10000)) << k.err.toStdString();
  EXPECT_FALSE(k.err.contains(QStringLiteral("Current file not saved")));
  EXPECT_EQ(k.p.exitCode(), 0);
}

// The monitor's live spectrum on the display: a file opened from the command
// line, the monitor opened from the menu, Space plays, and two looks at the
// monitor's window a little apart show the spectrum's colours, and moving.
TEST(X11Spectrum, OpenTheMonitorPlayAndTheSpectrumMoves) {
  REQUIRE_X();
  if (XSession::Run("ffmpeg -hide_banner -devices").find("x11grab") == std::string::npos)
    GTEST_SKIP() << "ffmpeg cannot grab the X screen";
  Home home;
  std::ofstream(home.IniPath()) << "[Wave Out]\nDevice=" << kv::audio::kVirtualDeviceName
                                << "\n\n[Show tips]\nShow Tip1=False\nShow Tip2=False\n";
  const std::string name = "pink.wav";
  ASSERT_EQ(std::system(("sox -q -n -r 44100 -c 2 -b 16 '" + (home.root / name).string() +
                         "' synth 20 pinknoise vol 0.5").c_str()),
            0);
  Kelvara k(home, OnX({QString::fromStdString(name)}));
  const std::string splash = SplashOf(k);
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == splash; }, 5000));
  Key("Return");
  std::string main;
  ASSERT_TRUE(WaitUntil([&] { return !(main = XSession::WindowNamed(k.Pid(), "Kelvara - " + name)).empty(); }))
      << XSession::Describe(k.Pid()) << k.err.toStdString();
  // Band 0's gain knob turned to its top, so the curve rises over the spectrum.
  XSession::Run("xdotool windowactivate --sync " + main);
  XSession::Run("xdotool mousemove --window " + main + " 96 116 click 1");
  Key("End");
  const std::vector<std::string> before = XSession::WindowsOf(k.Pid());
  XSession::Run("xdotool mousemove --window " + main + " 492 100 click 3");
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& w : XSession::WindowsOf(k.Pid()))
      if (std::find(before.begin(), before.end(), w) == before.end()) return true;
    return false;
  })) << XSession::Describe(k.Pid());
  Key("m");
  std::string monitor;
  ASSERT_TRUE(WaitUntil([&] { return !(monitor = XSession::WindowNamed(k.Pid(), "Monitor")).empty(); }))
      << XSession::Describe(k.Pid());
  XSession::Run("xdotool windowactivate --sync " + main);
  Key("space");

  // The monitor's window as the screen shows it.
  const std::string geometry = XSession::Run("xdotool getwindowgeometry --shell " + monitor);
  auto field = [&](const std::string& key) {
    const size_t at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() + 1);
  };
  // With a margin above for the title bar, which the geometry leaves out.
  const int x = field("X"), y = std::max(0, field("Y") - 40), w = field("WIDTH"), h = field("HEIGHT") + 40;
  ASSERT_GT(w, 100) << geometry;
  auto look = [&](const std::string& file) {
    const std::string path = (home.root / file).string();
    XSession::Run("ffmpeg -v error -y -f x11grab -video_size " + std::to_string(w) + "x" + std::to_string(h) +
                  " -i " + Session()->Display() + "+" + std::to_string(x) + "," + std::to_string(y) +
                  " -frames:v 1 '" + path + "'");
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
  };
  const QRgb edge = 0xFF000000u | kv::monitor::SpectrumColoursFor(0xFF0000).line;
  auto edgePixels = [&](const QImage& img) {
    int n = 0;
    for (int j = 0; j < img.height(); ++j)
      for (int i = 0; i < img.width(); ++i) n += img.pixel(i, j) == edge;
    return n;
  };
  QImage first;
  ASSERT_TRUE(WaitUntil([&] { return edgePixels(first = look("first.png")) > 100; }, 10000))
      << "no spectrum on the screen; " << k.err.toStdString();
  first.save(kvtest::TestOutputPath("x11_monitor_spectrum.png"));
  QImage second;
  EXPECT_TRUE(WaitUntil([&] { return (second = look("second.png")) != first && edgePixels(second) > 100; }, 5000))
      << "the spectrum stood still";

  Key("space");  // stops
  XSession::Run("xdotool windowactivate --sync " + main);
  Key("alt+F4");
  ASSERT_TRUE(k.Finish(10000)) << k.err.toStdString();
  EXPECT_EQ(k.p.exitCode(), 0);
}

namespace {

// A window's outer rectangle on the screen, frame included, as the X server
// and the window manager give it.
QRect FrameOf(const std::string& window) {
  const std::string info = XSession::Run("xwininfo -id " + window);
  auto field = [&](const std::string& name) {
    const size_t at = info.find(name);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
  };
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = XSession::Run("xprop -id " + window + " _NET_FRAME_EXTENTS");
  if (const size_t eq = extents.find('='); eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
  return QRect(field("Absolute upper-left X:") - left, field("Absolute upper-left Y:") - top,
               field("Width:") + left + right, field("Height:") + top + bottom);
}

// Past the splash and tip 1 of a program started on the display: its main
// window, captioned `caption`.
std::string MainWindowOf(Kelvara& k, const std::string& caption) {
  const std::string splash = SplashOf(k);
  if (!WaitUntil([&] { return !splash.empty() && XSession::ActiveWindow() == splash; }, 5000)) return {};
  Key("Return");
  std::string tip;
  if (!WaitUntil([&] { return !(tip = XSession::WindowNamed(k.Pid(), "Tips")).empty(); })) return {};
  if (!WaitUntil([&] { return XSession::ActiveWindow() == tip; }, 5000)) return {};
  Key("Return");
  std::string main;
  WaitUntil([&] { return !(main = XSession::WindowNamed(k.Pid(), caption)).empty(); });
  return main;
}

// Opens the pop-up menu over the main window and presses an item's access key.
void MenuKey(const Kelvara& k, const std::string& main, const char* key) {
  XSession::Run("xdotool windowactivate --sync " + main);
  const std::vector<std::string> before = XSession::WindowsOf(k.Pid());
  XSession::Run("xdotool mousemove --window " + main + " 492 100 click 3");
  WaitUntil([&] {
    for (const std::string& w : XSession::WindowsOf(k.Pid()))
      if (std::find(before.begin(), before.end(), w) == before.end()) return true;
    return false;
  });
  Key(key);
}

std::string QuietWav(const std::filesystem::path& dir) {
  std::string wav("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\x10\0\0", 44);
  wav.append(4096, '\0');
  std::ofstream(dir / "quiet.wav", std::ios::binary) << wav;
  return "quiet.wav";
}

}  // namespace

// Stored places that are off the screen (negative, or beyond it as after a
// second screen went), and a place from which the window at 200 % would run
// off: the main window and the monitor come up wholly on the screen, at their
// full size.
TEST(X11Screen, EveryWindowComesUpWhollyOnTheScreen) {
  REQUIRE_X();
  struct Case {
    const char* what;
    int left, top;  // twips, both windows
    int percent;
  };
  const Case cases[] = {{"negative", -3000, -3000, 100}, {"beyond", 30000, 30000, 100}, {"grown at 200 %", 12000, 11000, 200}};
  const QRect screen(0, 0, 1280, 1024);  // the session's screen; openbox reserves no part of it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    {
      std::ofstream ini(home.IniPath());
      ini << "[Equalizer window position]\nTop=" << c.top << "\nLeft=" << c.left << "\n[Monitor window position]\nTop="
          << c.top << "\nLeft=" << c.left << "\n[Window size]\nPercent=" << c.percent << "\n";
    }
    Kelvara k(home, OnX({QString::fromStdString(QuietWav(home.root))}));
    const std::string main = MainWindowOf(k, "Kelvara - quiet.wav");
    ASSERT_FALSE(main.empty()) << XSession::Describe(k.Pid()) << k.err.toStdString();
    const QSize mainSize(493 * c.percent / 100, 242 * c.percent / 100);
    EXPECT_TRUE(WaitUntil([&] { return screen.contains(FrameOf(main)); }, 5000))
        << FrameOf(main).x() << "," << FrameOf(main).y() << " " << FrameOf(main).width() << "x" << FrameOf(main).height();
    EXPECT_EQ(XSession::Run("xdotool getwindowgeometry " + main).find(std::to_string(mainSize.width()) + "x" +
                                                                      std::to_string(mainSize.height())) != std::string::npos,
              true)
        << XSession::Run("xdotool getwindowgeometry " + main);
    MenuKey(k, main, "m");
    std::string monitor;
    ASSERT_TRUE(WaitUntil([&] { return !(monitor = XSession::WindowNamed(k.Pid(), "Monitor")).empty(); }))
        << XSession::Describe(k.Pid());
    EXPECT_TRUE(WaitUntil([&] { return screen.contains(FrameOf(monitor)); }, 5000))
        << FrameOf(monitor).x() << "," << FrameOf(monitor).y() << " " << FrameOf(monitor).width() << "x"
        << FrameOf(monitor).height();
    EXPECT_EQ(k.EndByRequest(), 0);
  }
}

// A second start without a file, while another program's window covers the
// running one: the notice still comes, and the running window is on top of
// the other program's window.
TEST(X11Screen, ASecondStartBringsTheRunningWindowForward) {
  REQUIRE_X();
  if (kvtest::FindProgram("xmessage").empty()) GTEST_SKIP() << "xmessage is not installed";
  Home home;
  Kelvara k(home, OnX());
  const std::string main = MainWindowOf(k, "Kelvara");
  ASSERT_FALSE(main.empty()) << XSession::Describe(k.Pid()) << k.err.toStdString();
  // Another program's window, given the focus and the top of the stack.
  QProcess cover;
  cover.start(QString::fromStdString(kvtest::FindProgram("xmessage")),
              {QStringLiteral("-title"), QStringLiteral("cover"), QStringLiteral("-geometry"),
               QStringLiteral("600x400+0+0"), QStringLiteral("covering the equalizer")});
  std::string other;
  ASSERT_TRUE(WaitUntil([&] { return !(other = XSession::Run("xdotool search --onlyvisible --name '^cover$'")).empty(); }));
  XSession::Run("xdotool windowactivate --sync " + other);
  // The stacking order, bottom to top, as decimal window ids.
  auto above = [](const std::string& upper, const std::string& lower) {
    std::stringstream list(XSession::Run("xprop -root _NET_CLIENT_LIST_STACKING"));
    std::string word;
    long position = 0, up = -1, low = -1;
    while (list >> word) {
      if (word.rfind("0x", 0) != 0) continue;
      const std::string id = std::to_string(std::stoul(word, nullptr, 16));
      if (id == upper) up = position;
      if (id == lower) low = position;
      ++position;
    }
    return up >= 0 && low >= 0 && up > low;
  };
  ASSERT_TRUE(WaitUntil([&] { return above(other, main); }, 5000));

  Kelvara second(home, OnX());
  ASSERT_TRUE(second.WaitFor(QStringLiteral("modal: Kelvara: Kelvara is already active !"))) << second.err.toStdString();
  EXPECT_TRUE(k.WaitFor(QStringLiteral("came forward"), 5000)) << k.err.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return above(main, other); }, 5000))
      << XSession::Run("xprop -root _NET_CLIENT_LIST_STACKING") << " main " << main << " other " << other;
  // The running window came forward and may hold the focus: the Return
  // goes to the second start's notice itself.
  std::string notice;
  ASSERT_TRUE(WaitUntil([&] { return !(notice = XSession::WindowNamed(second.Pid(), "Kelvara")).empty(); }));
  XSession::Run("xdotool windowactivate --sync " + notice);
  ASSERT_TRUE(WaitUntil([&] { return XSession::ActiveWindow() == notice; }, 5000));
  Key("Return");
  ASSERT_TRUE(second.Finish(10000));
  EXPECT_EQ(second.p.exitCode(), 1);
  cover.kill();
  cover.waitForFinished(5000);
  EXPECT_EQ(k.EndByRequest(), 0);
}
