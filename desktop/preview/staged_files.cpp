/*
 * Checks an address twice before naming a file: its decoded path element by element, then the real
 * location on disk after links are followed. The content type is chosen from the name alone, and
 * differs by whether the file comes from the page folder.
 */
#include "desktop/preview/staged_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

namespace norvalet::desktop {

QString servedFilePath(const QString& root, const QUrl& url) {
  if (root.isEmpty()) return {};
  // Decoding comes before the split, so "..%2F.." is seen as two ".." elements and refused.
  const QString path = url.path(QUrl::FullyDecoded);
  if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
      path.contains(QChar(0))) {
    return {};
  }
  const QStringList parts = path.mid(1).split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
  }
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  if (canonicalRoot.isEmpty()) return {};
  const QFileInfo file(QDir(canonicalRoot).filePath(parts.join(QLatin1Char('/'))));
  const QString canonical = file.canonicalFilePath();
  // The added slash keeps a sibling such as "/root2/x" from passing as inside "/root".
  if (canonical.isEmpty() || !canonical.startsWith(canonicalRoot + QLatin1Char('/')) ||
      !QFileInfo(canonical).isFile()) {
    return {};
  }
  return canonical;
}

QByteArray servedContentType(const QString& filePath, bool pageFolder) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
  QByteArray name = type.name().toLatin1();
  const bool scriptable = type.inherits(QStringLiteral("text/html")) ||
                          type.inherits(QStringLiteral("image/svg+xml")) ||
                          type.inherits(QStringLiteral("application/xml")) ||
                          type.inherits(QStringLiteral("application/javascript"));
  // Replaced before the charset is added, so that text/plain gets one too.
  if (!pageFolder && scriptable) name = "text/plain";
  if (name.startsWith("text/") || name == "application/javascript") name += ";charset=utf-8";
  return name;
}

}  // namespace norvalet::desktop
