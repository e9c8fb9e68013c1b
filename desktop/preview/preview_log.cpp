/*
 * Opens the file anew for each line and lets its size beforehand decide between appending and
 * starting over.
 */
#include "desktop/preview/preview_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace norvalet::desktop {

void appendPreviewLog(const QString& folder, const QString& line, const QDateTime& now) {
  if (folder.isEmpty()) return;
  QDir().mkdir(folder);
  QFile file(QDir(folder).filePath(QStringLiteral("preview.log")));
  const QFileInfo info(file.fileName());
  // A file of exactly 1,048,576 bytes is still appended to; one byte more and its old lines are
  // dropped.
  const bool restart = info.exists() && info.size() > kPreviewLogRestartAbove;
  if (!file.open(restart ? QIODevice::WriteOnly | QIODevice::Truncate
                         : QIODevice::WriteOnly | QIODevice::Append)) {
    return;
  }
  const QByteArray text =
      now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")).toUtf8() + line.toUtf8() +
      "\r\n";
  file.write(text);
}

}  // namespace norvalet::desktop
