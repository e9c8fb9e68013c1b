// A stand-in user-interface library for the desktop program's tests: its entry point puts a
// label into the window and reports the first frame after the first layout pass.
#include <QLabel>
#include <QTimer>
#include <cstdio>

#include "ui/engine/engine_host.h"

namespace {

int runMain(norvalet::ui::EngineHost* host) {
  auto* label = new QLabel(QStringLiteral("norvalet"));
  label->setTextFormat(Qt::PlainText);
  host->window()->setContent(label);
  QTimer::singleShot(0, host, [host] {
    host->reportFirstFrame();
    // The program tests wait for this line before they signal the program.
    std::fputs("norvalet-test-app: first frame\n", stdout);
    std::fflush(stdout);
  });
  return 0;
}

}  // namespace

#if !defined(NORVALET_TEST_APP_WITHOUT_MAIN)
NORVALET_DEFINE_ENTRY_POINT(main, runMain)
#endif
NORVALET_DEFINE_ENTRY_POINT(settingsWindowMain, runMain)
