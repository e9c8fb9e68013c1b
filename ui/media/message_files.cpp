/*
 * Turns a name given by a peer into a plain file name, then creates that file in a chosen folder
 * and fills it. Both public writers go through one helper and differ in the fill function they
 * hand it: one streams a source file, the other writes a byte array. The caller's set of taken
 * names is a hint for choosing a free name, while the exclusive create decides whether it really
 * is free. Failures come back as text.
 */
#include "ui/media/message_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "core/paths/confined_folder.h"

namespace norvalet::ui {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString safeMessageFileName(const QString& name) {
  static const QString kReserved = QStringLiteral("\\/:*?\"<>|");
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) out += (c.unicode() < 32 || kReserved.contains(c)) ? QChar('_') : c;
  // Tested before the trimming below, which would otherwise empty both and give them the fallback
  // name. "..." is not caught here and does end that way.
  if (out == QLatin1String(".") || out == QLatin1String("..")) return QStringLiteral("_");
  while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back().isSpace())) out.chop(1);
  return out.isEmpty() ? QStringLiteral("附件") : out;
}

QString uniqueMessageFileName(const QString& name, const QSet<QString>& taken) {
  if (!taken.contains(name)) return name;
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot at position 0 starts no extension, so ".env" is all stem.
  const QString stem = dot >= 1 ? name.left(dot) : name;
  const QString extension = dot >= 1 ? name.mid(dot) : QString();
  for (int n = 1;; ++n) {
    const QString candidate = stem + QStringLiteral("(%1)").arg(n) + extension;
    if (!taken.contains(candidate)) return candidate;
  }
}

namespace {

// Writes all of bytes to fd; the failure's text.
std::optional<QString> writeAll(int fd, const char* data, qsizetype size) {
  qsizetype written = 0;
  // One write may take fewer bytes than asked: if it takes 4096 of 65536, the next goes on from
  // offset 4096.
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errnoText(errno);
    }
    written += n;
  }
  return std::nullopt;
}

// A new file in folder under the first free safe name, created exclusively, filled by fill.
std::expected<QString, QString> createInFolder(
    const QString& folder, const QString& name, QSet<QString>& taken,
    const std::function<std::optional<QString>(int fd)>& fill) {
  auto root = paths::ConfinedFolder::Open(QFile::encodeName(folder).toStdString());
  if (!root) return std::unexpected(QString::fromStdString(root.error().Text()));
  const QString safe = safeMessageFileName(name);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const QString target = uniqueMessageFileName(safe, taken);
    const std::string rel = QFile::encodeName(target).toStdString();
    // O_CREAT with O_EXCL fails with EEXIST when the name exists, even as a symbolic link, so
    // neither a file nor a link's target is opened for writing.
    auto file = root->OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file) {
      if (paths::ErrnoOf(file.error()) == EEXIST) {
        taken.insert(target);  // the listing was stale: someone made it meanwhile
        continue;
      }
      return std::unexpected(QString::fromStdString(file.error().Text()));
    }
    std::optional<QString> failure = fill(file->get());
    // Some file systems report a failed write only on close, so its result counts too. After a
    // failed fill it is skipped, which keeps the first error's text.
    if (!failure && file->Close() != 0) failure = errnoText(errno);
    // A partly written file must not stay behind under a name that looks complete.
    if (failure) {
      (void)root->Remove(rel);
      return std::unexpected(*failure);
    }
    taken.insert(target);
    return target;
  }
  return std::unexpected(QStringLiteral("没有可用的文件名"));
}

}  // namespace

std::expected<QString, QString> copyIntoFolder(const QString& source, const QString& folder,
                                               const QString& name, QSet<QString>& taken) {
  // Opened before the target is created, so a missing source leaves no empty file in the folder.
  QFile input(source);
  if (!input.open(QIODevice::ReadOnly)) return std::unexpected(input.errorString());
  return createInFolder(folder, name, taken, [&](int fd) -> std::optional<QString> {
    while (!input.atEnd()) {
      const QByteArray chunk = input.read(1 << 16);
      if (chunk.isEmpty() && input.error() != QFileDevice::NoError) return input.errorString();
      if (auto failure = writeAll(fd, chunk.constData(), chunk.size())) return failure;
    }
    return std::nullopt;
  });
}

std::expected<QString, QString> writeIntoFolder(const QString& folder, const QString& name,
                                                const QByteArray& bytes, QSet<QString>& taken) {
  return createInFolder(folder, name, taken, [&](int fd) {
    return writeAll(fd, bytes.constData(), bytes.size());
  });
}

}  // namespace norvalet::ui
