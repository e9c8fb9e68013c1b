/*
 * Stores the composer drafts that hold images, in one JSON file beside the folders of their image
 * files. writeImage makes a folder for an image, save records a conversation's draft text and
 * image paths, and restore joins the two again if text and files still agree. An image folder goes
 * once no stored draft names its path and no retain holds it; save and release both end in
 * discard, which checks this. restore, save and discard each call load before they look at the
 * drafts.
 */
#include "ui/composer/rich_composer_drafts.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "core/paths/confined_folder.h"
#include "ui/app/preferences.h"

namespace norvalet::ui {
namespace {

using Json = nlohmann::ordered_json;

const QString kImageFile = QStringLiteral("图片.png");
const QString kFolderPrefix = QStringLiteral("image-");

QString failure(const char* step, int code) {
  return QStringLiteral("%1失败：%2")
      .arg(QString::fromUtf8(step), QString::fromLocal8Bit(std::strerror(code)));
}

// Entries from disk must pass this, and save builds its own in the same shape, so the other
// methods read the text and the paths as strings without checking.
bool isEntry(const Json& value) {
  if (!value.is_object()) return false;
  const auto text = value.find("text");
  const auto paths = value.find("paths");
  if (text == value.end() || !text->is_string()) return false;
  if (paths == value.end() || !paths->is_array()) return false;
  for (const Json& path : *paths) {
    if (!path.is_string()) return false;
  }
  return true;
}

QString qs(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

void makeFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) throw DraftsWriteError(failure("创建目录", errno ? errno : EIO));
}

// Removes name (a folder of the drafts folder) without following a link anywhere.
void removeImageFolder(const QString& folder, const QString& name) {
  auto drafts = paths::ConfinedFolder::Open(QFile::encodeName(folder).toStdString(),
                                            paths::ConfinedFolder::RootLink::kRefuse);
  // Best effort: the result is dropped, so a folder that can't be removed raises no error.
  if (drafts) (void)drafts->RemoveTree(QFile::encodeName(name).toStdString());
}

}  // namespace

// discard compares folders with m_folder as plain strings, so it is made absolute and clean here.
RichComposerDrafts::RichComposerDrafts(QString folder, WriteAllFn write)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath())), m_write(std::move(write)) {}

RichComposerDrafts& RichComposerDrafts::instance() {
  static RichComposerDrafts store(QFileInfo(defaultPreferencesFile()).absolutePath() +
                                  QStringLiteral("/composer-drafts"));
  return store;
}

void RichComposerDrafts::load() {
  if (m_loaded) return;
  // Set before reading, so a missing or malformed file is tried once and the drafts start empty.
  m_loaded = true;
  QFile file(m_folder + QStringLiteral("/drafts.json"));
  if (!file.open(QIODevice::ReadOnly)) return;
  const Json document = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (!document.is_object()) return;
  for (const auto& [id, entry] : document.items()) {
    if (isEntry(entry)) m_drafts[id] = entry;
  }
}

ComposerFragment RichComposerDrafts::restore(const QString& conversationId, const QString& text) {
  load();
  const QString marker = QString::fromUtf16(kImageDraftMarker);
  const QStringList parts = text.split(marker);
  const auto entry = m_drafts.find(conversationId.toStdString());
  const ComposerFragment plain(text, {});
  if (entry == m_drafts.end() || qs((*entry)["text"]) != text) return plain;
  const Json& paths = (*entry)["paths"];
  // One marker cuts the text into two parts, so there must be one part more than there are paths.
  if (static_cast<qsizetype>(paths.size()) + 1 != parts.size()) return plain;
  for (const Json& path : paths) {
    if (!QFileInfo(qs(path)).isFile()) return plain;
  }
  QString rebuilt = parts.front();
  QMap<int, QString> images;
  for (qsizetype i = 0; i < static_cast<qsizetype>(paths.size()); ++i) {
    // The offset is the length so far, taken before the object character goes in: parts "a" and
    // "b" put the image at 1.
    images.insert(static_cast<int>(rebuilt.size()), qs(paths[i]));
    rebuilt += kObjectCharacter;
    rebuilt += parts[i + 1];
  }
  return ComposerFragment(rebuilt, images);
}

void RichComposerDrafts::save(const QString& conversationId, const ComposerFragment& fragment) {
  load();
  const std::string id = conversationId.toStdString();
  const auto previous = m_drafts.find(id);
  QStringList previousPaths;
  if (previous != m_drafts.end()) {
    for (const Json& path : (*previous)["paths"]) previousPaths.append(qs(path));
  }
  const QList<QString> paths = fragment.paths();
  if (paths.isEmpty() && previous == m_drafts.end()) return;
  if (paths.isEmpty()) {
    m_drafts.erase(id);
  } else {
    // Starting from the old entry keeps any other keys it holds.
    Json entry = previous != m_drafts.end() ? *previous : Json::object();
    entry["text"] = fragment.draftText().toStdString();
    entry["paths"] = Json::array();
    for (const QString& path : paths) entry["paths"].push_back(path.toStdString());
    m_drafts[id] = std::move(entry);
  }
  makeFolder(m_folder);
  const QByteArray bytes = QByteArray::fromStdString(m_drafts.dump());
  if (auto failed =
          replaceFileContents(m_folder + QStringLiteral("/drafts.json"), bytes, true, m_write)) {
    throw DraftsWriteError(*failed);
  }
  // Comes after the write, so no image is removed while drafts.json on disk may still name it.
  // discard itself keeps the paths that the new entry also has.
  for (const QString& path : previousPaths) discard(path);
}

void RichComposerDrafts::retain(const QStringList& paths) {
  for (const QString& path : paths) ++m_retained[path];
}

void RichComposerDrafts::release(const QStringList& paths) {
  for (const QString& path : paths) {
    // A path that was never retained counts as 1 and goes on to discard. After two retains, the
    // first release leaves 1 and discard keeps the file; the second clears the way.
    const int count = m_retained.value(path, 1);
    if (count <= 1) {
      m_retained.remove(path);
    } else {
      m_retained[path] = count - 1;
    }
    discard(path);
  }
}

bool RichComposerDrafts::named(const QString& path) const {
  const std::string wanted = path.toStdString();
  for (const auto& [id, entry] : m_drafts.items()) {
    for (const Json& p : entry["paths"]) {
      if (p.get<std::string>() == wanted) return true;
    }
  }
  return false;
}

void RichComposerDrafts::discard(const QString& path) {
  // named looks only at the drafts in memory; without this it would miss those still unread on
  // disk, and their images could be removed.
  load();
  if (m_retained.contains(path) || named(path)) return;
  const QString imageFolder = QDir::cleanPath(QFileInfo(path).absolutePath());
  // With m_folder /d, the path /d/image-ab/x.png passes and the whole folder image-ab goes. A file
  // from elsewhere, such as /home/p.png, is left alone.
  if (QDir::cleanPath(QFileInfo(imageFolder).absolutePath()) != m_folder) return;
  const QString name = QFileInfo(imageFolder).fileName();
  if (!name.startsWith(kFolderPrefix)) return;
  removeImageFolder(m_folder, name);
}

QCoro::Task<QString> RichComposerDrafts::writeImage(QByteArray bytes) {
  makeFolder(m_folder);
  // mkdtemp makes the folder 0700 under a name no other folder has, so two writes never meet.
  QByteArray pattern = QFile::encodeName(m_folder + QLatin1Char('/') + kFolderPrefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw DraftsWriteError(failure("创建目录", errno));
  const QString imageFolder = QFile::decodeName(pattern);
  const QString file = imageFolder + QLatin1Char('/') + kImageFile;
  const int fd = ::open(QFile::encodeName(file).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const auto abandon = [&](const char* step) {
    // Read first, since the close and the removal may change errno. The lambda ends in a throw, so
    // no step after a failed one runs.
    const int code = errno;
    if (fd >= 0) ::close(fd);
    removeImageFolder(m_folder, QFileInfo(imageFolder).fileName());
    throw DraftsWriteError(failure(step, code));
  };
  if (fd < 0) abandon("创建文件");
  if (!m_write(fd, bytes)) abandon("写入");
  if (::fsync(fd) != 0) abandon("写入磁盘");
  // Handled apart from abandon, which would close fd a second time.
  if (::close(fd) != 0) {
    const int code = errno;
    removeImageFolder(m_folder, QFileInfo(imageFolder).fileName());
    throw DraftsWriteError(failure("写入", code));
  }
  co_return file;
}

}  // namespace norvalet::ui
