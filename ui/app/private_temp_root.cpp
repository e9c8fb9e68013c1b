/*
 * Works out a per-user folder path, creates the folder on demand and proves it private before
 * handing it out. Each entry point that touches the disk repeats this make-and-check step instead
 * of trusting a stored result, so a root that went bad since the last call is refused. Failures
 * come back as Chinese text, or as false from a removal.
 */
#include "ui/app/private_temp_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "core/paths/confined_folder.h"

namespace norvalet::ui {
namespace {

QString refused(const QString& path, const char* why) {
  return QStringLiteral("临时目录不可用：%1（%2）").arg(path, QString::fromUtf8(why));
}

bool isOneElement(const QString& name) {
  // A NUL would cut the path short at the system call.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace

QString privateTempRootPath(const QString& runtimeDir, const QString& systemTemp, uid_t uid) {
  // A relative runtime folder counts as unset, since its meaning would change with the working
  // directory.
  if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)) {
    return QDir::cleanPath(runtimeDir + QStringLiteral("/norvalet"));
  }
  return QDir::cleanPath(systemTemp + QStringLiteral("/norvalet-") + QString::number(uid));
}

std::expected<QString, QString> ensurePrivateFolder(const QString& path, uid_t owner) {
  const QByteArray native = QFile::encodeName(path);
  // An existing entry passes here because the checks below judge old and new folders alike.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(refused(path, std::strerror(errno)));
  }
  // The checks read the folder that was opened, so a swap after them changes nothing.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because lstat may overwrite errno. The refusal already stands; lstat merely
    // picks its wording.
    const int code = errno;
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(refused(path, "是符号链接"));
    }
    return std::unexpected(refused(path, std::strerror(code)));
  }
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!statted) return std::unexpected(refused(path, std::strerror(errno)));
  if (st.st_uid != owner) return std::unexpected(refused(path, "属于其他用户"));
  // The mask keeps the setuid, setgid and sticky bits, so 02700 is refused too.
  if ((st.st_mode & 07777) != 0700) return std::unexpected(refused(path, "权限不是 0700"));
  return path;
}

std::expected<QString, QString> privateTempRoot() {
  const QString path =
      privateTempRootPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath(), ::getuid());
  return ensurePrivateFolder(path, ::getuid());
}

std::expected<QString, QString> privateTempFolder(const QString& name) {
  if (!isOneElement(name)) return std::unexpected(refused(name, "名称无效"));
  auto root = privateTempRoot();
  if (!root) return root;
  return ensurePrivateFolder(*root + QLatin1Char('/') + name, ::getuid());
}

bool removePrivateTempEntry(const QString& path) {
  auto root = privateTempRoot();
  if (!root) return false;
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  // The slash forces a whole-element match: with root /tmp/norvalet-7, both /tmp/norvalet-70/a and
  // the root itself fail.
  if (!clean.startsWith(*root + QLatin1Char('/'))) return false;
  const QString rel = clean.mid(root->size() + 1);
  auto folder = paths::ConfinedFolder::Open(QFile::encodeName(*root).toStdString(),
                                            paths::ConfinedFolder::RootLink::kRefuse);
  if (!folder) return false;
  Status removed = folder->RemoveTree(QFile::encodeName(rel).toStdString());
  return removed || paths::IsNotFound(removed.error());
}

}  // namespace norvalet::ui
