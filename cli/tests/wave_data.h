// For the command-line tests: the samples of a file's data chunk, found by
// the header reader the program itself uses (the file is one it wrote).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/files/WaveFile.h"
#include "platform/testing/Files.h"

namespace clitest {

inline std::vector<int16_t> Data(const std::string& path) {
  kv::files::SoundFileInfo info;
  EXPECT_EQ(kv::files::ReadWaveHeader(path, info).status, kv::files::HeaderStatus::kOk) << path;
  const std::string f = kvtest::Slurp(path);
  std::vector<int16_t> s(static_cast<size_t>(info.DataBytes) / 2);
  if (!s.empty()) std::memcpy(s.data(), f.data() + info.DataOffset, s.size() * 2);
  return s;
}

}  // namespace clitest
