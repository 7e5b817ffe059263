// WAV files for the playback tests: from the test-support WAV builder (so
// that broken and unusual layouts can be made on purpose), or by sox and
// ffmpeg; and a reader for what the virtual device captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/tests/audio_fixture.h"
#include "platform/testing/Files.h"
#include "platform/testing/Wav.h"

namespace eqtest {

using kvtest::Chunk;
using kvtest::Fmt;
using kvtest::FmtPayload;
using kvtest::OwnPath;
using kvtest::Pcm;
using kvtest::Riff;
using kvtest::Slurp;
using kvtest::Wav;

// Writes `bytes` to `name` in the test program's own folder; returns its path.
inline std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = OwnPath(name);
  kvtest::Spit(path, bytes);
  return path;
}

// The samples of a file's data chunk (plain RIFF walk, for files made here, by
// sox or ffmpeg, and for the capture). channels gets the format's count.
inline std::vector<int16_t> ReadSamples(const std::string& path, int* channels = nullptr) {
  const std::string s = Slurp(path);
  std::vector<int16_t> out;
  size_t at = 12;
  while (at + 8 <= s.size()) {
    const std::string id = s.substr(at, 4);
    const uint32_t size = kvtest::GetLe32(s, at + 4);
    if (id == "fmt " && channels) *channels = kvtest::GetLe16(s, at + 10);
    if (id == "data") {
      const size_t n = std::min<size_t>(size, s.size() - at - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), s.data() + at + 8, n * 2);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in " << path;
  return out;
}

// Runs a peer tool; true when it succeeded and wrote `path`.
inline bool RunTool(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace eqtest
