// The program state as the lower parts see it: the band controls' and the
// monitor's host over ProgramState, so that neither reads the program's
// global state itself.
#pragma once

#include "app/equalizer/ui/BandHost.h"
#include "app/main/Program.h"
#include "app/monitor/MonitorHost.h"

namespace kv::shell {

class ProgramHost final : public kv::ui::BandHost, public kv::monitor::MonitorHost {
 public:
  explicit ProgramHost(ProgramState& state) : state_(state) {}

  // BandHost
  kv::eq::BandModel& Bands() override { return state_.Bands; }
  int32_t SampleRate() const override { return state_.SoundFile.SampleRate; }
  QColor SharedBackColor() const override { return state_.SharedBackColor; }
  int32_t GraphColor() const override { return state_.Settings.GraphColor; }
  bool LogMode() const override { return state_.Settings.LogMode; }
  kv::SurfaceWidget* MonitorPicture() override { return state_.MonitorPicture ? state_.MonitorPicture() : nullptr; }
  bool PreviewRunning() const override { return state_.PreviewRunning; }
  void SetPreviewRunning(bool running) override { state_.PreviewRunning = running; }
  void OfferCommands(std::function<void()> resetBands, std::function<void()> redrawResponse) override {
    state_.ResetBands = std::move(resetBands);
    state_.RedrawResponse = std::move(redrawResponse);
  }

  // MonitorHost
  kv::settings::Settings& Settings() override { return state_.Settings; }
  bool MonitorShown() const override { return state_.MonitorShown; }
  void SetMonitorShown(bool shown) override { state_.MonitorShown = shown; }
  void RedrawResponse() override {
    if (state_.RedrawResponse) state_.RedrawResponse();
  }
  void OfferPicture(std::function<kv::SurfaceWidget*()> picture) override { state_.MonitorPicture = std::move(picture); }
  void OfferPreviewFollower(std::function<void()> changed) override { state_.PreviewChanged = std::move(changed); }

 private:
  ProgramState& state_;
};

// The host over Program(), for the life of the process.
ProgramHost& Host();

}  // namespace kv::shell
