// norvalet: the desktop program. It hosts the user interface of libnorvalet-app.so in its main
// window and serves its native channels.
#include <QApplication>
#include <QDir>

#include "desktop/arguments.h"
#include "desktop/desktop_program.h"
#include "desktop/portal_dialogs.h"
#include "desktop/preview/preview_schemes.h"

int main(int argc, char** argv) {
  const QStringList arguments = norvalet::desktop::entryArguments(argc, argv);
  // The preview windows' schemes and shared contexts are taken only before the application exists.
  norvalet::desktop::registerPreviewSchemes();
  // The platform theme, and with it the kind of file dialog, is read as the application starts.
  norvalet::desktop::preferPortalFileDialogs();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setDesktopFileName(QStringLiteral("com.ostrand.norvalet"));
  QApplication::setApplicationName(QStringLiteral("norvalet"));

  norvalet::desktop::catchTerminationSignals();
  norvalet::desktop::DesktopOptions options;
  options.libraryPath = QApplication::applicationDirPath() + QStringLiteral("/") +
                        QLatin1String(norvalet::desktop::kAppLibraryName);
  options.arguments = arguments;
  options.onCreated = [](norvalet::desktop::EngineWindow& window) {
    norvalet::desktop::closeOnTerminationSignals(window);
  };
  return norvalet::desktop::runDesktop(options);
}
