#include <gtest/gtest.h>

#include <QApplication>

#include "support/fixtures.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tests must never reach a real desktop, whatever the environment.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Every window that opens an input stores its preview in the desktop's
  // thumbnail cache: here, one of the run's own, removed at its end.
  const trelvi::test::TempDir cache;
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.Path().string()));
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
