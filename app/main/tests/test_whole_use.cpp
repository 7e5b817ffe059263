// A whole use, as a person has it: open a file, play it, turn a knob and hear
// the change within two blocks, stop, process, and play the processed copy
// (with Bypass, so that the copy is heard as it was written). The sound is
// what the virtual device captured.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>

#include "app/main/tests/transport_fixture.h"
#include "eqplay/tests/wav_fixture.h"

using namespace kv::shell;
using namespace kvtest;
using Clock = std::chrono::steady_clock;

TEST(WholeUse, OpenPlayTurnAKnobStopProcessAndPlayTheCopy) {
  Playing s;
  if (!Program().OpenFile) GTEST_SKIP() << "the Open command is not in this build";
  const std::string file = SoxNoise(s.box.root, "music.wav", 3.0, 44100, 2);
  ASSERT_FALSE(file.empty());
  const std::vector<int16_t> original = eqtest::ReadSamples(file);

  // Open, as the Open command does once its file dialog has the name.
  Program().OpenFile(file);
  ASSERT_EQ(Program().CurrentPath, file);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Enabled(s.fp.playButton); }, 2000));

  // Play; after a while turn band 1's gain knob up with the keyboard.
  const Clock::time_point start = Clock::now();
  QTest::mouseClick(s.fp.playButton, Qt::LeftButton);
  ASSERT_TRUE(Program().PreviewRunning);
  QTest::qWait(700);
  kv::ui::Knob* knob = s.fp.gainKnob(1);
  knob->setFocus();
  const Clock::time_point turnStart = Clock::now();
  for (int i = 0; i < 12; ++i) QTest::keyClick(knob, Qt::Key_Up);
  const Clock::time_point turnEnd = Clock::now();
  ASSERT_EQ(Program().Bands.BandGains[1], 12);
  QTest::qWait(900);
  QTest::mouseClick(s.fp.stopButton, Qt::LeftButton);
  EXPECT_FALSE(Program().PreviewRunning);
  ASSERT_TRUE(QTest::qWaitFor([&] { return StoppedButtons(s.fp); }, 2000));

  // Until the turn the device got the file unchanged (0 dB, no band active);
  // the change is heard after the turn and within two blocks of it.
  const std::vector<int16_t> heard = eqtest::ReadSamples(s.capture);
  ASSERT_GT(heard.size(), 44100u * 2);
  size_t firstChanged = 0;
  while (firstChanged < heard.size() && heard[firstChanged] == original[firstChanged]) ++firstChanged;
  ASSERT_LT(firstChanged, heard.size()) << "the knob was never heard";
  const auto frames = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count() * 44100.0;
  };
  const double blockFrames = Program().BlockBytes / 4.0;
  const double changedFrame = double(firstChanged / 2);
  // One block of slack for the start of the device and the test's own clock.
  EXPECT_GE(changedFrame, frames(turnStart) - blockFrames);
  EXPECT_LE(changedFrame, frames(turnEnd) + 2 * blockFrames + blockFrames)
      << "heard " << (changedFrame - frames(turnEnd)) / blockFrames << " blocks after the turn";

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
