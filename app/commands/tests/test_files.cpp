// The sound-file commands driven through the main window's menu on the
// offscreen platform, as a person would: open, process, undo, redo, save,
// save as, the process preferences, the progress and information windows.
// File choices come through the file chooser hook; WAV fixtures are written
// here by hand and by sox.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "app/equalizer/BandModel.h"
#include "app/commands/FileCommands.h"
#include "app/dialogs/FrmInfo.h"
#include "app/dialogs/FrmPct.h"
#include "app/dialogs/FrmProcessPrefs.h"
#include "app/dialogs/HeadroomProbe.h"
#include "app/files/Loudness.h"
#include "app/main/tests/shell_session.h"
#include "eqplay/tests/wav_fixture.h"
#include "platform/testing/Files.h"

using namespace kv::shell;
using namespace kv::shell::testing;
namespace fs = std::filesystem;

namespace {

// A deterministic tone with a little noise, interleaved.
std::vector<int16_t> Tone(int frames, int channels, double amplitude, uint32_t seed = 1) {
  std::vector<int16_t> v;
  v.reserve(static_cast<size_t>(frames) * channels);
  uint32_t x = seed;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      x = x * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(x >> 8) / (1u << 24) - 0.5) * 0.1;
      const double s = amplitude * (std::sin(i * (0.031 + 0.007 * c)) * 0.9 + noise);
      v.push_back(static_cast<int16_t>(std::lround(std::clamp(s, -32768.0, 32767.0))));
    }
  return v;
}

eqtest::Fmt Format(int channels, uint32_t rate, uint16_t bits = 16) {
  eqtest::Fmt f;
  f.channels = static_cast<uint16_t>(channels);
  f.rate = rate;
  f.bits = bits;
  return f;
}

std::string Slurp(const std::string& path) { return kvtest::Slurp(path); }

// The file's bytes with the INFO chunk's date (10 bytes at 60 into the chunk
// behind the data of a working copy) blanked.
std::string WithoutDate(std::string bytes) {
  if (bytes.size() < 44) return bytes;
  const size_t data = kvtest::GetLe32(bytes, 40);
  const size_t at = 44 + data + 60;
  if (at + 10 <= bytes.size()) bytes.replace(at, 10, 10, '#');
  return bytes;
}

int16_t PeakOf(const std::vector<int16_t>& v) {
  int peak = 0;
  for (int16_t s : v) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return static_cast<int16_t>(std::min(peak, 32767));
}

// Runs `work` under a file size limit of `bytes` (as a disk that fills up):
// a write past it fails with EFBIG.
void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& work) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = bytes;
  ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  work();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
}

// The program started, with a folder for the user's files and the file
// dialogs answered by the test.
struct Session : Started {
  fs::path user;
  std::vector<QString> answers;  // the next choices, first first
  std::vector<FileDialogRequest> asked;
  kv::eq::ControlState controls;

  explicit Session(const char* cacheBase = nullptr, fs::path userFolder = {}) : Started(true, cacheBase) {
    user = userFolder.empty() ? box.root / "music" : userFolder;
    fs::create_directories(user);
    Program().Settings.ShowTip2 = false;
    SetFileChooser([this](QWidget*, const FileDialogRequest& r) {
      asked.push_back(r);
      if (answers.empty()) return QString();
      const QString a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
    // The controls' part of an open: the band defaults for the file's rate.
    Program().ResetBands = [this] {
      kv::eq::ResetBands(Program().Bands, controls, Program().SoundFile.SampleRate);
    };
  }
  ~Session() {
    SetFileChooser(nullptr);
    SetProcessGate(nullptr);
    if (!user.empty() && user.string().rfind(box.root.string(), 0) != 0) fs::remove_all(user);
  }

  FileCommands& Files() { return *main->Files(); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string p = (user / name).string();
    kvtest::Spit(p, bytes);
    return p;
  }
  std::string WriteTone(const std::string& name, int channels, uint32_t rate, int frames, double amp = 8000) {
    return Write(name, eqtest::Wav(Format(channels, rate), Tone(frames, channels, amp)));
  }
  void Open(const std::string& path) {
    answers.push_back(QFile::decodeName(QByteArray::fromStdString(path)));
    Item("MenuOpen")->trigger();
  }
  // A gain knob turned, as the band controls pass it to the model.
  void Gain(int band, int16_t db) {
    kv::eq::OnGainKnob(Program().Bands, controls, band, db, Program().SoundFile.SampleRate);
  }
  void Frequency(int band, int32_t position) {
    kv::eq::OnFrequencyKnob(Program().Bands, controls, band, position, Program().SoundFile.SampleRate);
  }
  // Process with the dialog's defaults (it answers itself with OK) and wait
  // for the end of the run.
  bool Process() {
    Item("MenuProcess")->trigger();
    return QTest::qWaitFor([this] { return !Files().Running(); }, 20000);
  }
  QString Last() const { return ModalLog().isEmpty() ? QString() : ModalLog().back(); }
  // A stereo tone written, opened and processed once with band 0 at `db`.
  std::string Processed(const std::string& name, int frames, int16_t db) {
    const std::string src = WriteTone(name, 2, 44100, frames);
    Open(src);
    Gain(0, db);
    EXPECT_TRUE(Process());
    return src;
  }
};

QString Notice(const char* text) { return QStringLiteral("NOTICE !: ") + QLatin1String(text); }

}  // namespace

// ---- Open, process, undo, redo ------------------------------------------------

TEST(FileCommands, OpenProcessUndoRedoFollowTheStateTable) {
  Session s;
  const std::string src = s.WriteTone("take1.wav", 2, 44100, 3000);
  s.Open(src);
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked[0].title, QStringLiteral("Open File"));
  EXPECT_EQ(s.asked[0].filter, QStringLiteral("Wave Files (*.wav)"));
  ProgramState& prog = Program();
  EXPECT_EQ(prog.SourcePath, src);
  EXPECT_EQ(prog.SourceTitle, "take1.wav");
  EXPECT_EQ(prog.CurrentPath, src);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - take1.wav"));
  EXPECT_EQ(s.EnabledItems(), (std::vector<std::string>{"MenuOpen", "MenuSaveAs", "MenuPresets", "MenuPref",
                                                        "MenuInfo", "MenuMonitor", "MenuProcess", "MenuHelp"}));
  EXPECT_TRUE(s.main->Front().gainKnob(0)->isEnabled());

  s.Gain(0, 6);
  ASSERT_TRUE(s.Process());
  EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy1);
  EXPECT_EQ(prog.WorkingSlot, 2);
  EXPECT_TRUE(prog.Modified);
  EXPECT_EQ(prog.SoundFile.DataOffset, 44);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - take1.wav [modified]"));
  EXPECT_TRUE(s.Item("MenuUndo")->isEnabled());
  EXPECT_TRUE(s.Item("MenuSave")->isEnabled());
  EXPECT_FALSE(s.Item("MenuRedo")->isEnabled());
  EXPECT_TRUE(fs::exists(prog.WorkingCopy1));

  // The information window is filled again from the file made current.
  ASSERT_NE(s.Files().Info(), nullptr);
  s.Files().Info()->Value(1)->setText(QStringLiteral("stale"));
  s.Item("MenuUndo")->trigger();
  EXPECT_EQ(s.Files().Info()->Value(1)->text(), QStringLiteral(" 44100"));
  EXPECT_EQ(prog.CurrentPath, src);
  EXPECT_EQ(prog.WorkingSlot, 1);
  EXPECT_TRUE(prog.Modified);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - take1.wav"));
  EXPECT_FALSE(s.Item("MenuUndo")->isEnabled());
  EXPECT_TRUE(s.Item("MenuRedo")->isEnabled());

  s.Item("MenuRedo")->trigger();
  EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy1);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - take1.wav [modified]"));
  EXPECT_TRUE(s.Item("MenuUndo")->isEnabled());
  EXPECT_FALSE(s.Item("MenuRedo")->isEnabled());

  // A cancelled Open changes nothing but fills the facts again (its save
  // question answered No).
  s.Files().Info()->Value(5)->setText(QStringLiteral("stale"));
  qputenv("KELVARA_TEST_ANSWER", "No");
  s.Item("MenuOpen")->trigger();
  qunsetenv("KELVARA_TEST_ANSWER");
  EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy1);
  EXPECT_EQ(s.Files().Info()->Value(5)->text(), QStringLiteral(" 3000"));

  // Undone back to the opened file, the exit still asks.
  s.Item("MenuUndo")->trigger();
  ModalLog().clear();
  qputenv("KELVARA_TEST_ANSWER", "No");
  EXPECT_TRUE(s.main->close());
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_EQ(ModalLog()[0], QStringLiteral("Current file not saved: Save changes to ") +
                               QString::fromStdString(src) + QStringLiteral(" ?"));
}

// Open, or a file handed over, while a processed result is not saved asks
// the exit's question first: Yes saves it (the opened file then holds the
// result) and opens; No drops it and opens; Cancel keeps everything, and no
// Open dialog comes. Nothing is asked when there is nothing to lose.
TEST(FileCommands, OpenAsksTheExitsQuestionWhileAResultIsNotSaved) {
  const struct {
    const char* answer;
    bool byHandOver;  // a file from outside (drop, second start) instead of the menu
    bool opens;
    bool saved;
  } cases[] = {{"Yes", false, true, true},  {"No", false, true, false}, {"Cancel", false, false, false},
               {"Yes", true, true, true},   {"Cancel", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + (c.byHandOver ? " (handed over)" : " (menu)"));
    Session s;
    const std::string first = s.Processed("first.wav", 3000, 6);
    const std::string next = s.WriteTone("next.wav", 1, 22050, 2000);
    ProgramState& prog = Program();
    const std::string original = Slurp(first), processed = Slurp(prog.WorkingCopy1);
    const size_t dialogs = s.asked.size();
    ModalLog().clear();
    qputenv("KELVARA_TEST_ANSWER", c.answer);
    if (c.byHandOver) {
      prog.OpenFile(next);
    } else {
      s.answers.push_back(QString::fromStdString(next));
      s.Item("MenuOpen")->trigger();
    }
    qunsetenv("KELVARA_TEST_ANSWER");
    ASSERT_GE(ModalLog().size(), 1);
    EXPECT_EQ(ModalLog()[0], QStringLiteral("Current file not saved: Save changes to ") + QString::fromStdString(first) +
                                 QStringLiteral(" ?"));
    EXPECT_EQ(s.asked.size(), dialogs + (c.opens && !c.byHandOver ? 1 : 0));
    EXPECT_EQ(prog.SourcePath, c.opens ? next : first);
    EXPECT_EQ(Slurp(first), c.saved ? processed : original);
    if (c.opens) {
      EXPECT_FALSE(prog.Modified);
      EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - next.wav"));
    } else {
      s.answers.clear();
      EXPECT_TRUE(prog.Modified);
      EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy1);
      EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - first.wav [modified]"));
      EXPECT_TRUE(s.Item("MenuSave")->isEnabled());
    }
  }
  // Saved, or never processed: an Open asks nothing.
  Session s;
  const std::string first = s.Processed("first.wav", 3000, 6);
  s.Item("MenuSave")->trigger();
  ModalLog().clear();
  s.Open(s.WriteTone("next.wav", 2, 44100, 2000));
  EXPECT_TRUE(ModalLog().isEmpty()) << ModalLog().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Program().SourcePath, (s.user / "next.wav").string());
}

TEST(FileCommands, ThreeProcessesUseCopy1Copy2Copy1AndUndoStopsAtOneStep) {
  Session s;
  const std::string src = s.WriteTone("three.wav", 1, 22050, 2000);
  s.Open(src);
  s.Gain(3, -6);
  ProgramState& prog = Program();
  struct Step {
    const char* command;
    std::string current;
    int slot;
    bool undoToOriginal;
  };
  const std::string wc1 = prog.WorkingCopy1, wc2 = prog.WorkingCopy2;
  const Step steps[] = {
      {"MenuProcess", wc1, 2, true}, {"MenuProcess", wc2, 3, true}, {"MenuUndo", wc1, 2, true},
      {"MenuRedo", wc2, 3, true},    {"MenuProcess", wc1, 2, false}, {"MenuUndo", wc2, 3, false},
  };
  std::string previous = Slurp(src);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    if (std::strcmp(step.command, "MenuProcess") == 0) {
      ASSERT_TRUE(s.Process());
      // Each process filters the file that was current before it.
      const std::string now = Slurp(step.current);
      EXPECT_NE(now, previous);
    } else {
      ASSERT_TRUE(s.Item(step.command)->isEnabled());
      s.Item(step.command)->trigger();
    }
    EXPECT_EQ(prog.CurrentPath, step.current);
    EXPECT_EQ(prog.WorkingSlot, step.slot);
    EXPECT_EQ(prog.UndoToOriginal, step.undoToOriginal);
    previous = Slurp(prog.CurrentPath);
  }
  // One undo step only.
  EXPECT_FALSE(s.Item("MenuUndo")->isEnabled());
  EXPECT_TRUE(s.Item("MenuRedo")->isEnabled());
}

// ---- Save, Save As -------------------------------------------------------------

TEST(FileCommands, SaveReplacesTheOpenedFileWithTheCurrentCopyAndKeepsItsMode) {
  Session s;
  // A header with a LIST chunk before the data: the samples start at 60.
  const std::string src = s.Write("keep.wav", eqtest::Riff(eqtest::Chunk("fmt ", eqtest::FmtPayload(Format(2, 44100))) +
                                                          eqtest::Chunk("LIST", "INFOnote") +
                                                          eqtest::Chunk("data", eqtest::Pcm(Tone(4000, 2, 8000)))));
  ::chmod(src.c_str(), 0640);
  s.Open(src);
  ASSERT_EQ(Program().SoundFile.DataOffset, 60);
  s.Gain(1, 9);
  ASSERT_TRUE(s.Process());
  ProgramState& prog = Program();
  const std::string processed = Slurp(prog.WorkingCopy1);
  ASSERT_NE(processed, Slurp(src));

  s.Item("MenuSave")->trigger();
  EXPECT_EQ(Slurp(src), processed);
  struct stat st {};
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(prog.WorkingCopy1));  // moved, not copied
  EXPECT_EQ(kvtest::Entries(s.user.string()), (std::set<std::string>{"keep.wav"}));  // no temporary left
  EXPECT_EQ(prog.CurrentPath, src);
  EXPECT_EQ(prog.WorkingSlot, 1);
  EXPECT_FALSE(prog.Modified);
  EXPECT_EQ(prog.SoundFile.DataOffset, 44);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - keep.wav"));
  for (const char* item : {"MenuUndo", "MenuRedo", "MenuSave"}) EXPECT_FALSE(s.Item(item)->isEnabled()) << item;

  // The saved file opens and processes like any other.
  ModalLog().clear();
  s.Open(src);
  EXPECT_EQ(s.Last(), QString());  // no refusal
  EXPECT_EQ(prog.SoundFile.DataOffset, 44);
}

TEST(FileCommands, SaveAfterAnUndoToTheOpenedFileMovesNothing) {
  Session s;
  const std::string src = s.WriteTone("undo.wav", 2, 44100, 2000);
  const std::string original = Slurp(src);
  s.Open(src);
  s.Gain(0, -5);
  ASSERT_TRUE(s.Process());
  s.Item("MenuUndo")->trigger();
  ASSERT_TRUE(s.Item("MenuSave")->isEnabled());
  s.Item("MenuSave")->trigger();
  EXPECT_EQ(Slurp(src), original);
  EXPECT_TRUE(fs::exists(Program().WorkingCopy1));  // left as it was
  EXPECT_FALSE(s.Item("MenuSave")->isEnabled());
  EXPECT_FALSE(Program().Modified);
  // Nothing to ask at exit any more.
  ModalLog().clear();
  EXPECT_TRUE(s.main->close());
  EXPECT_TRUE(ModalLog().isEmpty());
}

// ffmpeg writes a LIST chunk before the data (offset 78): after an undo to
// the opened file, Save moves nothing, so the offset stays the file's own and
// the next Process reads samples, not header bytes.
TEST(FileCommands, SaveAfterAnUndoKeepsTheDataOffsetOfAFileWithAChunkBeforeItsData) {
  Session s;
  const std::string src = (s.user / "ffmpeg.wav").string();
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                         "'sine=frequency=440:duration=0.2:sample_rate=44100' -ac 2 -c:a pcm_s16le '" +
                         src + "'").c_str()),
            0);
  s.Open(src);
  ASSERT_EQ(Program().CurrentPath, src);
  const int32_t offset = Program().SoundFile.DataOffset;
  ASSERT_GT(offset, 44);
  s.Gain(0, -5);
  ASSERT_TRUE(s.Process());
  const std::vector<int16_t> once = eqtest::ReadSamples(Program().CurrentPath);
  s.Item("MenuUndo")->trigger();
  ASSERT_EQ(Program().WorkingSlot, 1);
  s.Item("MenuSave")->trigger();
  EXPECT_EQ(Program().SoundFile.DataOffset, offset);
  ASSERT_TRUE(s.Process());
  ASSERT_NE(Program().CurrentPath, src);
  EXPECT_EQ(eqtest::ReadSamples(Program().CurrentPath), once);
}

TEST(FileCommands, AFailedSaveLeavesTheOldFileWholeAndTheWorkCurrent) {
  Session s;
  const std::string src = s.WriteTone("big.wav", 2, 44100, 30000);
  const std::string original = Slurp(src);
  s.Open(src);
  s.Gain(2, 4);
  ASSERT_TRUE(s.Process());
  // A file size limit below the file: the copy's write fails part-way.
  ModalLog().clear();
  WithFileSizeLimit(50000, [&] { s.Item("MenuSave")->trigger(); });
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_TRUE(ModalLog()[0].startsWith(QStringLiteral("Kelvara: The file could not be saved: "))) << ModalLog()[0].toStdString();
  EXPECT_TRUE(ModalLog()[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << ModalLog()[0].toStdString();
  EXPECT_EQ(Slurp(src), original);
  EXPECT_EQ(kvtest::Entries(s.user.string()), (std::set<std::string>{"big.wav"}));
  ProgramState& prog = Program();
  EXPECT_EQ(prog.WorkingSlot, 2);
  EXPECT_TRUE(prog.Modified);
  EXPECT_TRUE(fs::exists(prog.WorkingCopy1));
  EXPECT_TRUE(s.Item("MenuSave")->isEnabled());

  // At exit a failed save keeps the window open, with the work.
  qputenv("KELVARA_TEST_ANSWER", "Yes");
  WithFileSizeLimit(50000, [&] { EXPECT_FALSE(s.main->close()); });
  EXPECT_TRUE(fs::exists(prog.WorkingCopy1));
  EXPECT_EQ(Slurp(src), original);
  // Yes once more, now that it can be written: saved, then gone.
  const std::string processed = Slurp(prog.WorkingCopy1);
  EXPECT_TRUE(s.main->close());
  EXPECT_EQ(Slurp(src), processed);
}

TEST(FileCommands, SaveAsCopiesTheCurrentFileAndRefusesTheCurrentOrACopy) {
  Session s;
  const std::string src = s.Processed("as.wav", 2000, 3);
  ProgramState& prog = Program();
  const auto before = std::make_tuple(prog.SourcePath, prog.CurrentPath, prog.WorkingSlot, prog.Modified,
                                      s.main->windowTitle());
  const std::string copy = (s.user / "copy.wav").string();
  for (const std::string& same : {prog.WorkingCopy1, prog.WorkingCopy2}) {
    ModalLog().clear();
    s.answers.push_back(QString::fromStdString(same));
    s.Item("MenuSaveAs")->trigger();
    EXPECT_EQ(s.asked.back().title, QStringLiteral("Save File As"));
    EXPECT_TRUE(s.asked.back().save);
    ASSERT_EQ(ModalLog().size(), 1);
    EXPECT_EQ(ModalLog()[0], QStringLiteral("Kelvara: Input File and Output are the same."));
  }
  // A link to the current file is the same file.
  fs::create_symlink(prog.WorkingCopy1, s.user / "link.wav");
  s.answers.push_back(QString::fromStdString((s.user / "link.wav").string()));
  ModalLog().clear();
  s.Item("MenuSaveAs")->trigger();
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: Input File and Output are the same."));

  s.answers.push_back(QString::fromStdString(copy));
  ModalLog().clear();
  s.Item("MenuSaveAs")->trigger();
  EXPECT_TRUE(ModalLog().isEmpty());
  EXPECT_EQ(Slurp(copy), Slurp(prog.WorkingCopy1));
  EXPECT_EQ(before, std::make_tuple(prog.SourcePath, prog.CurrentPath, prog.WorkingSlot, prog.Modified,
                                    s.main->windowTitle()));
  // At slot 1 the opened file itself is the current one.
  s.Item("MenuUndo")->trigger();
  s.answers.push_back(QString::fromStdString(src));
  s.Item("MenuSaveAs")->trigger();
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: Input File and Output are the same."));
}

// ---- Open's refusals -------------------------------------------------------------

TEST(FileCommands, OpenRefusesWhatItCannotUseAndKeepsThePreviousFile) {
  Session s;
  const std::string good = s.Processed("good.wav", 1000, 5);
  ProgramState& prog = Program();
  // Only the two spellings count; nothing changes, not even the processed
  // state. (The save question before each Open is answered No.)
  qputenv("KELVARA_TEST_ANSWER", "No");
  ModalLog().clear();
  s.Open(s.Write("SONG.Wav", eqtest::Wav(Format(2, 44100), Tone(100, 2, 1000))));
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: Invalid file format."));
  EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy1);
  EXPECT_TRUE(prog.Modified);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - good.wav [modified]"));
  eqtest::Fmt three = Format(3, 44100);
  std::string damaged = eqtest::Wav(Format(2, 44100), Tone(100, 2, 1000));
  damaged.resize(30);
  struct Case {
    const char* name;
    std::string bytes;
    QString message;
  } cases[] = {
      {"eight.wav", eqtest::Wav(Format(1, 44100, 8), std::vector<int16_t>(50, 0)), Notice(kv::files::kMsg16Bit)},
      {"low.wav", eqtest::Wav(Format(2, 11025), Tone(100, 2, 1000)), Notice(kv::files::kMsgRate)},
      {"three.wav", eqtest::Wav(three, Tone(100, 3, 1000)), Notice(kv::files::kMsgChannels)},
      {"high.wav", eqtest::Wav(Format(2, 96000), Tone(100, 2, 1000)),
       QStringLiteral("NOTICE !: ") + QString::fromStdString(kv::eq::UnsupportedRateMessage(96000))},
      {"damaged.wav", damaged, QStringLiteral("NOTICE !: The WAV header is incomplete: the file ends inside it.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalLog().clear();
    const bool asks = prog.Modified;  // only while the processed state is there
    s.Open(s.Write(c.name, c.bytes));
    ASSERT_EQ(ModalLog().size(), asks ? 2 : 1);
    if (asks) {
      EXPECT_TRUE(ModalLog()[0].startsWith(QStringLiteral("Current file not saved: ")));
    }
    EXPECT_EQ(ModalLog().back().toStdString(), c.message.toStdString());
    EXPECT_EQ(prog.SourcePath, good);
    EXPECT_EQ(prog.CurrentPath, good);
    EXPECT_EQ(prog.SoundFile.Channels, 2);
    EXPECT_EQ(prog.SoundFile.SampleRate, 44100);
    EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - good.wav"));
  }
  // The processed state went with the refused open, as with any open.
  EXPECT_FALSE(prog.Modified);
  EXPECT_EQ(prog.WorkingSlot, 1);
  qunsetenv("KELVARA_TEST_ANSWER");
}

TEST(FileCommands, AnEightBitFirstFileLeavesTheNoFileState) {
  Session s;
  s.Open(s.Write("first.wav", eqtest::Wav(Format(2, 44100, 8), std::vector<int16_t>(50, 0))));
  EXPECT_EQ(s.Last(), Notice(kv::files::kMsg16Bit));
  ProgramState& prog = Program();
  EXPECT_TRUE(prog.SourcePath.empty());
  EXPECT_TRUE(prog.CurrentPath.empty());
  EXPECT_TRUE(prog.NoFileYet);
  EXPECT_EQ(prog.SoundFile.SampleRate, 44100);
  EXPECT_EQ(prog.SoundFile.Channels, 2);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara"));
  EXPECT_EQ(s.EnabledItems(), (std::vector<std::string>{"MenuOpen", "MenuPref", "MenuHelp"}));
  for (QWidget* w : s.main->Front().EditingControls()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // A cancelled dialog changes nothing either.
  s.Item("MenuOpen")->trigger();
  EXPECT_TRUE(prog.SourcePath.empty());
}

TEST(FileCommands, ANonAsciiNameOpensProcessesAndSaves) {
  Session s;
  const std::string name = "Été à Zürich – 夏.wav";
  const std::string src = s.WriteTone(name, 1, 48000, 3000);
  s.Open(src);
  ProgramState& prog = Program();
  ASSERT_EQ(prog.SourcePath, src);
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - ") + QString::fromUtf8(name.c_str()));
  s.Gain(4, 7);
  ASSERT_TRUE(s.Process());
  s.Item("MenuSave")->trigger();
  EXPECT_EQ(Slurp(src).substr(0, 4), "RIFF");
  EXPECT_NE(Slurp(src), eqtest::Wav(Format(1, 48000), Tone(3000, 1, 8000)));
  s.Item("MenuInfo")->trigger();
  ASSERT_NE(s.Files().Info(), nullptr);
  EXPECT_EQ(s.Files().Info()->Value(0)->text(), PathTail(QString::fromUtf8(src.c_str()), 20));
  EXPECT_TRUE(s.Files().Info()->Value(0)->text().endsWith(QString::fromUtf8(name.c_str())));
}

TEST(FileCommands, CrossFileSystemSaveFromATmpfsCache) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const fs::path user = fs::path(KV_BINARY_DIR) / "test-output" / ("files_xfs_" + std::to_string(getpid()));
  Session s("/dev/shm", user);
  const std::string src = s.WriteTone("xfs.wav", 2, 44100, 5000);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(src.c_str(), &a), 0);
  ASSERT_EQ(::stat(Program().WorkingFolder.c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "the cache and the user's file share a file system";
  s.Open(src);
  s.Gain(0, -8);
  ASSERT_TRUE(s.Process());
  const std::string processed = Slurp(Program().WorkingCopy1);
  ModalLog().clear();
  s.Item("MenuSave")->trigger();
  EXPECT_TRUE(ModalLog().isEmpty()) << s.Last().toStdString();
  EXPECT_EQ(Slurp(src), processed);
}

// ---- Processing -------------------------------------------------------------------

TEST(FileCommands, ProcessChecksGainsFirstThenBitsThenRate) {
  Session s;
  s.Open(s.WriteTone("rate22.wav", 2, 22050, 1000));
  ProgramState& prog = Program();
  // Every band inactive: that message comes before the others.
  prog.SoundFile.SampleRate = 11025;
  ModalLog().clear();
  s.Item("MenuProcess")->trigger();
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: All gains are zero !"));
  s.Gain(0, 2);
  prog.SoundFile.BitsPerSample = 8;
  s.Item("MenuProcess")->trigger();
  EXPECT_EQ(s.Last(), Notice(kv::files::kMsg16Bit));
  prog.SoundFile.BitsPerSample = 16;
  s.Item("MenuProcess")->trigger();
  EXPECT_EQ(s.Last(), Notice(kv::files::kMsgRate));
  EXPECT_EQ(prog.WorkingSlot, 1);
  // 22050 passes.
  prog.SoundFile.SampleRate = 22050;
  ASSERT_TRUE(s.Process());
  EXPECT_EQ(prog.WorkingSlot, 2);
  EXPECT_TRUE(ModalLog().contains(QStringLiteral("Process preferences: Action")));
  // And 11025 is refused at open.
  s.Open(s.WriteTone("rate11.wav", 2, 11025, 1000));
  EXPECT_EQ(s.Last(), Notice(kv::files::kMsgRate));
}

TEST(FrmProcessPrefs, NormalizationTextsAreReadAsTheirLeadingNumber) {
  kvtest::TestApp();
  qputenv("KELVARA_TEST_AUTOCLOSE", "20");
  FrmProcessPrefs d;
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Process preferences"));
  EXPECT_TRUE(d.PlainOption()->isChecked());
  EXPECT_FALSE(d.LevelBox()->isEnabled());
  EXPECT_EQ(d.LevelBox()->currentText(), QStringLiteral("0"));
  QStringList items;
  for (int i = 0; i < d.LevelBox()->count(); ++i) items << d.LevelBox()->itemText(i);
  EXPECT_EQ(items, (QStringList{"0", "-1", "-2", "-3"}));
  d.show();
  QTest::mouseClick(d.NormalizeOption(), Qt::LeftButton, {}, QPoint(8, d.NormalizeOption()->height() / 2));
  ASSERT_TRUE(d.NormalizeOption()->isChecked());
  EXPECT_TRUE(d.LevelBox()->isEnabled());
  struct Case {
    const char* text;
    bool accepted;
    double level;
  } cases[] = {{"-3", true, -3.0}, {"-3.5", false, 0}, {"1", false, 0}, {"abc", true, 0.0},
               {" -2.5dB", true, -2.5}, {"-.5", true, -0.5}, {"-0.1e1", true, -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    d.setResult(0);
    d.show();
    ModalLog().clear();
    d.LevelBox()->setEditText(QString::fromLatin1(c.text));
    QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    if (c.accepted) {
      EXPECT_TRUE(ModalLog().isEmpty());
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_EQ(d.NormalizeLevel(), c.level);
    } else {
      ASSERT_EQ(ModalLog().size(), 1);
      EXPECT_EQ(ModalLog()[0], QStringLiteral("Kelvara: Normalization value is out of range. (Range: -3 - 0)"));
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.LevelBox()->lineEdit()->selectedText(), QString::fromLatin1(c.text));
    }
  }
  // Back to the plain process: the box is disabled again.
  d.show();
  QTest::mouseClick(d.PlainOption(), Qt::LeftButton, {}, QPoint(8, d.PlainOption()->height() / 2));
  EXPECT_FALSE(d.LevelBox()->isEnabled());
}

TEST(FileCommands, NormalizingPutsThePeakAtTheLevelWithoutTheVolume) {
  Session s;
  s.Open(s.WriteTone("norm.wav", 2, 44100, 20000, 3000));
  s.Gain(0, 6);
  Program().Bands.MasterGain = -40.0;  // not used by the normalising flow
  // The person's way through the dialog: the second option, -3, OK.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<FrmProcessPrefs*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->NormalizeOption()->setChecked(true);
    d->LevelBox()->setEditText(QStringLiteral("-3"));
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  });
  std::vector<QString> captions;
  s.Item("MenuProcess")->trigger();
  ASSERT_NE(s.Files().Progress(), nullptr);
  captions.push_back(s.Files().Progress()->windowTitle());
  ASSERT_TRUE(QTest::qWaitFor([&s] { return !s.Files().Running(); }, 20000));
  EXPECT_EQ(captions.front(), QStringLiteral("Scanning..."));
  const std::vector<int16_t> out = eqtest::ReadSamples(Program().CurrentPath);
  const double target = 32767.0 * std::pow(10.0, -3.0 / 20.0);
  EXPECT_LE(std::abs(PeakOf(out) - target), 1.0) << PeakOf(out);
}

TEST(FileCommands, APlainProcessThatClipsSaysHowManySamples) {
  Session s;
  // Long steps between a loud level, which +3 dB takes far past full scale,
  // and a soft one, which stays far below; the band (+1 dB near the top of
  // its range) barely touches either. So exactly the loud samples clip.
  std::vector<int16_t> steps;
  int loud = 0;
  for (int i = 0; i < 8000; ++i) {
    const int level = (i / 500) % 2 == 0 ? 30000 : 10000;
    const int v = (i / 1000) % 2 == 0 ? level : -level;
    loud += 2 * (level == 30000);
    steps.insert(steps.end(), 2, static_cast<int16_t>(v));
  }
  s.Open(s.Write("loud.wav", eqtest::Wav(Format(2, 44100), steps)));
  s.Frequency(0, 100);
  s.Gain(0, 1);
  Program().Bands.MasterGain = 3.0;
  ModalLog().clear();
  ASSERT_TRUE(s.Process());
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: Distortion has occured (%1 samples out of range). Please, "
                                     "decrease the value of volume slider").arg(loud));
  // The clipped result is current all the same.
  EXPECT_EQ(Program().WorkingSlot, 2);
}

TEST(FileCommands, ProcessingLeavesTheBandStateAsItWasWithBothShelvesOn) {
  Session s;
  s.Open(s.WriteTone("shelves.wav", 2, 44100, 3000));
  s.Gain(3, 6);
  s.Gain(4, -6);
  const kv::eq::BandModel before = Program().Bands;
  ASSERT_TRUE(s.Process());
  const kv::eq::BandModel& after = Program().Bands;
  EXPECT_EQ(std::memcmp(&before.Coefficients, &after.Coefficients, sizeof before.Coefficients), 0);
  EXPECT_EQ(std::memcmp(before.BandGains, after.BandGains, sizeof before.BandGains), 0);
}

TEST(FileCommands, AProcessWhoseFilesFailSaysSoAndKeepsTheCurrentFile) {
  Session s;
  const std::string src = s.WriteTone("gone.wav", 2, 44100, 30000);
  s.Open(src);
  s.Gain(0, 4);
  ProgramState& prog = Program();
  // The working copy cannot be written whole (a file size limit, as a full disk).
  ModalLog().clear();
  bool ended = false;
  WithFileSizeLimit(40000, [&] { ended = s.Process(); });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(s.Last().startsWith(QStringLiteral("Kelvara: The file could not be processed: the working copy ")))
      << s.Last().toStdString();
  EXPECT_EQ(prog.CurrentPath, src);
  EXPECT_EQ(prog.WorkingSlot, 1);
  EXPECT_FALSE(prog.Modified);
  EXPECT_FALSE(fs::exists(prog.WorkingCopy1));
  EXPECT_FALSE(s.Item("MenuSave")->isEnabled());
  EXPECT_EQ(s.main->windowTitle(), QStringLiteral("Kelvara - gone.wav"));

  // The source gone: said, and nothing made current.
  fs::remove(src);
  ASSERT_TRUE(s.Process());
  EXPECT_TRUE(s.Last().endsWith(QStringLiteral("gone.wav could not be read (No such file or directory)."))) << s.Last().toStdString();
  EXPECT_EQ(prog.CurrentPath, src);
  EXPECT_FALSE(fs::exists(prog.WorkingCopy1));
}

TEST(FileCommands, ASourceThatShrinksDuringTheRunIsSaidAndNothingBecomesCurrent) {
  Session s;
  const std::string src = s.WriteTone("shrinks.wav", 2, 44100, 50000);  // seven blocks
  s.Open(src);
  s.Gain(0, 4);
  // Another program cuts the file while block 1 is read.
  SetProcessGate([src](kv::files::ProcessStage, int32_t k, int32_t) {
    if (k == 1) ::truncate(src.c_str(), 50000);
  });
  ASSERT_TRUE(s.Process());
  EXPECT_TRUE(s.Last().endsWith(QStringLiteral("shrinks.wav could not be read to its end (it changed while it was processed).")))
      << s.Last().toStdString();
  EXPECT_EQ(Program().CurrentPath, src);
  EXPECT_EQ(Program().WorkingSlot, 1);
  EXPECT_FALSE(fs::exists(Program().WorkingCopy1));
}

// A failed run replaces nothing: Undo and Redo stay as they were and lead
// to the copies they led to, whole.
TEST(FileCommands, AFailedProcessLeavesUndoAndRedoAsTheyWere) {
  for (int before : {1, 2}) {
    SCOPED_TRACE(before);
    Session s;
    s.Open(s.WriteTone("fail.wav", 2, 44100, 30000));
    s.Gain(0, 4);
    for (int i = 0; i < before; ++i) ASSERT_TRUE(s.Process());
    ProgramState& prog = Program();
    const std::string current = prog.CurrentPath;
    const int slot = prog.WorkingSlot;
    const std::string copy1 = Slurp(prog.WorkingCopy1);
    bool ended = false;
    WithFileSizeLimit(40000, [&] { ended = s.Process(); });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(s.Last().contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << s.Last().toStdString();
    EXPECT_EQ(prog.CurrentPath, current);
    EXPECT_EQ(prog.WorkingSlot, slot);
    EXPECT_TRUE(s.Item("MenuUndo")->isEnabled());
    EXPECT_FALSE(s.Item("MenuRedo")->isEnabled());
    EXPECT_TRUE(s.Item("MenuSave")->isEnabled());
    EXPECT_EQ(Slurp(prog.WorkingCopy1), copy1);
    s.Item("MenuUndo")->trigger();
    EXPECT_EQ(prog.CurrentPath, before == 1 ? prog.SourcePath : prog.WorkingCopy1);
  }
}

TEST(FileCommands, CommandsThatChangeTheCurrentFileStopAPlayingPreview) {
  Session s;
  int stops = 0;
  Program().StopPreview = [&stops] { ++stops; };
  s.Open(s.WriteTone("play.wav", 2, 44100, 2000));
  s.Gain(0, 3);
  struct Step {
    const char* item;
    bool stops;
  } steps[] = {{"MenuProcess", true}, {"MenuUndo", true}, {"MenuRedo", true},
               {"MenuSaveAs", false}, {"MenuSave", true},  {"MenuOpen", true}};
  s.answers = {QString::fromStdString((s.user / "as.wav").string())};  // for Save As
  for (const Step& step : steps) {
    SCOPED_TRACE(step.item);
    if (std::strcmp(step.item, "MenuOpen") == 0) s.answers = {QString::fromStdString(Program().SourcePath)};
    Program().PreviewRunning = true;
    stops = 0;
    if (std::strcmp(step.item, "MenuProcess") == 0)
      ASSERT_TRUE(s.Process());
    else
      s.Item(step.item)->trigger();
    EXPECT_EQ(stops, step.stops ? 1 : 0);
    EXPECT_EQ(Program().PreviewRunning, !step.stops);
  }
  Program().StopPreview = nullptr;
}

TEST(FileCommands, AWorkingCopyOpenedAsTheFileIsNotProcessedOntoItself) {
  Session s;
  ProgramState& prog = Program();
  fs::create_directories(fs::path(prog.WorkingCopy1).parent_path());
  kvtest::Spit(prog.WorkingCopy1, eqtest::Wav(Format(2, 44100), Tone(1000, 2, 5000)));
  const std::string bytes = Slurp(prog.WorkingCopy1);
  s.Open(prog.WorkingCopy1);
  ASSERT_EQ(prog.SourcePath, prog.WorkingCopy1);
  s.Gain(0, 3);
  ModalLog().clear();
  s.Item("MenuProcess")->trigger();
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: Input File and Output are the same."));
  EXPECT_FALSE(s.Files().Running());
  EXPECT_EQ(Slurp(prog.WorkingCopy1), bytes);
  EXPECT_EQ(prog.WorkingSlot, 1);
}

// The program's Process and kelva25-process are one routine: the same file.
TEST(FileCommands, TheWorkingCopyEqualsWhatKelva25ProcessWrites) {
  Session s;
  const std::string src = s.WriteTone("same.wav", 2, 44100, 40000, 12000);
  s.Open(src);
  s.Frequency(0, 55);
  s.Gain(0, 7);
  s.Frequency(3, 30);
  s.Gain(3, -4);
  s.Frequency(4, 60);
  s.Gain(4, 5);
  ProgramState& prog = Program();
  prog.Bands.MasterGain = -1.5;
  const kv::eq::BandModel& m = prog.Bands;
  const std::string peak = std::to_string(m.Frequency[0]) + "," + std::to_string(m.Width[0]) + ",7," +
                           std::to_string(m.FilterType[0]);
  const std::string bands = " --peak " + peak + " --high-shelf " + std::to_string(m.Frequency[3]) + ",-4" +
                            " --low-shelf " + std::to_string(m.Frequency[4]) + ",5";
  for (const bool normalize : {false, true}) {
    SCOPED_TRACE(normalize);
    if (normalize)
      s.Files().ScanAndProcess(-1.0);
    else
      s.Files().ProcessOnly();
    ASSERT_TRUE(QTest::qWaitFor([&s] { return !s.Files().Running(); }, 20000));
    const std::string cli = (s.user / "cli.wav").string();
    const std::string command = std::string(KV_BINARY_DIR "/bin/kelva25-process --quiet") + bands +
                                (normalize ? " --normalize -1" : " --volume -1.5") + " '" +
                                (normalize ? prog.WorkingCopy1 : src) + "' '" + cli + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string ours = Slurp(prog.CurrentPath);
    ASSERT_GT(ours.size(), 160000u);
    EXPECT_TRUE(WithoutDate(ours) == WithoutDate(Slurp(cli)));
  }
}

// ---- The window during a run ----------------------------------------------------

namespace {
// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};
}  // namespace

// What a person sees of a process, and what Cancel leaves: the percentage of
// the stage under the bar, and after Cancel the current file, the undo state
// (also the copy Undo or Redo leads to, byte for byte), the caption and the
// working copies exactly as before the process; no partial copy anywhere.
TEST(FileCommands, CancelInTheProgressWindowLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    int processes;  // before the cancelled one
    bool undo;      // then one Undo
    bool normalize; // the cancelled run normalises (cancelled while it scans)
  } cases[] = {{"a first process", 0, false, false},
               {"after Process and Undo: Redo leads to the copy the run replaces", 1, true, false},
               {"after three processes: Undo leads to the copy the run replaces", 3, false, false},
               {"a normalising run, in its scan", 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.Open(s.WriteTone("cancel.wav", 2, 44100, 50000));  // seven blocks
    s.Gain(0, 3);
    for (int i = 0; i < c.processes; ++i) {
      s.Gain(0, static_cast<int16_t>(4 + i));  // each copy its own bytes
      ASSERT_TRUE(s.Process());
    }
    if (c.undo) s.Item("MenuUndo")->trigger();
    ProgramState& prog = Program();
    const ProgramState before = prog;
    const QString caption = s.main->windowTitle();
    const std::vector<std::string> items = s.EnabledItems();
    const std::string copy1 = Slurp(prog.WorkingCopy1), copy2 = Slurp(prog.WorkingCopy2);
    const std::set<std::string> files = kvtest::Entries(fs::path(prog.WorkingCopy1).parent_path());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> reached{-1};
    SetProcessGate([&reached, released](kv::files::ProcessStage, int32_t k, int32_t) {
      reached.store(k);
      if (k == 2) released.wait();
    });
    ModalLog().clear();
    if (c.normalize)
      s.Files().ScanAndProcess(-1.0);
    else
      s.Files().ProcessOnly();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached.load() == 2; }, 20000));
    FrmPct* pct = s.Files().Progress();
    ASSERT_NE(pct, nullptr);
    EXPECT_EQ(pct->windowTitle(), c.normalize ? QStringLiteral("Scanning...") : QStringLiteral("Processing..."));
    // Blocks 0 and 1 of 7 are read: 28 %.
    EXPECT_TRUE(QTest::qWaitFor([pct] { return pct->PercentLabel()->text() == QStringLiteral("28 %"); }, 5000))
        << pct->PercentLabel()->text().toStdString();
    ASSERT_TRUE(pct->CancelButton()->isVisible());
    ASSERT_TRUE(pct->CancelButton()->isEnabled());  // while the main window waits for the run
    QTest::mouseClick(pct->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(pct->CancelButton()->isEnabled());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.Files().Running(); }, 20000));
    SetProcessGate(nullptr);
    EXPECT_LE(reached.load(), 3);  // it stopped at the next block
    EXPECT_EQ(s.Files().Progress(), nullptr);
    EXPECT_TRUE(ModalLog().isEmpty()) << ModalLog().join(QLatin1Char('|')).toStdString();  // no message, no tip
    EXPECT_EQ(prog.CurrentPath, before.CurrentPath);
    EXPECT_EQ(prog.WorkingSlot, before.WorkingSlot);
    EXPECT_EQ(prog.UndoToOriginal, before.UndoToOriginal);
    EXPECT_EQ(prog.Modified, before.Modified);
    EXPECT_EQ(prog.SoundFile.DataOffset, before.SoundFile.DataOffset);
    EXPECT_EQ(prog.SoundFile.DataBytes, before.SoundFile.DataBytes);
    EXPECT_EQ(s.main->windowTitle(), caption);
    EXPECT_EQ(s.EnabledItems(), items);
    EXPECT_TRUE(s.main->isEnabled());
    EXPECT_FALSE(BusyPointerShown());
    EXPECT_EQ(Slurp(prog.WorkingCopy1), copy1);
    EXPECT_EQ(Slurp(prog.WorkingCopy2), copy2);
    EXPECT_EQ(kvtest::Entries(fs::path(prog.WorkingCopy1).parent_path()), files);
    // What Undo or Redo led to, it still leads to.
    if (c.undo) {
      s.Item("MenuRedo")->trigger();
      EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy1);
    } else if (c.processes == 3) {
      s.Item("MenuUndo")->trigger();
      EXPECT_EQ(prog.CurrentPath, prog.WorkingCopy2);
      EXPECT_EQ(Slurp(prog.CurrentPath), copy2);
    }
    // And the next process runs to its end as ever.
    ASSERT_TRUE(s.Process());
    EXPECT_TRUE(prog.Modified);
    EXPECT_TRUE(s.main->windowTitle().endsWith(QStringLiteral(" [modified]")));
  }
}

TEST(FileCommands, TheWindowAnswersWhileAFileProcesses) {
  Session s;
  const std::string first = s.WriteTone("long.wav", 2, 44100, 50000);  // seven blocks
  const std::string second = s.WriteTone("next.wav", 2, 44100, 50000);
  s.Open(first);
  s.Gain(0, 3);
  // Holds each run at its third block until the test lets it go.
  std::promise<void> release;
  std::atomic<int> reached{-1};
  auto hold = [&] {
    release = std::promise<void>();
    std::shared_future<void> released = release.get_future().share();
    reached.store(-1);
    SetProcessGate([&reached, released](kv::files::ProcessStage, int32_t k, int32_t) {
      reached.store(k);
      if (k == 2) released.wait();
    });
    s.Files().ProcessOnly();
    ASSERT_TRUE(s.Files().Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reached.load() == 2; }, 20000));
  };
  hold();

  // Timers fire and windows repaint while the worker is held.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1);
  PaintCounter counter;
  s.main->installEventFilter(&counter);
  s.main->update();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3 && counter.paints > 0; }, 5000));
  s.main->removeEventFilter(&counter);
  FrmPct* pct = s.Files().Progress();
  ASSERT_NE(pct, nullptr);
  EXPECT_TRUE(pct->isVisible());
  EXPECT_EQ(pct->windowTitle(), QStringLiteral("Processing..."));
  EXPECT_FALSE(pct->close());  // no control box: it stays for its run
  // Blocks 0, 1 and 2 of 7 were reported: the bar stands at block 2.
  EXPECT_TRUE(QTest::qWaitFor([pct] { return pct->Bar() == static_cast<int32_t>(2 * (133.0 / 7) + 1.0); }, 5000));
  EXPECT_EQ(kv_surface_pixel(pct->Picture()->surface(), 0, 0), 0x0000C0u);
  EXPECT_EQ(kv_surface_pixel(pct->Picture()->surface(), pct->Bar() + 1, 5),
            static_cast<uint32_t>(Program().SharedBackColor.rgb()) & 0xFFFFFFu);
  EXPECT_FALSE(s.main->isEnabled());
  EXPECT_TRUE(BusyPointerShown());

  // Nothing starts a second run; a file handed over waits for the end of the run.
  ModalLog().clear();
  s.Item("MenuProcess")->trigger();
  s.Item("MenuOpen")->trigger();
  ASSERT_TRUE(Program().OpenFile);
  Program().OpenFile(second);
  EXPECT_EQ(Program().SourcePath, first);
  EXPECT_TRUE(ModalLog().isEmpty());
  // Then it opens, after the question for the result just made (answered No).
  qputenv("KELVARA_TEST_ANSWER", "No");
  release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.Files().Running() && Program().SourcePath == second; }, 20000));
  EXPECT_TRUE(s.main->isEnabled());
  EXPECT_FALSE(BusyPointerShown());
  EXPECT_EQ(Program().WorkingSlot, 1);
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_TRUE(ModalLog()[0].startsWith(QStringLiteral("Current file not saved: ")));
  ModalLog().clear();

  // A close during a run asks nothing until the run has ended.
  s.Gain(0, 3);
  hold();
  qputenv("KELVARA_TEST_ANSWER", "No");
  EXPECT_FALSE(s.main->close());
  EXPECT_TRUE(ModalLog().isEmpty());
  EXPECT_TRUE(s.main->isVisible());

  release.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !s.main->isVisible(); }, 20000));
  EXPECT_EQ(s.Files().Progress(), nullptr);
  // The run ended first, then the window closed with its question.
  EXPECT_EQ(Program().WorkingSlot, 2);
  EXPECT_FALSE(BusyPointerShown());
  ASSERT_EQ(ModalLog().size(), 1);
  EXPECT_TRUE(ModalLog()[0].startsWith(QStringLiteral("Current file not saved: ")));
  EXPECT_EQ(s.asked.size(), 1u);  // the Open during the run asked nothing
}

// ---- The information window -----------------------------------------------------

TEST(FrmInfo, ShowsTheFactsInTheirForms) {
  Session s;
  // 1764000 bytes of stereo at 44100 Hz: ten seconds.
  const std::string longName = "Recordings_take1.wav";
  const std::string src = s.WriteTone(longName, 2, 44100, 441000, 100);
  s.Open(src);
  FrmInfo* info = s.Files().Info();
  ASSERT_NE(info, nullptr);  // created hidden by the header read
  EXPECT_FALSE(info->isVisible());
  EXPECT_EQ(info->windowTitle(), QStringLiteral("Info"));
  const QStringList expected = {QString::fromStdString(longName), " 44100", " 16", "stereo", "10.0", " 441000"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info->Value(i)->text(), expected[i]) << i;
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d-\\d{4}$")).match(info->Value(6)->text()).hasMatch());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(info->Value(7)->text()).hasMatch());
  EXPECT_EQ(info->Value(6)->text(), QDate::currentDate().toString(QStringLiteral("MM-dd-yyyy")));

  // The Info item shows it, checked; again closes it, unchecked.
  QAction* item = s.Item("MenuInfo");
  item->trigger();
  EXPECT_TRUE(info->isVisible());
  EXPECT_TRUE(item->isChecked());
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&s] { return s.Files().Info() == nullptr || !s.Files().Info()->isVisible(); }));

  // Mono, and a path of 20 characters or fewer shows whole.
  const std::string shortPath = "/tmp/kv" + std::to_string(getpid() % 100000) + ".wav";
  ASSERT_LE(shortPath.size(), 20u);
  kvtest::Spit(shortPath, eqtest::Wav(Format(1, 22050), Tone(5000, 1, 100)));
  s.Open(shortPath);
  fs::remove(shortPath);
  info = s.Files().Info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Value(0)->text(), QString::fromStdString(shortPath));
  EXPECT_EQ(info->Value(3)->text(), QStringLiteral("mono"));
  EXPECT_EQ(info->Value(5)->text(), QStringLiteral(" 5000"));
  EXPECT_EQ(info->Value(4)->text(), QStringLiteral("0.23"));
}

TEST(FileForms, LengthTailAndLeadingNumber) {
  EXPECT_EQ(LengthText(10.0), QStringLiteral("10.0"));
  EXPECT_EQ(LengthText(2.5), QStringLiteral("2.5"));
  EXPECT_EQ(LengthText(3.456), QStringLiteral("3.46"));
  EXPECT_EQ(LengthText(0.0), QStringLiteral("0.0"));
  EXPECT_EQ(PathTail(QStringLiteral("D:/Music/Recordings/take1.wav"), 20), QStringLiteral("Recordings/take1.wav"));
  EXPECT_EQ(PathTail(QStringLiteral("/a/b.wav"), 20), QStringLiteral("/a/b.wav"));
  EXPECT_EQ(PathTail(QStringLiteral("/x/\U0001F3B5\U0001F3B5song.wav"), 10), QStringLiteral("\U0001F3B5\U0001F3B5song.wav"));
  EXPECT_EQ(LeadingNumber(QStringLiteral("abc")), 0.0);
  EXPECT_EQ(LeadingNumber(QStringLiteral("-")), 0.0);
  EXPECT_EQ(LeadingNumber(QStringLiteral("-2x")), -2.0);
  EXPECT_EQ(LeadingNumber(QStringLiteral("-1.")), -1.0);
  EXPECT_EQ(LeadingNumber(QStringLiteral("1e")), 1.0);
}

TEST(FileCommands, ASoxFileOpensAndProcesses) {
  Session s;
  const std::string src = (s.user / "sox.wav").string();
  ASSERT_TRUE(eqtest::RunTool("sox -n -r 32000 -c 2 -b 16 '" + src + "' synth 0.5 sine 440 gain -6 2>/dev/null"));
  s.Open(src);
  EXPECT_EQ(Program().SourcePath, src);
  EXPECT_EQ(Program().SoundFile.SampleRate, 32000);
  s.Gain(2, -3);
  ASSERT_TRUE(s.Process());
  EXPECT_EQ(eqtest::ReadSamples(Program().CurrentPath).size(), eqtest::ReadSamples(src).size());
}

// ---- A save killed part-way -------------------------------------------------------

TEST(FileCommands, ASaveKilledAtAnyStepLeavesTheOldFileOrTheNewOneWhole) {
  kvtest::TestApp();
  struct Case {
    const char* step;
    bool named;   // the named temporary, as on a file system without unnamed ones
    bool killed;  // false: the step does not occur, the save ends
    bool renamed; // the new file has the name when killed
  } cases[] = {{"open", false, true, false}, {"sync", false, true, false}, {"link", false, true, false},
               {"rename", false, true, true}, {"open", true, true, false},  {"sync", true, true, false},
               {"link", true, false, true},   {"rename", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.named ? " named" : " unnamed"));
    kvtest::TempFolder home;
    for (const char* d : {"config", "cache", "run", "music"}) fs::create_directories(home / d);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string src = home / "music/kill.wav";
    const std::string old = eqtest::Wav(Format(2, 44100), Tone(40000, 2, 9000));
    kvtest::Spit(src, old);
    const std::string err = home / "err.txt";
    const pid_t pid = kvtest::StartProgram(
        {KV_BINARY_DIR "/bin/shell_save_child", src},
        {{"XDG_CONFIG_HOME", home / "config"}, {"XDG_CACHE_HOME", home / "cache"}, {"XDG_RUNTIME_DIR", home / "run"},
         {"QT_QPA_PLATFORM", "offscreen"}, {"KELVARA_TEST_AUTOCLOSE", "10"}, {"KELVARA_TEST_PAUSE_STEP", c.step},
         {"KELVARA_TEST_NAMED_TEMPORARY", c.named ? "1" : "0"}},
        err);
    ASSERT_GT(pid, 0);
    const std::string copy = home / ("cache/kelvara/EQ1" + std::to_string(pid) + ".WAV");
    bool killed = false;
    std::string processed;
    int status = 0;
    // Stops before the save (the settings' own replacements) are let go on.
    while (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
      if (kvtest::Slurp(err).find("saving") == std::string::npos) {
        ::kill(pid, SIGCONT);
        continue;
      }
      processed = kvtest::Slurp(copy);
      ::kill(pid, SIGKILL);
      killed = true;
      ::waitpid(pid, &status, 0);
      break;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(killed, c.killed) << kvtest::Slurp(err);
    const std::string now = kvtest::Slurp(src);
    if (killed) {
      EXPECT_EQ(code, 128 + SIGKILL);
      ASSERT_GT(processed.size(), 44u);
      EXPECT_TRUE(now == (c.renamed ? processed : old)) << now.size();
    } else {
      EXPECT_EQ(code, 0) << kvtest::Slurp(err);
      EXPECT_NE(now, old);
      EXPECT_EQ(now.size(), 44 + kvtest::GetLe32(now, 40) + 82);  // header, data and INFO chunk, whole
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

// The program started under a file size limit (the real prlimit, as a person
// or a service manager sets one) with settings it need not write back, so no
// earlier write has touched its signals: a process whose working copy meets
// the limit is reported with the system's reason and leaves no copy behind,
// and the program goes on.
TEST(FileCommands, UnderAFileSizeLimitAProcessSaysFileTooLargeAndCleansUp) {
  const std::string prlimit = "/usr/bin/prlimit";
  if (::access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  kvtest::TempFolder home;
  for (const char* d : {"config", "cache", "run", "music"}) fs::create_directories(home / d);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  // Every key present: the load writes nothing back.
  kvtest::Spit(home / "config/kelva25.ini",
               "[Monitor mode]\nLog. mode=True\n[Save windows position]\nSave=False\n"
               "[Show tips]\nShow Tip1=False\nShow Tip2=False\n"
               "[Equalizer window position]\nTop= 900\nLeft= 900\n[Monitor window position]\nTop= 900\nLeft= 900\n");
  const std::string src = home / "music/limit.wav";
  kvtest::Spit(src, eqtest::Wav(Format(2, 44100), Tone(40000, 2, 9000)));  // 160 kB of samples
  const std::string err = home / "err.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // As from a shell: the signal at its default (this test program may ignore it).
    ::signal(SIGXFSZ, SIG_DFL);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"XDG_CONFIG_HOME", home / "config"}, {"XDG_CACHE_HOME", home / "cache"},
             {"XDG_RUNTIME_DIR", home / "run"}, {"QT_QPA_PLATFORM", "offscreen"}, {"KELVARA_TEST_AUTOCLOSE", "10"}})
      ::setenv(k.c_str(), v.c_str(), 1);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    const std::string child = KV_BINARY_DIR "/bin/shell_save_child";
    ::execl(prlimit.c_str(), prlimit.c_str(), "--fsize=65536", child.c_str(), src.c_str(), nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const int code = kvtest::WaitExit(pid);
  const std::string said = kvtest::Slurp(err);
  EXPECT_EQ(code, 4) << said;  // ended by itself: the process failed, nothing to save
  EXPECT_NE(said.find("The file could not be processed: the working copy "), std::string::npos) << said;
  EXPECT_NE(said.find("(File too large)."), std::string::npos) << said;
  EXPECT_TRUE(kvtest::Entries(home / "cache/kelvara").empty());
  EXPECT_EQ(fs::file_size(src), 44u + 160000u);
}

// ---- The headroom line of the process preferences -------------------------------

namespace {

const QString kMeasuring = QString::fromUtf8(kv::files::kHeadroomMeasuring);

// Opens the Process dialog, waits for its headroom line, then presses OK; the
// line as it was shown.
QString HeadroomLineThenOk(Session& s) {
  qputenv("KELVARA_TEST_AUTOCLOSE", "60000");  // the dialog waits for the test
  QString line;
  QTimer::singleShot(0, [&line] {
    auto* d = qobject_cast<FrmProcessPrefs*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->HeadroomLabel()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([d] { return d->HeadroomLabel()->text() != kMeasuring; }, 20000));
    line = d->HeadroomLabel()->text();
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");  // the distortion message answers itself
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  });
  const std::string source = Program().CurrentPath;
  s.Item("MenuProcess")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&s] { return !s.Files().Running(); }, 20000));
  // Back to the file the line was about, for the next try.
  s.Item("MenuUndo")->trigger();
  EXPECT_EQ(Program().CurrentPath, source);
  return line;
}

}  // namespace

TEST(FileCommands, TheHeadroomLineTellsWhatThePlainProcessThenClips) {
  Session s;
  s.Open(s.WriteTone("headroom.wav", 2, 44100, 30000, 31000));
  s.Gain(0, 6);
  Program().Bands.MasterGain = 3.0;
  ModalLog().clear();
  const QString line = HeadroomLineThenOk(s);
  // "Peak after equalising: +2.4 dBFS: 1234 samples would clip; a volume of −2.45 dB or lower avoids it"
  const QString head = QStringLiteral("Peak after equalising: +");
  ASSERT_TRUE(line.startsWith(head)) << line.toStdString();
  const qsizetype countAt = line.indexOf(QStringLiteral(" dBFS: ")) + 7;
  const QString volumeText = QStringLiteral(" samples would clip; a volume of ");
  const qsizetype countEnd = line.indexOf(volumeText);
  ASSERT_GT(countEnd, countAt) << line.toStdString();
  const QString count = line.mid(countAt, countEnd - countAt);
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: Distortion has occured (%1 samples out of range). Please, "
                                     "decrease the value of volume slider").arg(count));
  const qsizetype volumeAt = countEnd + volumeText.size();
  ASSERT_TRUE(line.endsWith(QStringLiteral(" dB or lower avoids it"))) << line.toStdString();
  // A sign, then two decimals; the minus is U+2212.
  QString volume = line.mid(volumeAt, line.size() - volumeAt - 22);
  ASSERT_TRUE(volume.startsWith(QChar(0x2212)) || volume.startsWith(QLatin1Char('+'))) << line.toStdString();
  volume.replace(QChar(0x2212), QLatin1Char('-'));
  ASSERT_EQ(volume.indexOf(QLatin1Char('.')), volume.size() - 3) << line.toStdString();
  const double safe = volume.toDouble();
  ASSERT_LT(safe, 3.0) << line.toStdString();

  // At the suggested volume the line says it fits and the run clips nothing;
  // 0.01 dB more clips.
  Program().Bands.MasterGain = safe;
  ModalLog().clear();
  const QString fits = HeadroomLineThenOk(s);
  EXPECT_TRUE(fits.startsWith(QStringLiteral("Peak after equalising: "))) << fits.toStdString();
  EXPECT_TRUE(fits.endsWith(QStringLiteral(" dBFS (fits)"))) << fits.toStdString();
  EXPECT_TRUE(ModalLog().filter(QStringLiteral("Distortion")).isEmpty()) << ModalLog().join(' ').toStdString();
  Program().Bands.MasterGain = (std::lround(safe * 100) + 1) / 100.0;
  ModalLog().clear();
  const QString louder = HeadroomLineThenOk(s);
  EXPECT_TRUE(louder.contains(QStringLiteral(" samples would clip; a volume of "))) << louder.toStdString();
  EXPECT_FALSE(ModalLog().filter(QStringLiteral("Distortion")).isEmpty());
}

TEST(FileCommands, CancelWhileTheHeadroomLineComputesStopsIt) {
  Session s;
  s.Open(s.WriteTone("long.wav", 2, 44100, 100000, 8000));
  s.Gain(0, 6);
  const int16_t slot = Program().WorkingSlot;
  std::atomic<bool> held{false};
  SetHeadroomGate([&held](int32_t k, const std::atomic<bool>& stop) {
    if (k != 1) return;
    held.store(true);
    while (!stop.load()) std::this_thread::yield();  // holds the pass until the dialog goes
  });
  qputenv("KELVARA_TEST_AUTOCLOSE", "60000");
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<FrmProcessPrefs*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&held] { return held.load(); }, 20000));
    shown = d->HeadroomLabel()->text();
    QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
  });
  s.Item("MenuProcess")->trigger();
  qputenv("KELVARA_TEST_AUTOCLOSE", "20");
  SetHeadroomGate(nullptr);
  EXPECT_EQ(shown, kMeasuring);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The dialog's end stopped the pass at its next block; nothing was processed.
  EXPECT_EQ(LastHeadroomStatus(), kv::files::HeadroomStatus::kStopped);
  EXPECT_FALSE(s.Files().Running());
  EXPECT_EQ(Program().WorkingSlot, slot);
}

// ---- Qt's own file dialogs ---------------------------------------------------------

namespace {
// Pastes `path` into the file dialog that is up and presses Enter, as a person would.
void TypeIntoFileDialog(const QString& path, const QString& title, QFileDialog::AcceptMode mode,
                        QFileDialog::FileMode files, bool* seen) {
  QTimer::singleShot(0, [=] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), title);
    EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("Wave Files (*.wav)")});
    EXPECT_EQ(d->acceptMode(), mode);
    EXPECT_EQ(d->fileMode(), files);
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // Pasted in whole, then Enter. (Typed with the focus there, the text
    // also takes the place of the name the dialog offered in its list.)
    d->selectFile(path);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
    *seen = true;
  });
}
}  // namespace

// Open and Save As start where they were last used (kept in the settings
// file, so also at the next start), Open the first time in the folder the
// program was started from, Save As the first time beside the opened file;
// Save As always offers the opened file's name. A stored folder that is gone
// is not used.
TEST(FileCommands, FileDialogsStartWhereTheyWereLastUsed) {
  Session s;
  const fs::path other = s.box.root / "elsewhere";
  const fs::path saved = s.box.root / "saved";
  fs::create_directories(other);
  fs::create_directories(saved);
  const std::string first = s.WriteTone("first.wav", 2, 44100, 1000);
  const std::string second = (other / "second.wav").string();
  kvtest::Spit(second, Slurp(first));
  ProgramState& prog = Program();
  const QString programFolder = prog.ProgramFolder;
  ASSERT_FALSE(programFolder.isEmpty());

  s.Open(first);
  ASSERT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(s.asked.back().folder, programFolder);  // never used: where the program started
  s.Open(second);
  EXPECT_EQ(s.asked.back().folder, QString::fromStdString(s.user.string()));  // the folder of first.wav
  s.Item("MenuOpen")->trigger();  // cancelled: the last folder stays
  EXPECT_EQ(s.asked.back().folder, QString::fromStdString(other.string()));
  s.Item("MenuOpen")->trigger();
  EXPECT_EQ(s.asked.back().folder, QString::fromStdString(other.string()));

  s.answers.push_back(QString::fromStdString((saved / "copy.wav").string()));
  s.Item("MenuSaveAs")->trigger();
  EXPECT_EQ(s.asked.back().title, QStringLiteral("Save File As"));
  EXPECT_EQ(s.asked.back().folder, QString::fromStdString(other.string()));  // beside the opened file
  EXPECT_EQ(s.asked.back().fileName, QStringLiteral("second.wav"));
  ASSERT_TRUE(fs::exists(saved / "copy.wav"));
  s.Item("MenuSaveAs")->trigger();
  EXPECT_EQ(s.asked.back().folder, QString::fromStdString(saved.string()));  // where Save As was used
  EXPECT_EQ(s.asked.back().fileName, QStringLiteral("second.wav"));

  // Kept at exit, and used by the next start.
  qputenv("KELVARA_TEST_ANSWER", "No");
  ASSERT_TRUE(s.main->close());
  qunsetenv("KELVARA_TEST_ANSWER");
  const std::string ini = s.box.Ini();
  EXPECT_NE(ini.find("[File dialogs]\nOpen=" + other.string() + "\nSave As=" + saved.string() + "\n"),
            std::string::npos)
      << ini;
  Program().Settings = kv::settings::Load(Program().SettingsPath, {});
  EXPECT_EQ(Program().Settings.OpenFolder, other.string());
  // A stored folder that is gone: the first time's folders again.
  fs::remove_all(other);
  s.Item("MenuOpen")->trigger();
  EXPECT_EQ(s.asked.back().folder, programFolder);
}

TEST(FileCommands, QtsFileDialogsOpenAndSaveAs) {
  Session s;
  SetFileChooser(nullptr);
  qputenv("KELVARA_TEST_AUTOCLOSE", "10000");  // the test answers the dialogs itself
  const std::string src = s.WriteTone("dialog.wav", 2, 44100, 1000);
  bool seen = false;
  TypeIntoFileDialog(QString::fromStdString(src), QStringLiteral("Open File"), QFileDialog::AcceptOpen,
                     QFileDialog::ExistingFile, &seen);
  s.Item("MenuOpen")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(Program().SourcePath, src);

  // A name typed without a suffix gets ".wav".
  seen = false;
  TypeIntoFileDialog(QString::fromStdString((s.user / "copy").string()), QStringLiteral("Save File As"),
                     QFileDialog::AcceptSave, QFileDialog::AnyFile, &seen);
  s.Item("MenuSaveAs")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(Slurp((s.user / "copy.wav").string()), Slurp(src));

  // An existing name: the dialog asks before overwriting; No keeps the file.
  kvtest::Spit((s.user / "copy.wav").string(), "old");
  for (const auto& [answer, expected] : {std::pair{QMessageBox::No, std::string("old")}, std::pair{QMessageBox::Yes, Slurp(src)}}) {
    seen = false;
    TypeIntoFileDialog(QString::fromStdString((s.user / "copy.wav").string()), QStringLiteral("Save File As"),
                       QFileDialog::AcceptSave, QFileDialog::AnyFile, &seen);
    bool asked = false;
    QTimer::singleShot(50, [&, answer = answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      asked = true;
      box->button(answer)->click();
      if (answer == QMessageBox::No)
        QTimer::singleShot(0, [] {
          if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) d->reject();
        });
    });
    s.Item("MenuSaveAs")->trigger();
    EXPECT_TRUE(seen && asked);
    EXPECT_EQ(Slurp((s.user / "copy.wav").string()), expected);
  }

  // Qt's dialogs themselves start where they should: Save As in the folder it
  // was last used in with the opened file's name filled in, Open in its own.
  const fs::path away = s.box.root / "away";
  fs::create_directories(away);
  Program().Settings.OpenFolder = away.string();
  for (const char* item : {"MenuSaveAs", "MenuOpen"}) {
    SCOPED_TRACE(item);
    QString folder, name;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      folder = d->directory().absolutePath();
      if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name = edit->text();
      d->reject();
    });
    s.Item(item)->trigger();
    const bool saveAs = std::string(item) == "MenuSaveAs";
    EXPECT_EQ(folder, QString::fromStdString(saveAs ? s.user.string() : away.string()));
    EXPECT_EQ(name, saveAs ? QStringLiteral("dialog.wav") : QString());
  }
}

// Pictures for a person to look at: run by scripts/screenshots.sh, not by CTest.
TEST(Screenshots, InfoProcessPreferencesAndProgress) {
  Session s;
  s.Open(s.WriteTone("picture.wav", 2, 44100, 44100));
  s.Item("MenuInfo")->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.Files().Info()));
  ASSERT_TRUE(s.Files().Info()->grab().save(kvtest::TestOutputPath("kelva25_info.png")));
  FrmProcessPrefs prefs(s.main);
  prefs.NormalizeOption()->setChecked(true);
  prefs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&prefs));
  ASSERT_TRUE(prefs.grab().save(kvtest::TestOutputPath("kelva25_process_prefs.png")));
  FrmPct pct(s.main);
  pct.SetStage(QStringLiteral("Processing..."));
  pct.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pct));
  pct.SetBar(60);
  ASSERT_TRUE(pct.grab().save(kvtest::TestOutputPath("kelva25_progress.png")));
}

// ---- The loudness choice of the process preferences ------------------------------

TEST(FrmProcessPrefs, TheLoudnessChoiceChecksItsTargetAndCeiling) {
  kvtest::TestApp();
  qputenv("KELVARA_TEST_AUTOCLOSE", "20");
  FrmProcessPrefs d;
  EXPECT_FALSE(d.LoudnessOption()->isChecked());
  EXPECT_FALSE(d.LoudnessBox()->isEnabled());
  EXPECT_FALSE(d.CeilingBox()->isEnabled());
  EXPECT_EQ(d.LoudnessBox()->currentText(), QStringLiteral("-16"));
  EXPECT_EQ(d.CeilingBox()->currentText(), QStringLiteral("-1"));
  d.show();
  QTest::mouseClick(d.LoudnessOption(), Qt::LeftButton, {}, QPoint(8, d.LoudnessOption()->height() / 2));
  ASSERT_TRUE(d.LoudnessOption()->isChecked());
  EXPECT_TRUE(d.LoudnessBox()->isEnabled());
  EXPECT_TRUE(d.CeilingBox()->isEnabled());
  EXPECT_FALSE(d.LevelBox()->isEnabled());
  struct Case {
    const char *target, *ceiling;
    const char* refusal;  // null: accepted
    double lufs, dbtp;
  } cases[] = {{"-41", "-1", "Kelvara: Loudness target is out of range. (Range: -40 - -5 LUFS)", 0, 0},
               {"-4", "-1", "Kelvara: Loudness target is out of range. (Range: -40 - -5 LUFS)", 0, 0},
               {"-23", "0.5", "Kelvara: True peak ceiling is out of range. (Range: -9 - 0 dBTP)", 0, 0},
               {"-14", "-9.5", "Kelvara: True peak ceiling is out of range. (Range: -9 - 0 dBTP)", 0, 0},
               {"-40", "-9", nullptr, -40.0, -9.0},
               {"-5 LUFS", "0", nullptr, -5.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.ceiling);
    d.setResult(0);
    d.show();
    ModalLog().clear();
    d.LoudnessBox()->setEditText(QString::fromLatin1(c.target));
    d.CeilingBox()->setEditText(QString::fromLatin1(c.ceiling));
    QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(ModalLog().isEmpty());
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_EQ(d.LoudnessTarget(), c.lufs);
      EXPECT_EQ(d.TruePeakCeiling(), c.dbtp);
    } else {
      ASSERT_EQ(ModalLog().size(), 1);
      EXPECT_EQ(ModalLog()[0], QString::fromLatin1(c.refusal));
      EXPECT_TRUE(d.isVisible());
    }
  }
}

namespace {

// The dialog's loudness line once measured, with the loudness choice at
// target and ceiling; then OK and the run's end.
QString LoudnessLineThenOk(Session& s, const char* target, const char* ceiling) {
  qputenv("KELVARA_TEST_AUTOCLOSE", "60000");
  QString line;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<FrmProcessPrefs*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->LoudnessLabel()->isVisible());
    d->LoudnessOption()->setChecked(true);
    d->LoudnessBox()->setEditText(QString::fromLatin1(target));
    d->CeilingBox()->setEditText(QString::fromLatin1(ceiling));
    EXPECT_TRUE(QTest::qWaitFor([d] { return d->LoudnessLabel()->text().contains(QStringLiteral("Normalised")) ||
                                             d->LoudnessLabel()->text().contains(QStringLiteral("none")); },
                                20000));
    line = d->LoudnessLabel()->text();
    qputenv("KELVARA_TEST_AUTOCLOSE", "20");
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
  });
  s.Item("MenuProcess")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&s] { return !s.Files().Running(); }, 20000));
  return line;
}

// The number after `before` in a line with U+2212 minus signs.
double NumberAfter(const QString& line, const QString& before) {
  const qsizetype at = line.indexOf(before);
  if (at < 0) return std::nan("");
  QString rest = line.mid(at + before.size());
  rest.replace(QChar(0x2212), QLatin1Char('-'));
  return std::strtod(rest.toStdString().c_str(), nullptr);
}

}  // namespace

// What the line says before OK is what the run then writes: its loudness at
// the target (or its true peak at the ceiling), as a scan of the result reads.
TEST(FileCommands, TheLoudnessLineShowsWhatTheLoudnessProcessWrites) {
  Session s;
  s.Open(s.WriteTone("speech.wav", 2, 44100, 120000, 4000));
  s.Gain(0, 6);
  Program().Bands.MasterGain = -20.0;  // not used by the loudness flow
  struct Case {
    const char *target, *ceiling, *decides;
  } cases[] = {{"-20", "-1", "(the loudness target decides)"}, {"-6", "-9", "(the true-peak ceiling decides)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string source = Program().CurrentPath;
    const QString line = LoudnessLineThenOk(s, c.target, c.ceiling);
    EXPECT_TRUE(line.endsWith(QString::fromLatin1(c.decides))) << line.toStdString();
    const double lufs = NumberAfter(line, QStringLiteral("Normalised: "));
    ASSERT_NE(Program().CurrentPath, source);
    kv::files::SoundFileInfo info;
    ASSERT_EQ(kv::files::ReadWaveHeader(Program().CurrentPath, info).status, kv::files::HeaderStatus::kOk);
    const kv::files::LoudnessResult written = kv::files::ScanLoudnessFile(Program().CurrentPath, info, {}, 0.0);
    EXPECT_NEAR(written.input.integratedLufs, lufs, 0.1);
    EXPECT_NEAR(written.input.truePeakDbtp, NumberAfter(line.mid(line.indexOf(QStringLiteral("Normalised"))),
                                                        QStringLiteral("true peak ")),
                0.1);
    s.Item("MenuUndo")->trigger();
  }
  EXPECT_NEAR(NumberAfter(LoudnessLineThenOk(s, "-20", "-1"), QStringLiteral("Normalised: ")), -20.0, 0.05);
}

TEST(FileCommands, SilenceCannotBeNormalisedToALoudness) {
  Session s;
  s.Open(s.WriteTone("silence.wav", 2, 44100, 60000, 0));
  s.Gain(0, 6);
  ModalLog().clear();
  const QString line = LoudnessLineThenOk(s, "-16", "-1");
  EXPECT_EQ(line, QStringLiteral("Loudness after equalising: none (silence, or less than 0.4 s of sound), so it "
                                 "cannot be normalised"));
  EXPECT_EQ(s.Last(), QStringLiteral("Kelvara: ") + QString::fromLatin1(kv::files::kMsgNoLoudness));
  EXPECT_EQ(Program().WorkingSlot, 1);  // nothing became current
}
