// The help window: our HTML help file in a browser window of its own.
//
// The help file is "kelva25.html". It is looked for in the program folder
// (the current directory at launch), so that a folder of one's own can carry
// its own help, then in the installed data folder (share/kelvara beside the
// program's bin folder), then beside the program, where the build puts it. Topics are anchors named "context<N>"; the Help menu item opens
// topic 10. A missing file is reported in the window itself.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QWidget>

namespace kv::shell {

// The help file to use for a program folder: ProgramFolder/kelva25.html when
// it exists, else the installed one, else the one beside the program (that
// path even when missing).
QString HelpFileFor(const QString& programFolder);

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);

  // Loads `file` (when not loaded yet) and shows topic `context`.
  void ShowTopic(const QString& file, int context);
  QTextBrowser* Browser() const { return browser_; }
  bool FileFound() const { return found_; }

 private:
  QTextBrowser* browser_;
  QString loaded_;
  bool found_ = false;
};

}  // namespace kv::shell
