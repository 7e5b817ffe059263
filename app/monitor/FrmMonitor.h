// The monitor window: the equalizer's combined response curve, drawn by
// graph into a large picture, with frequency labels under it and decibel
// labels beside it. A tool window of the main window (no task-bar button);
// the Monitor menu item shows and closes it.
#pragma once

#include <QAction>
#include <QMenu>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>

#include "app/monitor/MonitorHost.h"
#include "app/monitor/MonitorLabels.h"
#include "app/monitor/SpectrumView.h"
#include "platform/surface/SurfaceWidget.h"

namespace kv::monitor {

// 0x00BBGGRR (the settings' colour, red in the lowest byte) to 0x00RRGGBB.
uint32_t SurfaceColour(int32_t graphColour);

class FrmMonitor : public QWidget {
  Q_OBJECT
 public:
  // `menuItem` is MenuMonitor, checked while the window is shown; `host`
  // (which outlives the window) holds the state it shows and keeps. Runs the
  // load: position, colours, labels' colour.
  FrmMonitor(QWidget* mainWindow, QAction* menuItem, MonitorHost& host);
  ~FrmMonitor() override;

  // Shows the window from the menu: monitor shown, activation, paint.
  void ShowFromMenu();

  void PlaceDecibelLabels();
  void PlaceLinearLabels();
  void PlaceLogLabels();
  // The frequency labels for the current scale.
  void PlaceFrequencyLabels();
  // The curve: the program's RedrawResponse (the band controls').
  void RedrawResponse();
  // Fill and line colour of the picture.
  void SetGraphColour(int32_t graphColour);
  // The equalised sound's loudness and true peak under the labels
  // ("−14.2 LUFS, true peak −0.80 dBTP"); empty while it is not known.
  void ShowLoudness(const QString& figures);
  QLabel* LoudnessLabel() const { return loudness_; }

  kv::SurfaceWidget* Picture() const { return picture_; }
  // The live spectrum over the picture, and the window's pop-up menu that
  // switches it (Spectrum off / after / before the equalizer, the channels,
  // the peak hold).
  SpectrumView* Spectrum() const { return spectrum_; }
  QMenu* PopupMenu() const { return menu_; }
  QLabel* Label(int number) const { return labels_.at(number); }  // SSPanel2(number); null for 12

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void Activate();
  // Labels the frequency axis anew when the rate or the scale changed since.
  void FollowRateAndScale();
  void PlaceFrequencyLeft();
  void PlaceFrequencyCaptions(const std::array<QString, kFrequencyLabels>& captions, bool log);
  void StorePosition();
  void MakeSpectrumMenu();
  void ApplySpectrumSettings();

  QPointer<QAction> menuItem_;
  MonitorHost& host_;
  QLabel* loudness_ = nullptr;
  kv::SurfaceWidget* picture_ = nullptr;
  SpectrumView* spectrum_ = nullptr;
  QMenu* menu_ = nullptr;
  std::array<QLabel*, 20> labels_{};
  KvGdiObject* pen_ = nullptr;    // the curve colour, selected into the picture
  KvGdiObject* brush_ = nullptr;
  int32_t labelledRate_ = 0;
  bool labelledLog_ = true;
};

}  // namespace kv::monitor
