#include "desktop/file_drag_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QUuid>
#include <QWidget>
#include <cerrno>

#include "ui/app/atomic_file.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::desktop {
namespace {

constexpr qint64 kStagingLifetimeSeconds = 3600;

// A plain copy into a new file of our own (never through an existing entry).
bool copyInto(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const int fd = ::open(QFile::encodeName(target).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !in.atEnd()) {
    const QByteArray chunk = in.read(1 << 20);
    ok = !chunk.isEmpty() && ui::writeAll(fd, chunk);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(QFile::encodeName(target).constData());
  return ok;
}

}  // namespace

QString sanitizeDragName(const QString& name) {
  static const QString kRefused = QStringLiteral("\\/:*?\"<>|");
  QString out;
  out.reserve(name.size());
  for (QChar c : name) out += (c.unicode() < 0x20 || kRefused.contains(c)) ? QLatin1Char('_') : c;
  while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))) out.chop(1);
  return out.isEmpty() ? QStringLiteral("附件") : out;
}

void pruneDragStaging(const QString& root, const QDateTime& now) {
  const QDir dir(root);
  for (const QFileInfo& entry :
       dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
    const qint64 age = entry.lastModified().secsTo(now);
    // A time in the future counts as old, so a clock set back cannot keep a copy for ever.
    if (age >= kStagingLifetimeSeconds || age < 0) ui::removePrivateTempEntry(entry.filePath());
  }
}

std::optional<QString> stageDragFile(const QString& source, const QString& name,
                                     const QString& root, const QDateTime& now) {
  pruneDragStaging(root, now);
  const QString folder =
      root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
  if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) return std::nullopt;
  const QString target = folder + QLatin1Char('/') + sanitizeDragName(name);
  // The link shares the stored file's inode; it lives only inside the private root.
  if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0 ||
      copyInto(source, target)) {
    return target;
  }
  ::rmdir(QFile::encodeName(folder).constData());
  return std::nullopt;
}

Qt::DropAction runCopyDrag(QWidget* window, QMimeData* data) {
  auto* drag = new QDrag(window);
  drag->setMimeData(data);
  return drag->exec(Qt::CopyAction, Qt::CopyAction);
}

FileDragSource::FileDragSource(ui::PlatformChannel* channel, QWidget* window, ButtonDown buttonDown,
                               RunDrag runDrag)
    : m_channel(channel),
      m_window(window),
      m_buttonDown(std::move(buttonDown)),
      m_runDrag(std::move(runDrag)) {
  if (!m_buttonDown) {
    m_buttonDown = [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); };
  }
  if (!m_runDrag) {
    m_runDrag = [this](QMimeData* data) { return runCopyDrag(m_window.data(), data); };
  }
  m_channel->setHandler(
      ui::ChannelSide::Host,
      [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) { handle(call, r); });
}

FileDragSource::~FileDragSource() { m_channel->setHandler(ui::ChannelSide::Host, {}); }

void FileDragSource::handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
  if (call.method != QLatin1String("start")) return responder.notImplemented();
  const auto path = call.arguments.value(QStringLiteral("path")).asText();
  const auto name = call.arguments.value(QStringLiteral("name")).asText();
  if (!call.arguments.asMap() || !path || !name) {
    return responder.error(QStringLiteral("bad_args"), QStringLiteral("需要 path 与 name"));
  }
  if (!m_buttonDown()) return responder.success(false);
  const auto root = ui::privateTempFolder(QString::fromLatin1(kDragStagingFolder));
  const auto staged =
      root ? stageDragFile(*path, *name, *root, QDateTime::currentDateTimeUtc()) : std::nullopt;
  if (!staged) {
    return responder.error(QStringLiteral("prepare_failed"), QStringLiteral("无法准备拖出的文件"));
  }
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(*staged)});
  responder.success(m_runDrag(data) == Qt::CopyAction);
}

}  // namespace norvalet::desktop
