// The Designer tests' main: one Qt application on the offscreen platform that finds the
// built plugin in its designer/ folder, as Designer finds installed ones in Qt's plugin folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "designer_plugin.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  zemlo::designer_test::PrepareDesignerEnvironment();
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
