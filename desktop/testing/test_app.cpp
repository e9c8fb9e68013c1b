// A stand-in user-interface library for the desktop program's tests: its entry point puts a
// label into the window and reports the first frame after the first layout pass.
#include <QLabel>
#include <QTimer>

#include "ui/engine/engine_host.h"

namespace {

int runMain(norvalet::ui::EngineHost* host) {
  auto* label = new QLabel(QStringLiteral("norvalet"));
  label->setTextFormat(Qt::PlainText);
  host->window()->setContent(label);
  QTimer::singleShot(0, host, [host] { host->reportFirstFrame(); });
  return 0;
}

}  // namespace

// The entry points carry plain C names; an assembler name keeps the compiler from treating this
// function as the program's own main.
#if !defined(NORVALET_TEST_APP_WITHOUT_MAIN)
extern "C" Q_DECL_EXPORT int norvaletTestAppMain(norvalet::ui::EngineHost* host) __asm__("main");
extern "C" int norvaletTestAppMain(norvalet::ui::EngineHost* host) { return runMain(host); }
#endif

extern "C" Q_DECL_EXPORT int settingsWindowMain(norvalet::ui::EngineHost* host) {
  return runMain(host);
}
