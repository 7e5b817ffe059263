// One QApplication per test program (the offscreen platform under CTest),
// and the folder where tests leave their pictures.
#pragma once

#include <QApplication>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "kv_test";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// $KV_TEST_OUTPUT/<file>, else ./<file>.
inline QString TestOutputPath(const std::string& file) {
  const char* dir = std::getenv("KV_TEST_OUTPUT");
  const std::string base = dir != nullptr && *dir != '\0' ? dir : ".";
  std::filesystem::create_directories(base);
  return QString::fromStdString(base + "/" + file);
}
