/*
 * Keeps the staged files and the selection as two plain members, with helpers that derive name,
 * size text, picture flag and identity from a path. Adding compares identities, while removing and
 * selecting go by the number each item got when it was added.
 */
#include "ui/composer/composer_attachment_draft.h"

#include <QDir>
#include <QFileInfo>

namespace norvalet::ui {

namespace {

// One counter serves all drafts and starts at 1. Numbers are not reused, so the id of a removed
// card cannot hit a file added later.
qint64 nextAttachmentId() {
  static qint64 counter = 0;
  return ++counter;
}

QString lastExtension(const QString& lowered) {
  const int dot = lowered.lastIndexOf(QLatin1Char('.'));
  // "a.tar.gz" gives "gz"; without a dot the whole input comes back.
  return dot < 0 ? lowered : lowered.mid(dot + 1);
}

QString baseName(const QString& path) {
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return cut < 0 ? path : path.mid(cut + 1);
}

}  // namespace

bool isImagePath(const QString& path) {
  static const QStringList kImages = {"png", "jpg", "jpeg", "gif", "webp", "heic", "bmp"};
  return kImages.contains(lastExtension(path.toLower()));
}

QString displaySize(qint64 bytes) {
  if (bytes < 1) return {};
  static const char* kUnits[] = {"B", "K", "M", "G"};
  double value = double(bytes);
  int divisions = 0;
  while (value >= 1024 && divisions < 3) {
    value /= 1024;
    ++divisions;
  }
  if (divisions == 0) return QString::number(bytes) + QLatin1Char('B');
  const QString number =
      value < 10 ? QString::number(value, 'f', 1) : QString::number(qint64(value));
  return number + QLatin1String(kUnits[divisions]);
}

QString attachmentKey(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  // Qt gives an empty canonical path for a file that does not exist, so the cleaned absolute path
  // stands in.
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

int ComposerAttachmentDraft::add(const QStringList& paths) {
  QSet<QString> keys;
  for (const auto& item : m_items) keys.insert(attachmentKey(item.path));
  int added = 0;
  for (const QString& path : paths) {
    if (m_items.size() >= kLimit) break;
    const QString key = attachmentKey(path);
    if (keys.contains(key)) continue;
    // Recorded at once, so a path given twice in the same call is also added once.
    keys.insert(key);
    const QFileInfo info(path);
    m_items.push_back({nextAttachmentId(), path, baseName(path),
                       info.isFile() ? std::max<qint64>(info.size(), 0) : 0, isImagePath(path)});
    ++added;
  }
  return added;
}

void ComposerAttachmentDraft::remove(const QSet<qint64>& ids) {
  if (ids.isEmpty()) return;
  m_items.removeIf([&](const ComposerAttachmentItem& item) { return ids.contains(item.id); });
  // Removed ids leave the selection too, otherwise deletionTargets would name cards that are gone.
  m_selection -= ids;
}

void ComposerAttachmentDraft::select(qint64 id) { m_selection = {id}; }

void ComposerAttachmentDraft::removeAll() {
  m_items.clear();
  m_selection.clear();
}

QSet<qint64> ComposerAttachmentDraft::deletionTargets() const {
  if (!m_selection.isEmpty()) return m_selection;
  if (m_items.isEmpty()) return {};
  return {m_items.back().id};
}

}  // namespace norvalet::ui
