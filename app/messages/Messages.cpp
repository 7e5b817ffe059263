/*
 * ShowMessage and RunModal share one path: Record logs the modal and traces it to stderr, then, if
 * AutoCloseMs() is not negative, a timer is queued that answers it. Both steps come before exec(),
 * which blocks until the modal closes; the timer fires inside its event loop. The busy pointer is
 * separate and rests on one flag.
 */
#include "app/messages/Messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace kv::shell {

namespace {
bool g_busy = false;

void Record(const QString& title, const QString& text) {
  ModalLog().push_back(title + QStringLiteral(": ") + text);
  TestTrace(QStringLiteral("modal: ") + title + QStringLiteral(": ") + text);
}
}  // namespace

int AutoCloseMs() {
  const char* v = std::getenv("KELVARA_TEST_AUTOCLOSE");
  if (v == nullptr || *v == '\0') return -1;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  // No leading number, a negative one or more than ten minutes turns the hook off; 0 is valid and
  // answers as soon as the event loop runs. The upper limit also keeps the cast to int in range.
  if (end == v || ms < 0 || ms > 600000) return -1;
  return static_cast<int>(ms);
}

QStringList& ModalLog() {
  static QStringList log;
  return log;
}

void TestTrace(const QString& what) {
  if (AutoCloseMs() < 0) return;
  std::fprintf(stderr, "kelva25: %s\n", what.toLocal8Bit().constData());
  std::fflush(stderr);
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setDefaultButton(defaultButton);
  // Escape and the close box then count as Cancel, whichever button is the default.
  if (buttons.testFlag(QMessageBox::Cancel)) box.setEscapeButton(QMessageBox::Cancel);
  Record(title, text);
  if (const int ms = AutoCloseMs(); ms >= 0) {
    QPointer<QMessageBox> guard(&box);
    QMessageBox::StandardButton answer = defaultButton;
    const QByteArray wanted = qgetenv("KELVARA_TEST_ANSWER");
    // Captions are compared without their mnemonic mark and in any case, so "&No" matches "no";
    // without a match the default button stays the answer.
    for (QAbstractButton* b : box.buttons())
      if (!wanted.isEmpty() && b->text().remove(QLatin1Char('&')).compare(QString::fromLatin1(wanted), Qt::CaseInsensitive) == 0)
        answer = box.standardButton(b);
    QTimer::singleShot(ms, &box, [guard, answer] {
      // A person may have answered before the timer fires.
      if (!guard || !guard->isVisible()) return;
      if (QAbstractButton* b = guard->button(answer))
        b->click();
      else
        guard->close();
    });
  }
  const int result = box.exec();
  return static_cast<QMessageBox::StandardButton>(result);
}

void RefuseTypedValue(QWidget* parent, const QString& text) {
  QApplication::beep();
  ShowMessage(parent, QMessageBox::Warning, kAppTitle, text);
}

void NotAvailableYet(QWidget* parent, const QString& what) {
  ShowMessage(parent, QMessageBox::Information, kAppTitle,
              what + QStringLiteral(" is not available yet in this version of Kelvara."));
}

int RunModal(QDialog* dialog, const QString& logText) {
  Record(dialog->windowTitle(), logText);
  if (const int ms = AutoCloseMs(); ms >= 0) {
    QPointer<QDialog> guard(dialog);
    QTimer::singleShot(ms, dialog, [guard] {
      if (guard && guard->isVisible()) guard->accept();
    });
  }
  return dialog->exec();
}

void BusyPointerOn() {
  // Qt stacks override cursors, so a second set would need a second restore; the flag keeps at
  // most one pushed.
  if (g_busy) return;
  g_busy = true;
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void BusyPointerOff() {
  if (!g_busy) return;
  g_busy = false;
  QApplication::restoreOverrideCursor();
}

bool BusyPointerShown() { return g_busy; }

}  // namespace kv::shell
