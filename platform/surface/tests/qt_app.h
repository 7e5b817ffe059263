// One QApplication for a test program (offscreen platform under CTest).
#pragma once

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "kv_test";
  static char* argv[] = {name, nullptr};
  // CTest asks for the offscreen platform; so do we when run by hand.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Where rendered pictures go: $KV_TEST_OUTPUT, else the working folder.
inline std::string TestOutputPath(const std::string& file) {
  const char* dir = std::getenv("KV_TEST_OUTPUT");
  std::string base = dir != nullptr && *dir != '\0' ? dir : ".";
  std::filesystem::create_directories(base);
  return base + "/" + file;
}
