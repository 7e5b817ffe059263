// The knobs through a real window system: an Xvfb server with a window
// manager (openbox), the xcb platform, and xdotool moving the pointer,
// clicking and pressing keys as a person's hands would. Skipped where Xvfb,
// openbox, xdotool or xprop (x11-utils) is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <string>

#include "app/equalizer/ui/tests/band_fixture.h"

using namespace eqtest;

namespace {

bool OnPath(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

pid_t Spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Xvfb on a free display (it names the display itself), and openbox on it.
struct XServer {
  pid_t server = -1;
  pid_t wm = -1;
  std::string name;
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    server = fork();
    if (server == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes the number, then a line end (a write of its own):
    // read up to the line end, or the server fails on a closed pipe.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return;
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    wm = Spawn({"openbox"});
    // Windows are made only once the window manager runs: it announces itself
    // on the root window.
    for (int i = 0; i < 500 && !Managed(); ++i) usleep(10000);
  }
  static bool Managed() {
    return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
  }
  ~XServer() {
    for (pid_t p : {wm, server})
      if (p > 0) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
      }
  }
};

void Xdo(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// The window that has the X server's keyboard focus (what XTEST keys reach).
unsigned long XFocus() {
  FILE* p = popen("xdotool getwindowfocus 2>/dev/null", "r");
  if (p == nullptr) return 0;
  unsigned long id = 0;
  if (fscanf(p, "%lu", &id) != 1) id = 0;
  pclose(p);
  return id;
}

}  // namespace

TEST(KnobsOnX11, AClickTakesTheFocusAndKeysAndTheWheelTurnTheKnob) {
  if (!OnPath("Xvfb") || !OnPath("openbox") || !OnPath("xdotool") || !OnPath("xprop"))
    GTEST_SKIP() << "no Xvfb, openbox, xdotool or xprop";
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
  static XServer display;  // lives as long as the application that uses it
  ASSERT_FALSE(display.name.empty());
  ASSERT_TRUE(XServer::Managed());
  qputenv("QT_QPA_PLATFORM", "xcb");
  Front f(44100, false);
  Knob* freq = f.fp.frequencyKnob(1);
  const QPoint at = freq->mapToGlobal(freq->rect().center());
  Xdo("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
  // The click gives the window the server's keyboard focus (XTEST keys go
  // there) and the knob Qt's.
  const auto id = static_cast<unsigned long>(f.window.winId());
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
  const QPoint g = gain->mapToGlobal(gain->rect().center());
  Xdo("mousemove " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " click 1 key Up Up Up");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Text(f.fp.gainReadout(1)) == " 3"; }, 10000));
  EXPECT_FALSE(freq->hasFocus());
  EXPECT_EQ(f.m().BandGains[1], 3);
  EXPECT_EQ(freq->Value(), 11);
}
