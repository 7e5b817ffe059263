// The file information window (frmInfo): name, rate, bits, channel mode,
// length and frame count of the current sound file, with the date and time
// of the last fill. Modeless; the Info menu item opens and closes it, and its
// check mark follows the window.
#pragma once

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>

#include "app/files/WaveFile.h"

namespace kv::shell {

class FrmInfo : public QWidget {
  Q_OBJECT
 public:
  // menuItem: the Info item whose check mark the window sets and clears.
  FrmInfo(QAction* menuItem, QWidget* parent = nullptr);

  // UpdateFileFacts: the value panels from the facts and the opened file's
  // path, stamped with `now`.
  void Fill(const kv::files::SoundFileInfo& info, const QString& sourcePath, const QDateTime& now);

  // The value panel under caption label i (0 .. 7): SSPanel3 .. SSPanel10.
  QLabel* Value(int i) const { return values_.at(static_cast<size_t>(i)); }

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QPointer<QAction> item_;
  std::array<QLabel*, 8> values_{};
};

}  // namespace kv::shell
