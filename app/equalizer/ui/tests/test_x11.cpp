// The knobs through a real window system: an Xvfb server with a window
// manager (openbox), the xcb platform, and xdotool moving the pointer,
// clicking and pressing keys as a person's hands would. Skipped where Xvfb
// is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <string>

#include "app/equalizer/ui/tests/band_fixture.h"
#include "platform/testing/XSession.h"

using namespace eqtest;

namespace {

using kvtest::XSession;

void Xdo(const std::string& args) { XSession::Run("xdotool " + args); }

// The window that has the X server's keyboard focus (what XTEST keys reach).
unsigned long XFocus() { return std::strtoul(XSession::Run("xdotool getwindowfocus").c_str(), nullptr, 10); }

}  // namespace

TEST(KnobsOnX11, AClickTakesTheFocusAndKeysAndTheWheelTurnTheKnob) {
  if (kvtest::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (std::getenv("KV_X11_CHILD") == nullptr) {
    // The test runs in a child of its own: libxkbcommon-x11 reads past a
    // string's end in strndup's sense while Qt connects to the server, which
    // ASan's strict string checks report; the child runs without them.
    const pid_t child = fork();
    if (child == 0) {
      setenv("KV_X11_CHILD", "1", 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", ((asan != nullptr ? std::string(asan) + ":" : std::string()) + "strict_string_checks=0").c_str(), 1);
      execl("/proc/self/exe", "eq_ui_test_x11", "--gtest_filter=KnobsOnX11.*", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }
  static XSession session;  // lives as long as the application that uses it
  ASSERT_TRUE(session.Error().empty()) << session.Error();
  qputenv("QT_QPA_PLATFORM", "xcb");
  kvtest::TestApp();
  {
    // Just after it announced itself, openbox now and then leaves a first
    // window unmapped; a probe window shown again until it maps makes sure it
    // manages windows before ours comes.
    QWidget probe;
    probe.resize(50, 50);
    bool mapped = false;
    for (int i = 0; i < 5 && !mapped; ++i) {
      probe.show();
      mapped = QTest::qWaitForWindowExposed(&probe, 2000);
      if (!mapped) probe.hide();
    }
    ASSERT_TRUE(mapped) << "the window manager maps no window";
  }
  Front f(44100, false);
  ASSERT_TRUE(f.window.isVisible() && QTest::qWaitForWindowExposed(&f.window, 10))
      << "window " << f.window.winId() << " on " << session.Display() << ":\n"
      << XSession::Run("xwininfo -id " + std::to_string(f.window.winId())) << "\n"
      << XSession::Run("xwininfo -root -tree");
  const auto id = static_cast<unsigned long>(f.window.winId());
  // Pointer places relative to the window itself, wherever the window manager put it.
  auto pointAt = [&](QWidget* w) {
    const QPoint at = w->mapTo(&f.window, w->rect().center());
    return "mousemove --window " + std::to_string(id) + " " + std::to_string(at.x()) + " " + std::to_string(at.y());
  };
  // The window manager normally hands a new window the focus; the click below does it otherwise.
  (void)QTest::qWaitFor([&] { return f.window.isActiveWindow(); }, 10000);
  Knob* freq = f.fp.frequencyKnob(1);
  Xdo(pointAt(freq) + " click 1");
  // The click gives the window the server's keyboard focus (XTEST keys go
  // there) and the knob Qt's.
  ASSERT_TRUE(QTest::qWaitFor([&] { return XFocus() == id; }, 10000)) << XFocus() << " " << id;
  ASSERT_TRUE(QTest::qWaitFor([&] { return freq->hasFocus(); }, 10000));
  Xdo("key End");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Text(f.fp.frequencyReadout(1)) == " 11000"; }, 10000));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("11000 Hz"));
  Xdo("key Home Page_Up");  // position 10: 255 Hz
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Text(f.fp.frequencyReadout(1)) == " 255"; }, 10000));
  // Button 4 is the wheel turned away: one notch, one step.
  Xdo("click 4");
  ASSERT_TRUE(QTest::qWaitFor([&] { return freq->Value() == 11; }, 10000));

  // Another knob takes the focus from it with a click of its own.
  Knob* gain = f.fp.gainKnob(1);
  Xdo(pointAt(gain) + " click 1 key Up Up Up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Text(f.fp.gainReadout(1)) == " 3"; }, 10000));
  EXPECT_FALSE(freq->hasFocus());
  EXPECT_EQ(f.m().BandGains[1], 3);
  EXPECT_EQ(freq->Value(), 11);
}
