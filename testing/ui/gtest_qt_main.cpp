// The main of every user-interface test program: GoogleTest inside a QApplication, so that
// timers, queued calls and widgets work as they do in the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
