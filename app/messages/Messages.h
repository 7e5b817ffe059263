// Modal message boxes, the beep, the busy pointer, and the hook that lets
// tests run the program without a person at the keyboard.
//
// Test hook: when the environment variable KELVARA_TEST_AUTOCLOSE holds a
// number of milliseconds, every modal dialog and message box of the program
// answers itself after that time with its default button, and the splash
// window closes after that time too. KELVARA_TEST_ANSWER may name another
// button of a message box to answer with ("No", "Cancel"). Each modal shown is recorded (ModalLog)
// and, in that mode, reported on stderr as "kelva25: modal: <title>: <text>",
// so that a test driving the program as a subprocess sees what a person
// would have seen.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace kv::shell {

// The caption of every ordinary message box.
inline const QString kAppTitle = QStringLiteral("Kelvara");

// Milliseconds after which modals answer themselves; -1 when the hook is off.
int AutoCloseMs();

// "title: text" of every modal shown so far in this process, oldest first.
QStringList& ModalLog();

// Shows a modal message box with the icon, title, buttons and default button
// given; returns the button chosen.
QMessageBox::StandardButton ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::Ok);

// A refused typed value: the beep, then the message (exclamation, "Kelvara").
void RefuseTypedValue(QWidget* parent, const QString& text);

// Says plainly that a command's work is not in this version yet.
void NotAvailableYet(QWidget* parent, const QString& what);

// Runs a dialog modally, with the test hook (accept after AutoCloseMs()).
int RunModal(QDialog* dialog, const QString& logText);

// Writes a line on stderr when the test hook is on ("kelva25: <what>").
void TestTrace(const QString& what);

// The hourglass around long work, and back to the normal pointer. Calls do
// not nest: one Off undoes any number of Ons.
void BusyPointerOn();
void BusyPointerOff();
bool BusyPointerShown();

}  // namespace kv::shell
