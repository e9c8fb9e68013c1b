// The main of every user-interface test program: GoogleTest inside a QApplication, so that
// timers, queued calls and widgets work as they do in the program.
#include "testing/ui/gtest_qt_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <vector>

namespace norvalet::ui::testing {
namespace {

std::vector<void (*)()>& stepsBeforeApplication() {
  static std::vector<void (*)()> steps;
  return steps;
}

}  // namespace

BeforeApplication::BeforeApplication(void (*step)()) { stepsBeforeApplication().push_back(step); }

}  // namespace norvalet::ui::testing

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  for (void (*step)() : norvalet::ui::testing::stepsBeforeApplication()) step();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
