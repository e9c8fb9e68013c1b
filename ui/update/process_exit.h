// How the user interface ends its process so that the core's update helper can replace the
// program: the core link is closed first, then the application leaves its loop with code 0.
// Tests hand in their own exit, which records the call and ends nothing.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvalet::ui {

class CoreLink;

using ProcessExit = std::function<void(int code)>;

// QCoreApplication::exit.
ProcessExit applicationExit();

// Closes the link, ignoring a failure of the close, then exits with code 0.
QCoro::Task<> shutdownAndExit(CoreLink& link, ProcessExit exit);

}  // namespace norvalet::ui
