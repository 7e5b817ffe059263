// The band controls on a front panel, for the equalizer's window tests: the
// panel, the program state the controls work on, a monitor picture, and the
// notices the controls send on; with a few helpers to read lamps and
// coefficients.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/equalizer/ui/BandControls.h"
#include "app/equalizer/ui/FrontPanel.h"
#include "platform/testing/QtTestApp.h"
#include "app/messages/Messages.h"
#include "app/equalizer/ui/BandHost.h"
#include "app/files/WaveFile.h"
#include "app/settings/Settings.h"
#include "eqcalc/eqcalc25.h"
#include "fittings/fittings.h"

namespace eqtest {

using namespace kv::ui;
using kv::shell::ModalLog;

struct AppFirst {
  AppFirst() {
    kvtest::TestApp();
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    qunsetenv("KELVARA_TEST_ANSWER");
  }
};

// The state a program keeps for the band controls, with the names the
// program's own state gives it.
struct State {
  kv::files::SoundFileInfo SoundFile;
  kv::settings::Settings Settings;
  kv::eq::BandModel Bands;
  QColor SharedBackColor;
  bool PreviewRunning = false;
  std::function<kv::SurfaceWidget*()> MonitorPicture;
  std::function<void()> ResetBands;
  std::function<void()> RedrawResponse;
};

// The band controls' host over a State.
class StateHost final : public BandHost {
 public:
  explicit StateHost(State& s) : s_(s) {}
  kv::eq::BandModel& Bands() override { return s_.Bands; }
  int32_t SampleRate() const override { return s_.SoundFile.SampleRate; }
  QColor SharedBackColor() const override { return s_.SharedBackColor; }
  int32_t GraphColor() const override { return s_.Settings.GraphColor; }
  bool LogMode() const override { return s_.Settings.LogMode; }
  kv::SurfaceWidget* MonitorPicture() override { return s_.MonitorPicture ? s_.MonitorPicture() : nullptr; }
  bool PreviewRunning() const override { return s_.PreviewRunning; }
  void SetPreviewRunning(bool running) override { s_.PreviewRunning = running; }
  void OfferCommands(std::function<void()> resetBands, std::function<void()> redrawResponse) override {
    s_.ResetBands = std::move(resetBands);
    s_.RedrawResponse = std::move(redrawResponse);
  }

 private:
  State& s_;
};

// The front panel with its controls, the program state they work on, a
// monitor picture and the notices the controls send on.
struct Front : AppFirst {
  // The state and its host outlive the window, whose child the band controls
  // are: the controls take their commands back from the host as they go.
  State prog;
  StateHost host{prog};
  QWidget window;
  FrontPanel fp;
  kv::SurfaceWidget monitor;
  bool monitorShown = true;
  int redraws = 0;
  BandControls* controls = nullptr;
  std::vector<int> sent;

  // withMonitor: the monitor picture is a window of its own, shown.
  explicit Front(int32_t rate = 44100, bool withMonitor = true) : monitorShown(withMonitor) {
    MakeMetersAndDigits();
    BuildFrontPanel(&window, fp);
    prog.SoundFile.SampleRate = rate;
    controls = new BandControls(fp, host, &window);
    monitor.resize(315, 198);
    if (withMonitor) monitor.show();
    prog.MonitorPicture = [this]() -> kv::SurfaceWidget* {
      if (!monitorShown) return nullptr;
      ++redraws;
      return &monitor;
    };
    QObject::connect(controls, &BandControls::filterSent, [this](int code) { sent.push_back(code); });
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));  // a window manager under load may take its time
    window.activateWindow();
    if (withMonitor) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    }
    prog.ResetBands();
    prog.PreviewRunning = true;  // ChangeFilter outside a playback only changes the engine's live set
    redraws = 0;
    ModalLog().clear();
  }
  kv::eq::BandModel& m() { return prog.Bands; }
  std::string Text(QLabel* l) { return l->text().toStdString(); }
  // The notices since the last look.
  std::vector<int> Sent() {
    std::vector<int> out;
    out.swap(sent);
    return out;
  }
  int Redraws() { return std::exchange(redraws, 0); }
  void Key(QWidget* w, Qt::Key key, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::keyClick(w, key);
  }
  void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }
};

inline bool LampLit(kv::SurfaceWidget* lamp, const char* colour) {
  QTest::qWait(5);
  KvSurface* ref = kv_surface_create(kv_surface_width(lamp->surface()), kv_surface_height(lamp->surface()));
  Led(ref, 0, 0, 7, 2, 1, colour);
  const bool lit = kv_surface_pixel(lamp->surface(), 3, 3) == kv_surface_pixel(ref, 3, 3);
  kv_surface_destroy(ref);
  return lit;
}

struct Coefs {
  double c[5] = {};
  bool operator==(const Coefs&) const = default;
};
inline Coefs ParametricDesign(int type, int f, int rate, int gain, int width) {
  Coefs k;
  CalcoloCoefMd(static_cast<int16_t>(type), static_cast<int16_t>(f), rate, static_cast<int16_t>(gain),
                static_cast<int16_t>(width), &k.c[0], &k.c[1], &k.c[2], &k.c[3], &k.c[4]);
  return k;
}
inline Coefs BandCoefs(const kv::eq::BandModel& m, int band) {
  const auto& k = m.Coefficients;
  return Coefs{{k.b0[band], k.b1[band], k.b2[band], k.a1[band], k.a2[band]}};
}

}  // namespace eqtest
