#include "ui/update/process_exit.h"

#include <QCoreApplication>

#include "ui/rpc/core_link.h"

namespace norvalet::ui {

ProcessExit applicationExit() {
  return [](int code) { QCoreApplication::exit(code); };
}

QCoro::Task<> shutdownAndExit(CoreLink& link, ProcessExit exit) {
  try {
    co_await link.close();
  } catch (...) {
    // The helper waits for this process to end, not for a tidy link.
  }
  if (exit) exit(0);
}

}  // namespace norvalet::ui
