// GIO's headers name a field "signals", which Qt's keywords would turn into something else.
#undef signals
#include <gio/gio.h>

#include <QFileInfo>
#include <QString>
#include <optional>

namespace norvalet::desktop {

std::optional<QString> defaultProgramName(const QString& path, const QString& ownExecutable) {
  const QByteArray name = QFileInfo(path).fileName().toUtf8();
  if (name.isEmpty() || !name.contains('.')) return std::nullopt;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.constData(), nullptr, 0, &uncertain);
  if (!type) return std::nullopt;
  GAppInfo* app = g_app_info_get_default_for_type(type, FALSE);
  g_free(type);
  if (!app) return std::nullopt;
  const QString display = QString::fromUtf8(g_app_info_get_display_name(app));
  const char* executable = g_app_info_get_executable(app);
  QString program = executable ? QString::fromUtf8(executable) : QString();
  g_object_unref(app);
  if (display.isEmpty() || display.compare(QLatin1String("Norvalet"), Qt::CaseInsensitive) == 0) {
    return std::nullopt;
  }
  if (!program.isEmpty() && !ownExecutable.isEmpty()) {
    // A desktop file names its program by path or by a name looked up on PATH.
    const QString own = QFileInfo(ownExecutable).canonicalFilePath();
    const QString resolved =
        QFileInfo(program).isAbsolute() ? QFileInfo(program).canonicalFilePath() : QString();
    if ((!resolved.isEmpty() && resolved == own) ||
        program == QFileInfo(ownExecutable).fileName()) {
      return std::nullopt;
    }
  }
  return display;
}

}  // namespace norvalet::desktop
