#include "desktop/desktop_program.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "desktop/desktop_hosts.h"
#include "desktop/version_gate.h"

namespace norvalet::desktop {

Q_LOGGING_CATEGORY(lcDesktop, "norvalet.desktop")

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

bool catchTerminationSignals() {
  if (g_signalPipe[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
    g_signalPipe[0] = g_signalPipe[1] = -1;
    qCWarning(lcDesktop) << "no termination-signal pipe; SIGTERM ends the program at once";
    return false;
  }
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  return true;
}

void closeOnTerminationSignals(EngineWindow& window) {
  if (!catchTerminationSignals()) return;
  // A signal that came while the window was being made waits in the pipe and is read at once.
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char byte;
    [[maybe_unused]] ssize_t got = ::read(g_signalPipe[0], &byte, 1);
    HostWindow& host = window.window();
    // Its window already gone, the program has nothing left to wait for.
    if (host.isClosedForGood()) {
      QCoreApplication::exit(0);
      return;
    }
    // A close request, not a forced one: the user interface saves and flushes first.
    host.requestQuit();
  });
}

int runDesktop(const DesktopOptions& options) {
  // Linux has no release to refuse; the gate's rules stay for the versions they name.
  if (!versionAllowsStart(std::nullopt)) return 1;

  auto entry = loadAppLibrary(options.libraryPath);
  if (!entry) {
    qCCritical(lcDesktop).noquote() << entry.error();
    return 1;
  }
  DesktopHosts programHosts;
  ChannelHostFactory& hosts = options.hosts ? *options.hosts : programHosts;
  {
    EngineWindow window(*entry, options.arguments, hosts);
    window.trace = options.trace;
    if (!window.create()) {
      qCCritical(lcDesktop) << "the user interface did not start";
      return 1;
    }
    window.window().setQuitOnClose(true);
    if (options.onCreated) options.onCreated(window);
    QApplication::exec();
    window.teardown();
  }
  // The library stays loaded: Qt's meta-objects and timers of its code may outlive the window
  // until the process ends.
  return 0;
}

}  // namespace norvalet::desktop
