#include "ui/diagnostics/perf_log_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace norvalet::ui {

bool FilePerfLogWriter::append(const QString& path, const QByteArray& line) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) return false;
  if (info.exists() && info.size() > kRotateBytes) {
    const QString previous = path + QStringLiteral(".previous");
    if (QFile::exists(previous) && !QFile::remove(previous)) return false;
    if (!QFile::rename(path, previous)) return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  return file.write(line) == line.size() && file.flush();
}

}  // namespace norvalet::ui
