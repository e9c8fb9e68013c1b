/*
 * Writes a whole byte array to a file descriptor and swaps a finished temporary file into the
 * place of a target path. A failed step removes the temporary file and returns a message built
 * from that step's name and errno.
 */
#include "ui/app/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace norvalet::ui {
namespace {

QString failure(const char* step, int code) {
  return QStringLiteral("%1失败：%2").arg(QString::fromUtf8(step), QString::fromLocal8Bit(std::strerror(code)));
}

}  // namespace

bool writeAll(int fd, const QByteArray& data) {
  const char* next = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    // A write may take fewer bytes than offered, so the loop goes on from what was written; a
    // signal before any byte moved (EINTR) just retries.
    const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= written;
  }
  return true;
}

std::optional<QString> replaceFileContents(const QString& path, const QByteArray& data, bool flush,
                                           const WriteAllFn& write) {
  const QFileInfo info(path);
  QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                      QStringLiteral(".XXXXXX"));
  // mkstemp overwrites the six X characters in this buffer, so temp holds the real name from here
  // on.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure("创建临时文件", errno);
  const auto abandon = [&](const char* step) {
    // Saved first, because close and unlink may overwrite errno.
    const int code = errno;
    ::close(fd);
    ::unlink(temp.constData());
    return failure(step, code);
  };
  // mkstemp creates 0600; the file is the user's own settings, so that is the mode it keeps.
  if (!write(fd, data)) return abandon("写入");
  if (flush && ::fsync(fd) != 0) return abandon("写入磁盘");
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.constData());
    return failure("写入", code);
  }
  if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
    const int code = errno;
    ::unlink(temp.constData());
    return failure("替换文件", code);
  }
  return std::nullopt;
}

}  // namespace norvalet::ui
