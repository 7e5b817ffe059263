// kelva25-process on inputs as real writers leave them: sox and ffmpeg
// writing to a pipe (a placeholder data size) and files cut short. The run
// reads what the file holds, in whole frames, says so in one warning line,
// and with no band active copies those samples exactly (sox decodes both).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/CommandOutput.h"

namespace {

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {(std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()};
}

// The data chunk's size field, by a plain scan for its identifier.
uint32_t ClaimedDataSize(const std::string& file) {
  const size_t at = file.find("data", 12);
  if (at == std::string::npos || at + 8 > file.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(file[at + 4 + i]);
  return v;
}

TEST(CliInput, PipeWrittenAndCutFilesAreReadToTheirEndWithOneWarning) {
  const std::string dir = ::testing::TempDir() + "cli_input_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0755);
  const std::string in = dir + "/in.wav", out = dir + "/out.wav", err = dir + "/err.txt";
  struct Case {
    const char* name;
    std::string make;
    int channels;
    bool warns;
  };
  const std::string sox = "sox -q -n -r 44100 -c 2 -b 16 -t wav - synth 0.2 sine 440 sine 660 2>/dev/null";
  const std::string ffmpeg =
      "ffmpeg -nostdin -v error -f lavfi -i sine=f=440:r=32000:d=0.2 -ac 1 -c:a pcm_s16le -f wav "
      "pipe:1 2>/dev/null";
  const Case cases[] = {
      {"sox to a pipe", sox + " | cat > '" + in + "'", 2, true},
      {"ffmpeg to a pipe, cut inside a frame", ffmpeg + " | head -c 9001 > '" + in + "'", 1, true},
      {"sox file cut short", "sox -q -n -r 22050 -c 2 -b 16 '" + dir + "/w.wav' synth 0.2 sine 440 && "
                             "head -c 7003 '" + dir + "/w.wav' > '" + in + "'", 2, true},
      {"a whole file", "sox -q -n -r 22050 -c 1 -b 16 '" + in + "' synth 0.2 sine 440", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(c.make.c_str()), 0);
    const std::string samples = kvtest::CommandOutput("sox -q '" + in + "' -t raw - 2>/dev/null");
    ASSERT_FALSE(samples.empty());
    const int st = std::system(("'" KV_CLI_PATH "' --quiet '" + in + "' '" + out + "' 2> '" + err + "'").c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    const size_t frames = samples.size() / (2 * static_cast<size_t>(c.channels));
    const std::string warning =
        c.warns ? "kelva25-process: " + in + ": the data chunk claims " +
                      std::to_string(ClaimedDataSize(Slurp(in))) +
                      " bytes of samples but the file ends sooner; reading the " +
                      std::to_string(samples.size()) + " bytes (" + std::to_string(frames) +
                      " frames) it holds.\n"
                : "";
    EXPECT_EQ(Slurp(err), warning);
    EXPECT_TRUE(kvtest::CommandOutput("sox -q '" + out + "' -t raw - 2>/dev/null") == samples);
    EXPECT_EQ(kvtest::CommandOutput("sox --i -s '" + out + "' 2>/dev/null"), std::to_string(frames) + "\n");
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
