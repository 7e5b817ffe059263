// A kelva25 that opens a file, processes it and saves it over itself, for
// the test that kills a save at each of its steps. argv[1]: the sound file.
// Writes "saving" on stderr just before the save and "saved" after it. Set up
// as the program sets itself up (SetUpApplication).
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QFile>

#include "app/equalizer/BandModel.h"
#include "app/main/Application.h"
#include "app/commands/FileCommands.h"
#include "app/main/FrmPar.h"
#include "app/main/Program.h"

using namespace kv::shell;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetUpApplication();  // as the program's own start
  const QString path = QFile::decodeName(argv[1]);
  ProgramState& prog = Program();
  FrmPar main;
  main.Load();
  prog.Settings.ShowTip2 = false;
  kv::eq::ControlState controls;
  prog.ResetBands = [&] { kv::eq::ResetBands(prog.Bands, controls, prog.SoundFile.SampleRate); };
  SetFileChooser([path](QWidget*, const FileDialogRequest&) { return path; });
  main.MenuItem(QStringLiteral("MenuOpen"))->trigger();
  if (prog.SourcePath.empty()) return 3;
  kv::eq::OnGainKnob(prog.Bands, controls, 0, 6, prog.SoundFile.SampleRate);
  main.Files()->ProcessOnly();
  while (main.Files()->Running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (prog.WorkingSlot != 2) return 4;
  std::fprintf(stderr, "saving\n");
  main.MenuItem(QStringLiteral("MenuSave"))->trigger();
  std::fprintf(stderr, prog.WorkingSlot == 1 ? "saved\n" : "not saved\n");
  SetFileChooser(nullptr);
  return prog.WorkingSlot == 1 ? 0 : 5;
}
