// A whole use, as a person has it: open a file, play it, turn a knob and hear
// the change within two blocks, stop, process, and play the processed copy
// (with Bypass, so that the copy is heard as it was written). The sound is
// what the virtual device captured.
#include <gtest/gtest.h>

#include <QTest>
#include <cstdio>
#include <filesystem>

#include "app/main/tests/transport_fixture.h"
#include "eqplay/tests/wav_fixture.h"

using namespace kv::shell;
using namespace kvtest;

TEST(WholeUse, OpenPlayTurnAKnobStopProcessAndPlayTheCopy) {
  Playing s;
  if (!Program().OpenFile) GTEST_SKIP() << "the Open command is not in this build";
  const std::string file = SoxNoise(s.box.root, "music.wav", 2.0, 44100, 2);
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> original = eqtest::ReadSamples(file);

  // Open, as the Open command does once its file dialog has the name.
  Program().OpenFile(file);
  ASSERT_EQ(Program().CurrentPath, file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.playButton); }, 2000));

  // What the device has played so far: the capture grows as blocks end (its
  // stdio buffer may hold back up to kHeldBack frames more).
  const auto played = [&] {
    std::error_code ec;
    const auto size = static_cast<double>(std::filesystem::file_size(s.capture, ec));
    return ec || size < 44 ? 0.0 : (size - 44) / 4.0;
  };
  constexpr double kHeldBack = BUFSIZ / 4.0;

  // Play; once three blocks were heard turn band 1's gain knob up with the keyboard.
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  const double blockFrames = Program().BlockBytes / 4.0;
  ASSERT_GT(blockFrames, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return played() >= 3 * blockFrames; }, 10000));
  kv::ui::Knob* knob = s.fp.gainKnob(1);
  knob->setFocus();
  const double playedAtTurnStart = played();
  for (int i = 0; i < 12; ++i) QTest::keyClick(knob, Qt::Key_Up);
  const double playedAtTurnEnd = played();
  ASSERT_EQ(Program().Bands.BandGains[1], 12);
  // Two blocks were queued and one may be in the filter at the turn.
  const double heardBy = playedAtTurnEnd + kHeldBack + 3 * blockFrames;
  ASSERT_TRUE(QTest::qWaitFor([&] { return played() >= heardBy + blockFrames || StoppedButtons(s.fp); },
                              10000));
  QTest::mouseClick(s.fp.stopButton, Qt::LeftButton);
  EXPECT_FALSE(Program().PreviewRunning);
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 2000));

  // Until the turn the device got the file unchanged (0 dB, no band active);
  // the change is heard after the turn and within the blocks already queued.
  // Counted in played frames, not in time, so a loaded machine's late
  // refills move both sides alike.
  const std::vector<int16_t> heard = eqtest::ReadSamples(s.capture);
  ASSERT_GT(heard.size(), 44100u);
  size_t firstChanged = 0;
  while (firstChanged < heard.size() && heard[firstChanged] == original[firstChanged]) ++firstChanged;
  ASSERT_LT(firstChanged, heard.size()) << "the knob was never heard";
  const double changedFrame = double(firstChanged / 2);
  EXPECT_GE(changedFrame, playedAtTurnStart);
  EXPECT_LE(changedFrame, heardBy)
      << "heard " << (changedFrame - playedAtTurnEnd) / blockFrames << " blocks after the turn";

  // Process (the dialog answers itself with a plain run) into a working copy.
  s.Item("MenuProcess")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([] { return Program().WorkingSlot == 2 && Program().Modified; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000));
  const std::string copy = Program().CurrentPath;
  ASSERT_NE(copy, file);
  const std::vector<int16_t> processed = eqtest::ReadSamples(copy);
  ASSERT_EQ(processed.size(), original.size());
  EXPECT_NE(processed, original);

  // Play the processed copy with Bypass: the device gets exactly its samples.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.playButton); }, 2000));
  s.fp.bypassToggle->click();
  ASSERT_TRUE(s.fp.bypassToggle->isChecked());
  EXPECT_EQ(s.PlayToEnd(), processed);
}
