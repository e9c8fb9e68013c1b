// The desktop program's start-up and run, as a function the program's main and the tests share.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "desktop/engine_window.h"

namespace norvalet::desktop {

struct DesktopOptions {
  QString libraryPath;  // libnorvalet-app.so beside the program
  QStringList arguments;
  ChannelHostFactory* hosts = nullptr;  // nothing: the hosts of this build
  std::function<void(const QString&)> trace;
  // Runs once the main window exists (tests drive the window from here).
  std::function<void(EngineWindow&)> onCreated;
};

// The exit code: 0 after the main window closed; 1 when the library or an entry point is
// missing or the user interface cannot start (one log line says which).
int runDesktop(const DesktopOptions& options);

// Catches SIGTERM and SIGINT from now on, before the window and its core exist: a signal that
// arrives while they are being made is kept until the window can take it (a default action then
// would end the program at once and leave its core behind). False when it cannot.
bool catchTerminationSignals();

// Closes the main window as a quitting close when SIGTERM or SIGINT arrives (also one caught
// before the window existed).
void closeOnTerminationSignals(EngineWindow& window);

}  // namespace norvalet::desktop
