// The presets dialog driven as a person drives it: typing names, clicking
// entries and buttons, answering its questions; on a bare band model and on
// bank files made in the test.
#include <QSignalSpy>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/equalizer/BandModel.h"
#include "app/files/Headroom.h"
#include "app/presets/EqImport.h"
#include "app/dialogs/FrmPresets.h"
#include "app/messages/Messages.h"
#include "platform/testing/Files.h"
#include "platform/testing/QtTestApp.h"

namespace {

namespace fs = std::filesystem;
using kv::presets::PresetRecord;

// Gives each test a folder of its own, a band model at its defaults and a list of what the dialog
// applied. The order of the members matters: dir and bankPath are initialised from folder, so it
// has to be declared before them.
struct PresetsDialog : ::testing::Test {
  kvtest::TempFolder folder;
  fs::path dir = folder.path();
  std::string bankPath = folder / "kelva.prs";
  int32_t rate = 44100;
  kv::eq::BandModel model;
  kv::eq::ControlState controls;
  std::vector<PresetRecord> applied;

  // The application object has to exist before a test builds a widget. The answer and the message
  // log outlive a test within the process, so they are reset here; otherwise ModalLog().back()
  // could show a message of the test before.
  void SetUp() override {
    kvtest::TestApp();
    kv::eq::ResetBands(model, controls, rate);
    qputenv("KELVARA_TEST_AUTOCLOSE", "0");
    qunsetenv("KELVARA_TEST_ANSWER");
    kv::shell::ModalLog().clear();
  }
  void TearDown() override {
    qunsetenv("KELVARA_TEST_AUTOCLOSE");
    qunsetenv("KELVARA_TEST_ANSWER");
  }

  // The dialog gets a pointer to bankPath, so a switch of bank shows up in the fixture's own
  // string. The rate is read at this call, so a test that needs another one sets it before calling
  // Host. The capture reads the model when it is called, so knob changes made after opening count.
  kv::shell::PresetsHost Host(std::function<std::string(QWidget*)> chooser = {}) {
    kv::shell::PresetsHost h;
    h.bankPath = &bankPath;
    h.rate = rate;
    h.capture = [this](PresetRecord& r) { kv::presets::CaptureSettings(r, model, controls); };
    h.apply = [this](const PresetRecord& r) {
      applied.push_back(r);
      return std::string();
    };
    h.chooseBank = std::move(chooser);
    return h;
  }

  // A record of the band defaults at 44100 Hz under a name.
  static PresetRecord Defaults(const char* name) {
    kv::eq::BandModel m;
    kv::eq::ControlState c;
    kv::eq::ResetBands(m, c, 44100);
    PresetRecord r;
    kv::presets::CaptureSettings(r, m, c);
    kv::presets::SetName(r, name);
    return r;
  }

  // Replaces the file with the encoded records, one straight after another with no header. They
  // keep the order given, which lets a test tell record order from list order.
  void WriteRecords(const std::string& path, const std::vector<PresetRecord>& records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const PresetRecord& r : records) {
      uint8_t bytes[kv::presets::kRecordBytes];
      kv::presets::EncodeRecord(r, bytes);
      out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
  }

  static QStringList Listed(const kv::shell::FrmPresets& d) {
    QStringList out;
    // Names may carry padding blanks, so they are trimmed before being compared.
    for (int i = 0; i < d.presetList()->count(); ++i) out << d.presetList()->item(i)->text().trimmed();
    return out;
  }

  static void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  // The click goes to the viewport, which is the widget that receives the list's mouse events, at
  // the middle of the row's rectangle. Setting the row alone would not exercise a real click.
  static void Select(kv::shell::FrmPresets& d, int row) {
    QListWidget* list = d.presetList();
    list->setCurrentRow(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
  // Sends the text key by key, so the box's handlers run as they do for typing; the tests of odd
  // names insert the text in one go instead.
  static void Type(kv::shell::FrmPresets& d, const QString& text) {
    d.nameBox()->clear();
    QTest::keyClicks(d.nameBox(), text);
  }
};

TEST_F(PresetsDialog, OpensOnTheBankWithEntryButtonsOff) {
  WriteRecords(bankPath, {Defaults("Zed"), Defaults("alpha"), Defaults("Mid")});
  kv::shell::FrmPresets d(Host());
  d.show();
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Presets"));
  // The records are stored as Zed, alpha, Mid and listed without regard to case. An order by
  // character code would put alpha last, because capitals sort before small letters.
  EXPECT_EQ(Listed(d), (QStringList{"alpha", "Mid", "Zed"}));
  for (QPushButton* b : {d.addButton(), d.loadButton(), d.updateButton(), d.deleteButton()}) EXPECT_FALSE(b->isEnabled());
  EXPECT_EQ(d.focusWidget(), d.nameBox());
  // One selected entry is enough to enable the three buttons that act on an entry.
  Select(d, 1);
  EXPECT_TRUE(d.loadButton()->isEnabled());
  EXPECT_TRUE(d.updateButton()->isEnabled());
  EXPECT_TRUE(d.deleteButton()->isEnabled());
}

TEST_F(PresetsDialog, RateTestLowersOrRefuses) {
  // Both records have a high shelf reaching to 16000, which 22050 Hz does not allow; the test
  // expects a limit of 8000. A frequency of 6000 still fits below that, so the range is lowered
  // and the record loads, while 9000 does not and the load is refused.
  PresetRecord lowered = Defaults("Lowered");
  lowered.High.RangeMax = 16000;
  lowered.High.Frequency = 6000;
  PresetRecord tooHigh = Defaults("TooHigh");
  tooHigh.High.RangeMax = 16000;
  tooHigh.High.Frequency = 9000;
  WriteRecords(bankPath, {lowered, tooHigh});
  rate = 22050;
  kv::shell::FrmPresets d(Host());
  d.show();
  Select(d, 0);
  Click(d.loadButton());
  ASSERT_TRUE(d.chosen().has_value());
  EXPECT_EQ(d.bank().Records[*d.chosen()].High.RangeMax, 8000);  // lowered in memory only
  // The lowering must not count as an edit of the bank.
  EXPECT_FALSE(d.bank().Modified);
  EXPECT_EQ(d.nameBox()->text(), QStringLiteral("Lowered"));
  // After a load the name stands in the box fully selected, so typing replaces it.
  EXPECT_EQ(d.nameBox()->selectedText(), QStringLiteral("Lowered"));

  Select(d, 1);
  Click(d.loadButton());
  // The first load had set a choice; a refused load clears it, so OK cannot apply the preset
  // chosen before.
  EXPECT_FALSE(d.chosen().has_value());
  ASSERT_FALSE(kv::shell::ModalLog().isEmpty());
  EXPECT_EQ(kv::shell::ModalLog().back(),
            QStringLiteral("Kelvara: The presets with the name TooHigh isn't compatible with the current sampling "
                           "rate. Please, read carefully the help file to know more about the possible causes."));
}

TEST_F(PresetsDialog, TypeOneLimitAtFactorTwo) {
  // 11025 / 2 = 5512.5, floored to hundreds: 5500.
  PresetRecord fits = Defaults("Fits");
  // Lies above the same limit: its 6000 is more than 5500, so it must be refused, while Fits sits
  // exactly on 5500 and must pass.
  PresetRecord over = Defaults("Over");
  // The two records differ in frequency alone, so that is what decides between load and refusal.
  for (PresetRecord* r : {&fits, &over}) {
    r->Band[1].TypeFlag = kv::presets::kTrue;
    r->Band[1].WidthFactor = 2.0f;
    r->Band[1].RangeMax = 8000;
  }
  fits.Band[1].Frequency = 5500;
  over.Band[1].Frequency = 6000;
  WriteRecords(bankPath, {fits, over});
  kv::shell::FrmPresets d(Host());
  d.show();
  Select(d, 0);
  Click(d.loadButton());
  ASSERT_TRUE(d.chosen().has_value());
  // The stored range of 8000 is cut to the limit in memory.
  EXPECT_EQ(d.bank().Records[*d.chosen()].Band[1].RangeMax, 5500);
  Select(d, 1);
  Click(d.loadButton());
  EXPECT_FALSE(d.chosen().has_value());
  // The band's message says "sample rate" where the shelf's says "sampling rate", so the two texts
  // are compared separately and word for word.
  EXPECT_EQ(kv::shell::ModalLog().back(),
            QStringLiteral("Kelvara: The presets with the name Over isn't compatible with the current sample "
                           "rate. Please, read carefully the help file to know more about the possible causes."));
}

TEST_F(PresetsDialog, NamesThatDifferOnlyInCaseOrBlanksAreRefused) {
  WriteRecords(bankPath, {Defaults("Rock")});
  kv::shell::FrmPresets d(Host());
  d.show();
  // One dialog serves the three spellings, since a refused Add leaves the bank as it was. The
  // message quotes the name as typed, without its outer blanks, and not the stored spelling: for
  // "rock" it says rock, not Rock.
  for (const char* typed : {"rock", "  Rock ", "ROCK"}) {
    Type(d, QString::fromLatin1(typed));
    ASSERT_TRUE(d.addButton()->isEnabled());
    Click(d.addButton());
    EXPECT_EQ(kv::shell::ModalLog().back(),
              QStringLiteral("Kelvara: A presets with the name ") + QString::fromLatin1(typed).trimmed() +
                  QStringLiteral(" already exists. To create a new preset use another name. To replace an "
                                 "existing preset use the Update button."))
        << typed;
    EXPECT_EQ(d.bank().List.size(), 1u);
    EXPECT_FALSE(d.bank().Modified);
  }
}

// A name the bank cannot hold as typed is refused at Add with its reason,
// never cut, changed or stored blank; OK then leaves the bank as it was.
TEST_F(PresetsDialog, NamesTheBankCannotHoldAreRefusedAndTheBankStaysAsItWas) {
  WriteRecords(bankPath, {Defaults("Rock")});
  // The whole content is kept, not just its size, so a changed byte would show as well.
  const std::string before = kvtest::Slurp(bankPath);
  // The cases cover a name of blanks alone, one a single character over the limit of 32, a natural
  // phrase of 37, a letter outside Latin-1 and a control character. The message shows the letter
  // itself but names the tab by its code, as a tab cannot be seen.
  const struct {
    QString typed;
    const char* says;
  } cases[] = {
      {QStringLiteral("   "), "A preset needs a name"},
      {QString(33, QLatin1Char('x')), "is 33 characters long; a preset name holds at most 32."},
      {QStringLiteral("Long vocal chain for the podcast show"), "is 37 characters long"},
      {QStringLiteral("Ŝtar Ŝtar"), "cannot store (Ŝ)"},
      {QStringLiteral("Tab\there"), "cannot store (U+0009)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // A new dialog for each case, because each one ends with OK, which closes it.
    kv::shell::FrmPresets d(Host());
    d.show();
    d.nameBox()->clear();
    d.nameBox()->insert(c.typed);  // as a paste puts it there
    ASSERT_EQ(d.nameBox()->text(), c.typed);  // the box holds all of it, nothing cut
    ASSERT_TRUE(d.addButton()->isEnabled());
    // Emptied so that the size check below proves that exactly one message was shown for this Add.
    kv::shell::ModalLog().clear();
    Click(d.addButton());
    ASSERT_EQ(kv::shell::ModalLog().size(), 1);
    EXPECT_TRUE(kv::shell::ModalLog().back().contains(QString::fromUtf8(c.says)))
        << kv::shell::ModalLog().back().toStdString();
    EXPECT_EQ(Listed(d), (QStringList{"Rock"}));
    EXPECT_FALSE(d.bank().Modified);
    Click(d.okButton());
    EXPECT_EQ(kvtest::Slurp(bankPath), before);
  }
  // The longest name that fits, and Latin-1 letters, are stored exactly.
  kv::shell::FrmPresets d(Host());
  d.show();
  // 31 characters, six of them accented. In UTF-8 that makes 37 bytes, so a limit counted in bytes
  // would wrongly refuse the name; the size check below guards the premise.
  const QString fits = QStringLiteral("Éclair d'été, très très doux ÿ!");
  ASSERT_EQ(fits.size(), 31);
  for (const QString& name : {fits, QString(32, QLatin1Char('y'))}) {
    d.nameBox()->clear();
    d.nameBox()->insert(name);
    Click(d.addButton());
  }
  Click(d.okButton());
  kv::presets::Bank reread;
  std::string error;
  ASSERT_TRUE(kv::presets::ReadBank(bankPath, reread, error, false)) << error;
  // Rock and the two names just added.
  ASSERT_EQ(reread.List.size(), 3u);
  QStringList stored;
  for (const auto& e : reread.List) stored << QString::fromStdString(kv::presets::Latin1ToUtf8(e.Name));
  // The stored name fills 32 places, so the name of 31 characters comes back with one blank after
  // it, while the one of 32 comes back as typed.
  EXPECT_TRUE(stored.contains(fits + QLatin1Char(' '))) << stored.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(stored.contains(QString(32, QLatin1Char('y'))));
}

TEST_F(PresetsDialog, AddAndDeleteInOneOpeningActOnTheSelectedRecord) {
  // The gains 3 and 9 mark the records, so the checks further down can tell which record is which
  // without relying on names.
  PresetRecord a = Defaults("A"), c = Defaults("C");
  a.High.Gain = 3;
  c.High.Gain = 9;
  WriteRecords(bankPath, {a, c});
  kv::shell::FrmPresets d(Host());
  d.show();

  // B is captured from the current settings and lands between A and C in
  // the list but after them in the records.
  kv::eq::OnGainKnob(model, controls, kv::eq::kHighShelf, 6, rate);
  Type(d, QStringLiteral("B"));
  Click(d.addButton());
  EXPECT_EQ(Listed(d), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(d.presetList()->currentRow(), 1);
  EXPECT_TRUE(d.bank().Modified);
  // The records now stand as A, C, B and the list as A, B, C, so the middle entry has to point at
  // record 2. Code that used the row as the record number would reach C here.
  EXPECT_EQ(d.bank().List[1].Index, 2u);

  // Update of B takes the settings of now.
  kv::eq::OnGainKnob(model, controls, kv::eq::kHighShelf, 7, rate);
  // Stays set to the end of the test, so it also answers the question asked by Delete.
  qputenv("KELVARA_TEST_ANSWER", "Yes");
  Select(d, 1);
  Click(d.updateButton());
  EXPECT_EQ(kv::shell::ModalLog().back(),
            QStringLiteral("Kelvara: Are you sure you want to replace B with the current settings ?"));
  EXPECT_EQ(d.bank().Records[2].High.Gain, 7);
  // Record 0 is A; its gain of 3 shows that Update wrote to B alone.
  EXPECT_EQ(d.bank().Records[0].High.Gain, 3);

  // Delete A: the list shifts, records stay where they are.
  Select(d, 0);
  Click(d.deleteButton());
  EXPECT_EQ(kv::shell::ModalLog().back(), QStringLiteral("Kelvara: Are you sure you want to delete A ?"));
  EXPECT_EQ(Listed(d), (QStringList{"B", "C"}));
  // Deleting clears the name and the selection, so nothing is left for the entry buttons to act
  // on.
  EXPECT_TRUE(d.nameBox()->text().isEmpty());
  for (QPushButton* b : {d.addButton(), d.loadButton(), d.updateButton(), d.deleteButton()}) EXPECT_FALSE(b->isEnabled());

  // Load acts on the selected entry's record, and OK writes the list order
  // and applies that record.
  Select(d, 0);
  Click(d.loadButton());
  ASSERT_TRUE(d.chosen().has_value());
  // B is now in row 0 yet still at record 2, since Delete took away the list entry and did not
  // move the records.
  EXPECT_EQ(*d.chosen(), 2u);
  Click(d.okButton());
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].High.Gain, 7);
  kv::presets::Bank reread;
  std::string error;
  ASSERT_TRUE(kv::presets::ReadBank(bankPath, reread, error));
  // OK writes what the list holds, in its order: A is gone, B with gain 7 comes first and C with
  // gain 9 second, though C stood before B in memory.
  ASSERT_EQ(reread.Records.size(), 2u);
  EXPECT_EQ(kv::presets::TrimmedName(kv::presets::StoredName(reread.Records[0])), "B");
  EXPECT_EQ(reread.Records[0].High.Gain, 7);
  EXPECT_EQ(reread.Records[1].High.Gain, 9);
}

TEST_F(PresetsDialog, NoToAQuestionChangesNothing) {
  // Both questions are put about the same entry with the answer No; neither may alter the list or
  // mark the bank as modified.
  WriteRecords(bankPath, {Defaults("Keep")});
  kv::shell::FrmPresets d(Host());
  d.show();
  qputenv("KELVARA_TEST_ANSWER", "No");
  Select(d, 0);
  Click(d.deleteButton());
  Click(d.updateButton());
  EXPECT_EQ(Listed(d), (QStringList{"Keep"}));
  EXPECT_FALSE(d.bank().Modified);
}

TEST_F(PresetsDialog, LoadThenCancelAppliesNothingAndDropsChanges) {
  WriteRecords(bankPath, {Defaults("One")});
  const auto before = fs::file_size(bankPath);
  {
    // The inner block destroys the first dialog before the file is looked at, and the second
    // dialog shows what was really stored.
    kv::shell::FrmPresets d(Host());
    d.show();
    Type(d, QStringLiteral("Two"));
    Click(d.addButton());
    Select(d, 0);
    Click(d.loadButton());
    ASSERT_TRUE(d.chosen().has_value());
    // Escape has to discard both the added preset and the choice made by Load; with OK the choice
    // would have been applied.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  EXPECT_TRUE(applied.empty());
  // The size alone would not notice a changed record, so the list of a newly opened dialog is
  // checked too.
  EXPECT_EQ(fs::file_size(bankPath), before);
  kv::shell::FrmPresets again(Host());
  EXPECT_EQ(Listed(again), (QStringList{"One"}));
}

TEST_F(PresetsDialog, AGarbageBankIsListedButNeverApplied) {
  {
    std::ofstream out(bankPath, std::ios::binary);
    // A fixed formula gives the same bytes at every run. The length is 3 * 132 + 17 = 413, so the
    // file does not end on a record boundary.
    for (int i = 0; i < 3 * 132 + 17; ++i) out.put(static_cast<char>((i * 73 + 41) & 0xFF));
  }
  kv::shell::FrmPresets d(Host());
  d.show();
  // Without this check an empty list would skip the loop and the test would pass without trying a
  // single entry.
  ASSERT_GT(d.presetList()->count(), 0);
  // Every listed entry has to be refused, and the OK that follows must then have nothing to apply.
  for (int row = 0; row < d.presetList()->count(); ++row) {
    Select(d, row);
    Click(d.loadButton());
    EXPECT_FALSE(d.chosen().has_value());
    EXPECT_TRUE(kv::shell::ModalLog().back().contains(QStringLiteral("is damaged and cannot be used")))
        << kv::shell::ModalLog().back().toStdString();
  }
  Click(d.okButton());
  EXPECT_TRUE(applied.empty());
}

TEST_F(PresetsDialog, ABankTooLargeIsRefusedUnread) {
  {
    std::ofstream out(bankPath, std::ios::binary);
  }
  // Makes a file of 132 * 32768 = 4325376 bytes without writing them.
  fs::resize_file(bankPath, 132u * 32768u);  // sparse: no disk used
  kv::shell::FrmPresets d(Host());
  // The dialog is never shown: the bank is read, and here refused, while it is being constructed.
  EXPECT_EQ(d.presetList()->count(), 0);
  ASSERT_FALSE(kv::shell::ModalLog().isEmpty());
  EXPECT_TRUE(kv::shell::ModalLog().back().contains(QStringLiteral("is too large")));
}

TEST_F(PresetsDialog, BankSwitchesAskToSaveAndRefuseOtherNames) {
  const std::string other = (dir / "other.PRS").string();
  WriteRecords(other, {Defaults("Elsewhere")});
  std::string next = (dir / "notes.wav").string();
  // The chooser captures next by reference, so the test changes its answer between clicks while
  // the same dialog stays open.
  kv::shell::FrmPresets d(Host([&](QWidget*) { return next; }));
  d.show();
  Type(d, QStringLiteral("Mine"));
  // The bank file does not exist yet; Mine is in memory only, which makes the bank modified and
  // brings up the question below.
  Click(d.addButton());

  // Cancel keeps everything.
  qputenv("KELVARA_TEST_ANSWER", "Cancel");
  Click(d.bankButton());
  // The last message is the question itself. Had the switch gone on after Cancel, the refusal of
  // notes.wav would have followed it.
  EXPECT_EQ(kv::shell::ModalLog().back(), QStringLiteral("Current file not saved: Save changes to ") +
                                              QString::fromStdString(bankPath) + QStringLiteral(" ?"));
  EXPECT_EQ(Listed(d), (QStringList{"Mine"}));

  // Yes writes, then a name not ending in prs/PRS is refused.
  qputenv("KELVARA_TEST_ANSWER", "Yes");
  Click(d.bankButton());
  EXPECT_EQ(kv::shell::ModalLog().back(), QStringLiteral("Kelvara: Invalid file format."));
  // Exactly one record: the changes were saved before the new name was refused, and bankPath still
  // names the old bank.
  EXPECT_EQ(fs::file_size(bankPath), kv::presets::kRecordBytes);
  EXPECT_EQ(bankPath, (dir / "kelva.prs").string());

  // Capitals and small letters may not be mixed in the ending; other.PRS below is accepted.
  next = (dir / "mixed.Prs").string();
  Click(d.bankButton());
  EXPECT_EQ(kv::shell::ModalLog().back(), QStringLiteral("Kelvara: Invalid file format."));

  next = other;
  Click(d.bankButton());
  // Written by the dialog through the pointer handed over in Host.
  EXPECT_EQ(bankPath, other);
  EXPECT_EQ(Listed(d), (QStringList{"Elsewhere"}));
  EXPECT_TRUE(d.nameBox()->text().isEmpty());
}

// ---- A parametric-EQ text file chosen in place of a bank ----------------------

const char kPhones[] =
    "Preamp: -6.2 dB\n"
    "Filter 1: ON PK Fc 105 Hz Gain 3.6 dB Q 0.70\n"
    "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
    "Filter 3: ON PK Fc 2500 Hz Gain -4.4 dB Q 2.0\n";

// The record the import maps to at rate, named after the file.
PresetRecord Mapped(const std::string& text, int32_t rate, const char* name) {
  // Runs the same parser and mapping without the dialog, which gives the tests a record to compare
  // the dialog's result with.
  kv::presets::EqImport imp;
  std::string error;
  // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
  // returns one.
  EXPECT_TRUE(kv::presets::ParseEqImport(text, imp, error)) << error;
  kv::presets::MapEqImport(imp, rate, name);
  return imp.record;
}

// Bank, with an EQ file chosen: its fit runs on a thread of its own; wait
// until its preset is listed.
void ChooseImport(kv::shell::FrmPresets& d) {
  // Returns as soon as the fit has ended; the 20 seconds are only the limit after which the test
  // fails.
  QTest::mouseClick(d.bankButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !d.fitting(); }, 20000));
}

// Comparing the encoded form covers everything a bank stores of a record, without a list of fields
// that would have to be kept up to date.
std::string Bytes(const PresetRecord& r) {
  uint8_t b[kv::presets::kRecordBytes];
  kv::presets::EncodeRecord(r, b);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

TEST_F(PresetsDialog, AnEqTextFileListsOnePresetWhoseLoadShowsTheReportAndOkApplies) {
  WriteRecords(bankPath, {Defaults("Zed")});
  const std::string txt = (dir / "My Phones.txt").string();
  // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
  // the dialog reads it.
  std::ofstream(txt) << kPhones;
  rate = 48000;
  kv::shell::FrmPresets d(Host([&](QWidget*) { return txt; }));
  d.show();
  ChooseImport(d);
  // The import takes the place of the bank's entries in the list, under the file's name without
  // its ending.
  EXPECT_EQ(Listed(d), (QStringList{"My Phones"}));
  EXPECT_EQ(bankPath, (dir / "kelva.prs").string());  // the bank stays the one open
  Select(d, 0);
  EXPECT_TRUE(d.loadButton()->isEnabled());
  // The entry is not a record of the bank, so it can be loaded but there is nothing to update or
  // delete.
  EXPECT_FALSE(d.updateButton()->isEnabled());
  EXPECT_FALSE(d.deleteButton()->isEnabled());
  // Emptied so that the report can be shown to be the one message Load brings up.
  kv::shell::ModalLog().clear();
  Click(d.loadButton());
  ASSERT_EQ(kv::shell::ModalLog().size(), 1);
  const QString report = kv::shell::ModalLog().back();
  // The report quotes a line of the file with its number and puts the outcome beneath it after an
  // arrow.
  EXPECT_TRUE(report.startsWith(QStringLiteral("Kelvara: line 1: Preamp: -6.2 dB\n  -> "))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("line 3: Filter 2: ON LSC Fc 105 Hz"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("Largest difference from the file's curve"))) << report.toStdString();
  // The volume at the end of the report comes from the fit, so it is computed again here and not
  // written down as a fixed text.
  kv::presets::EqImport imp;
  std::string error;
  ASSERT_TRUE(kv::presets::ParseEqImport(kPhones, imp, error));
  kv::presets::MapEqImport(imp, 48000, "My Phones");
  EXPECT_TRUE(report.endsWith(QStringLiteral("the fit asks for a volume of ") +
                              QString::fromStdString(kv::files::SignedDb(imp.volumeDb, 2)) + QStringLiteral(" dB).")))
      << report.toStdString();
  EXPECT_TRUE(d.importChosen());
  EXPECT_EQ(d.nameBox()->text(), QStringLiteral("My Phones"));
  Click(d.okButton());
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(Bytes(applied[0]), Bytes(Mapped(kPhones, 48000, "My Phones")));
  // Still one record: applying an import does not add it to the bank.
  EXPECT_EQ(fs::file_size(bankPath), kv::presets::kRecordBytes);  // the bank as it was
}

TEST_F(PresetsDialog, AddStoresTheImportedPresetInTheBankThatWasOpen) {
  WriteRecords(bankPath, {Defaults("Zed"), Defaults("Taken")});
  // The ending in capitals is accepted here as well.
  const std::string txt = (dir / "phones.TXT").string();
  std::ofstream(txt) << kPhones;
  kv::shell::FrmPresets d(Host([&](QWidget*) { return txt; }));
  d.show();
  ChooseImport(d);
  EXPECT_EQ(Listed(d), (QStringList{"phones"}));
  // A name the bank holds is refused, as any Add.
  Type(d, QStringLiteral(" taken"));
  Click(d.addButton());
  EXPECT_TRUE(kv::shell::ModalLog().back().startsWith(QStringLiteral("Kelvara: A presets with the name taken already exists.")));
  EXPECT_EQ(Listed(d), (QStringList{"phones"}));
  Select(d, 0);
  Click(d.loadButton());
  Click(d.addButton());  // the name box holds the file's name now
  // After Add the list shows the bank again with the new entry in its sorted place, selected, and
  // the import is no longer held.
  EXPECT_EQ(Listed(d), (QStringList{"phones", "Taken", "Zed"}));
  EXPECT_EQ(d.presetList()->currentRow(), 0);
  EXPECT_EQ(d.imported(), nullptr);
  EXPECT_TRUE(d.bank().Modified);
  Click(d.okButton());
  // Written to the bank: the imported bands under the name; and applied.
  kv::presets::Bank written;
  std::string error;
  ASSERT_TRUE(kv::presets::ReadBank(bankPath, written, error, false)) << error;
  ASSERT_EQ(written.Records.size(), 3u);
  // The record matches the mapping at 44100 Hz, the fixture's own rate, and comes first because
  // the file follows the order of the list.
  EXPECT_EQ(Bytes(written.Records[0]), Bytes(Mapped(kPhones, 44100, "phones")));
  // Load came before Add, and OK still applies that preset with no second Load.
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(Bytes(applied[0]), Bytes(written.Records[0]));
}

TEST_F(PresetsDialog, ABrokenEqTextFileKeepsTheBankListed) {
  WriteRecords(bankPath, {Defaults("Zed")});
  const std::string words = (dir / "words.txt").string();
  std::ofstream(words) << "hello\nno equaliser here\n";
  std::string next = words;
  kv::shell::FrmPresets d(Host([&](QWidget*) { return next; }));
  d.show();
  // A plain click will do, since the message is there as soon as it returns; there is no fit to
  // wait for.
  Click(d.bankButton());
  EXPECT_TRUE(kv::shell::ModalLog().back().startsWith(
      QStringLiteral("Kelvara: The EQ file ") + QString::fromStdString(words) + QStringLiteral(": ")))
      << kv::shell::ModalLog().back().toStdString();
  EXPECT_EQ(Listed(d), (QStringList{"Zed"}));
  // A file that cannot be opened gets a different message from one that opens but cannot be
  // understood; both leave the list and the open bank alone.
  next = (dir / "missing.txt").string();
  Click(d.bankButton());
  EXPECT_EQ(kv::shell::ModalLog().back(),
            QStringLiteral("Kelvara: The EQ file ") + QString::fromStdString(next) + QStringLiteral(" cannot be read."));
  EXPECT_EQ(Listed(d), (QStringList{"Zed"}));
  EXPECT_EQ(bankPath, (dir / "kelva.prs").string());
}

// The fit runs off the window's thread: right after Bank the dialog is
// still live (its event loop turns, timers fire) under the busy pointer, its
// buttons but Cancel wait, and the preset is listed once the fit is done.
TEST_F(PresetsDialog, TheFitRunsOffTheWindowsThreadUnderTheBusyPointer) {
  WriteRecords(bankPath, {Defaults("Zed")});
  const std::string txt = (dir / "Twenty.txt").string();
  {
    std::ofstream out(txt);
    out << "Preamp: -7 dB\n";
    // Twenty filters with centres from 25 Hz up to 25 * 1.4^19, about 14.9 kHz. The gains
    // alternate between -6.5 and 4.5 dB and Q runs from 0.8 to 1.6 in steps of 0.2, so the fit has
    // real work to do.
    for (int i = 0; i < 20; ++i)
      out << "Filter " << i + 1 << ": ON PK Fc " << 25 * std::pow(1.4, i) << " Hz Gain " << (i % 2 ? 4.5 : -6.5)
          << " dB Q " << 0.8 + 0.2 * (i % 5) << "\n";
  }
  kv::shell::FrmPresets d(Host([&](QWidget*) { return txt; }));
  d.show();
  // Clicked directly and not through ChooseImport, which would wait for the end and miss the state
  // while the fit runs.
  QTest::mouseClick(d.bankButton(), Qt::LeftButton);
  ASSERT_TRUE(d.fitting());
  EXPECT_TRUE(kv::shell::BusyPointerShown());
  EXPECT_FALSE(d.okButton()->isEnabled());
  EXPECT_FALSE(d.bankButton()->isEnabled());
  EXPECT_TRUE(d.cancelButton()->isEnabled());
  int ticksWhileFitting = 0;
  QTimer tick;
  // Counts the turns of the event loop that happen during the fit. If the fit ran on this thread,
  // the timer could not fire until it was over and the count would stay 0.
  QObject::connect(&tick, &QTimer::timeout, [&] { ticksWhileFitting += d.fitting() ? 1 : 0; });
  tick.start(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.fitting(); }, 20000));
  EXPECT_GT(ticksWhileFitting, 0);
  EXPECT_FALSE(kv::shell::BusyPointerShown());
  EXPECT_TRUE(d.okButton()->isEnabled());
  EXPECT_EQ(Listed(d), (QStringList{"Twenty"}));
  ASSERT_NE(d.imported(), nullptr);
  // The fitted bands must come closer to the file's curve than its preamp on its own does.
  EXPECT_LT(d.imported()->rmsDb, d.imported()->preampOnlyRmsDb);

  // Closed while a fit runs: the dialog waits for it and the pointer is back.
  {
    kv::shell::FrmPresets e(Host([&](QWidget*) { return txt; }));
    e.show();
    QTest::mouseClick(e.bankButton(), Qt::LeftButton);
    ASSERT_TRUE(e.fitting());
    // Closed with the fit still running; the end of the block then destroys the dialog, and after
    // that the busy pointer must be gone.
    e.reject();
  }
  EXPECT_FALSE(kv::shell::BusyPointerShown());
}

// However long the report, its window keeps a screen's size and scrolls.
TEST_F(PresetsDialog, TheReportWindowKeepsItsSizeAndScrolls) {
  QString report;
  // Each round adds two lines, 4000 in all; the single arg fills both places marked %1.
  for (int i = 0; i < 2000; ++i) report += QStringLiteral("line %1: Filter %1: ON PK Fc 1000 Hz\n  -> dropped\n").arg(i);
  QSize size;
  // Stays at -1, as the empty size does, if the window is never found, and then the checks below
  // fail.
  int scrollMax = -1;
  // Set up before the call because ShowImportReport returns only once its window is closed: the
  // timer fires inside that window's event loop, takes the measurements and accepts it.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != QStringLiteral("importReport") || !w->isVisible()) continue;
      size = w->size();
      scrollMax = w->findChild<QPlainTextEdit*>()->verticalScrollBar()->maximum();
      static_cast<QDialog*>(w)->accept();
    }
  });
  kv::shell::ShowImportReport(nullptr, report);
  EXPECT_GT(size.height(), 100);
  // 9600 / 15 = 640 pixels high and, in the next check, 14400 / 15 = 960 wide, at 15 twips to the
  // pixel.
  EXPECT_LE(size.height(), 9600 / 15);
  EXPECT_LE(size.width(), 14400 / 15);
  // A plain text edit scrolls by lines, so a range above 1000 shows that most of the 4000 lines
  // lie outside the window.
  EXPECT_GT(scrollMax, 1000);
  // The log holds the complete report, however little of it the window shows at once.
  EXPECT_EQ(kv::shell::ModalLog().back(), QStringLiteral("Kelvara: ") + report);
}

}  // namespace
