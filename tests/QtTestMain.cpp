// The main of every Qt test program: one QApplication per program, made by
// the program's own Qt start. Widget tests run on the platform that
// QT_QPA_PLATFORM names (test.sh exports "offscreen"; the xvfb tier sets
// "xcb"); without it they run offscreen too, so that listing the tests at
// build time needs no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/QtApplication.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  return RUN_ALL_TESTS();
}
