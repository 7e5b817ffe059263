// The start-up window: the colour-depth and single-instance checks, the
// program folder and help file, and the animated splash picture. It closes
// after 7000 ms, on a click on the picture or the bottom panel, or on a key,
// and then the main window loads.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

namespace kv::shell {

// The four twinkling circles: grey levels and their directions.
struct SplashLevels {
  static constexpr int16_t kBase = 90;
  std::array<int16_t, 4> level{90, 140, 180, 230};
  std::array<bool, 4> rising{true, true, true, true};
  // One animation tick (after the circles were filled with the old levels).
  void Step();
};

// Our splash picture, 320 x 200 logical pixels, drawn at the given scale.
QImage DrawSplashPicture(double devicePixelRatio);

class FrmLogo : public QWidget {
  Q_OBJECT
 public:
  explicit FrmLogo(QWidget* parent = nullptr);

  // The load checks and settings; false when the program must end (the
  // message has been shown, unless the hand-over below dealt with it).
  bool Load();

  // Runs when another instance holds the lock, in place of the "already
  // active" message when it returns true (a file handed to that instance).
  void SetHandOver(std::function<bool()> handOver) { handOver_ = std::move(handOver); }

  const SplashLevels& Levels() const { return levels_; }

 signals:
  // The splash has closed; the main window loads now.
  void closed();

 public slots:
  void CloseSplash();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void Tick();

  SplashLevels levels_;
  std::array<int16_t, 4> shown_{90, 140, 180, 230};
  QTimer animation_;
  QTimer closing_;
  QImage picture_;
  bool closed_ = false;
  std::function<bool()> handOver_;
};

}  // namespace kv::shell
