#include "ui/bridges/file_preview_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <exception>

#include "ui/app/preferences.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::ui {

namespace {

constexpr char kStagingFolder[] = "Norvalet-Preview";

// The categories whose staged folders this launcher owns.
const QStringList& documentCategories() {
  static const QStringList kNames = {"video", "audio", "pdf", "word", "excel", "ppt", "text"};
  return kNames;
}

void removeQuietly(const QString& path) {
  if (!removePrivateTempEntry(path)) QDir(path).removeRecursively();
}

}  // namespace

QString previewMode(PreviewCategory category, const QString& fileName) {
  switch (category) {
    case PreviewCategory::pdf:
      return QStringLiteral("pdf");
    case PreviewCategory::video:
      return QStringLiteral("video");
    case PreviewCategory::audio:
      return QStringLiteral("audio");
    case PreviewCategory::word:
    case PreviewCategory::excel:
    case PreviewCategory::ppt:
    case PreviewCategory::text:
      return isWebRenderable(fileName) ? QStringLiteral("doc") : QStringLiteral("unsupported");
    default:
      return QStringLiteral("unsupported");
  }
}

FilePreviewLauncher::FilePreviewLauncher(PlatformChannel* channel,
                                         FilePreviewLauncherOptions options)
    : m_channel(channel), m_options(std::move(options)) {
  sweepStale();
  m_channel.setDocumentHandlers(
      [this](const QString& category, const QString& action, const QString& messageId) {
        onAction(category, action, messageId);
      },
      [this](const QString& category) { onClosed(category); });
}

FilePreviewLauncher::~FilePreviewLauncher() { m_channel.setDocumentHandlers(nullptr, nullptr); }

FilePreviewLauncher& FilePreviewLauncher::shared(PlatformChannel* channel) {
  static FilePreviewLauncher launcher(channel);
  return launcher;
}

QString FilePreviewLauncher::stagingRoot() const {
  if (!m_options.stagingRoot.isEmpty()) return m_options.stagingRoot;
  // Refused (a root another user could reach): nothing is staged and nothing is previewed.
  return privateTempFolder(QString::fromLatin1(kStagingFolder)).value_or(QString());
}

void FilePreviewLauncher::sweepStale() const {
  const QString root = stagingRoot();
  if (root.isEmpty()) return;
  const QDir dir(root);
  for (const QString& name :
       dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    for (const QString& category : documentCategories()) {
      if (name.startsWith(category + QLatin1Char('-'))) {
        removeQuietly(dir.filePath(name));
        break;
      }
    }
  }
}

std::optional<QString> FilePreviewLauncher::stagedFolder(const QString& category) const {
  const auto it = m_open.find(category);
  if (it == m_open.end()) return std::nullopt;
  return it->second.folder;
}

QCoro::Task<bool> FilePreviewLauncher::open(FilePreviewActions actions, std::optional<qint64> size,
                                            QString fileName, QString messageId, QString path) {
  const PreviewCategory category = previewCategoryOf(fileName);
  if (category == PreviewCategory::image || category == PreviewCategory::none) co_return false;
  if (!m_available) m_available = co_await m_channel.isAvailable();
  if (!*m_available) co_return false;
  const QString root = stagingRoot();
  if (root.isEmpty() || !QDir().mkpath(root)) co_return false;
  const QString name = previewCategoryName(category);
  QTemporaryDir made(QDir(root).filePath(name + QStringLiteral("-XXXXXX")));
  if (!made.isValid()) {
    throw ChannelFailure(QStringLiteral("staging_failed"), QStringLiteral("无法创建预览目录"));
  }
  made.setAutoRemove(false);
  const QString folder = made.path();
  const QString staged = QDir(folder).filePath(previewSafeFileName(fileName));

  std::exception_ptr failure;
  bool unavailable = false;
  try {
    if (!QFile::copy(path, staged)) {
      throw ChannelFailure(QStringLiteral("copy_failed"), QStringLiteral("无法复制待预览的文件"));
    }
    QString userDataDir = m_options.userDataDir;
    if (userDataDir.isEmpty()) {
      userDataDir =
          QFileInfo(defaultPreferencesFile()).absolutePath() + QStringLiteral("/WebEngine");
    }
    FilePreviewOpenArgs args;
    args.category = name;
    args.dir = folder;
    args.fileName = QFileInfo(staged).fileName();
    args.title = fileName;
    args.sizeText = previewSizeText(size);
    args.mode = previewMode(category, fileName);
    args.messageId = messageId;
    args.userDataDir = userDataDir;
    co_await m_channel.open(std::move(args));
  } catch (const ChannelFailure& e) {
    unavailable = e.code() == QLatin1String("unavailable");
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    removeQuietly(folder);
    if (unavailable) co_return false;
    std::rethrow_exception(failure);
  }
  const auto previous = m_open.find(name);
  if (previous != m_open.end() && previous->second.folder != folder) {
    removeQuietly(previous->second.folder);
  }
  OpenPreview record;
  record.folder = folder;
  record.file = staged;
  record.messageId = messageId;
  record.actions = std::move(actions);
  m_open[name] = std::move(record);
  co_return true;
}

void FilePreviewLauncher::onClosed(const QString& category) {
  const auto it = m_open.find(category);
  if (it == m_open.end()) return;
  removeQuietly(it->second.folder);
  m_open.erase(it);
}

void FilePreviewLauncher::onAction(const QString& category, const QString& action,
                                   const QString& messageId) {
  const auto it = m_open.find(category);
  if (it == m_open.end() || it->second.messageId != messageId) return;
  const OpenPreview& record = it->second;
  if (action == QLatin1String("copy")) {
    // Not awaited: the page does not wait for the clipboard.
    [](FilePreviewChannel channel, QString file) -> QCoro::Task<void> {
      try {
        co_await channel.copyFile(file);
      } catch (...) {
      }
    }(m_channel, record.file);
    return;
  }
  const std::pair<const char*, const FilePreviewActions::Action*> table[] = {
      {"forward", &record.actions.forward},   {"saveAs", &record.actions.saveAs},
      {"reveal", &record.actions.reveal},     {"openExternal", &record.actions.openExternal},
      {"favorite", &record.actions.favorite},
  };
  for (const auto& [name, fn] : table) {
    if (action == QLatin1String(name)) {
      if (*fn) (*fn)(messageId);
      return;
    }
  }
}

}  // namespace norvalet::ui
