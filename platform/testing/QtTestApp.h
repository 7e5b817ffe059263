// For Qt tests: the one QApplication of a test program (on the offscreen
// platform unless the environment names another, as the X11 tests do), and
// the folder where tests leave pictures for a person to look at.
#pragma once

#include <QApplication>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvtest {

// Made on first use and never destroyed: widgets of static lifetime in a test
// may outlive main(), and Qt refuses a second QApplication in one process.
inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "kv_test";
  static char* argv[] = {name, nullptr};
  // CTest asks for the offscreen platform; so do we when run by hand.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// $KV_TEST_OUTPUT/<file> (the build tree's test-output folder under CTest),
// else ./<file>. These files are kept: they are there to be looked at.
inline QString TestOutputPath(const std::string& file) {
  const char* dir = std::getenv("KV_TEST_OUTPUT");
  const std::string base = dir != nullptr && *dir != '\0' ? dir : ".";
  std::filesystem::create_directories(base);
  return QString::fromStdString(base + "/" + file);
}

}  // namespace kvtest
