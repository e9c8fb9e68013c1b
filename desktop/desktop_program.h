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

// Closes the main window as a quitting close when SIGTERM or SIGINT arrives.
void closeOnTerminationSignals(EngineWindow& window);

}  // namespace norvalet::desktop
