#include "ui/bridges/media_viewer_launcher.h"

#include <qcoro/qcorofuture.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "ui/app/preferences.h"
#include "ui/app/private_temp_root.h"
#include "ui/bridges/native_screenshot.h"
#include "ui/bridges/preview_category.h"

namespace norvalet::ui {

namespace {

constexpr char kStagingFolder[] = "Norvalet-Preview";
constexpr char kItemOrigin[] = "norvalet-file://staged/";
constexpr qsizetype kCopyTextLimit = 1048576;

class MediaFileError : public std::runtime_error {
 public:
  explicit MediaFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

bool validIds(const std::vector<MediaViewerEntry>& entries) {
  static const QRegularExpression kHex(QStringLiteral("^[0-9A-Fa-f]+$"));
  std::set<QString> seen;
  for (const MediaViewerEntry& e : entries) {
    if (!kHex.match(e.id).hasMatch() || !seen.insert(e.id).second) return false;
  }
  return true;
}

QString extensionOf(const QString& name) {
  const QString segment = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return {};
  return segment.mid(dot).toLower();
}

QString json(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Copies on a worker thread, so a large video does not stall the interface.
QFuture<bool> copyFile(const QString& from, const QString& to) {
  return QtConcurrent::run([from, to] {
    QFile::remove(to);
    return QFile::copy(from, to);
  });
}

void removeQuietly(const QString& path) {
  if (!removePrivateTempEntry(path)) QDir(path).removeRecursively();
}

}  // namespace

QString mediaViewerItemUrl(const QString& fileName) {
  return QString::fromLatin1(kItemOrigin) + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

QString mediaViewerExtension(const QString& name, const QString& fallbackPath) {
  static const QRegularExpression kValid(QStringLiteral("^\\.[a-z0-9]+$"));
  QString extension = extensionOf(name);
  if (extension.isEmpty()) extension = extensionOf(fallbackPath);
  return kValid.match(extension).hasMatch() ? extension : QStringLiteral(".bin");
}

MediaViewerLauncher::MediaViewerLauncher(PlatformChannel* previewChannel,
                                         PlatformChannel* screenshotChannel,
                                         MediaViewerLauncherOptions options)
    : m_channel(previewChannel),
      m_screenshotChannel(screenshotChannel),
      m_options(std::move(options)) {
  m_channel.setMediaHandlers(
      [this](const QString& category) {
        if (category == QLatin1String("media")) clearSession();
      },
      [this](const QString& raw) { onMessage(raw); });
}

MediaViewerLauncher::~MediaViewerLauncher() {
  *m_alive = false;
  m_channel.setMediaHandlers(nullptr, nullptr);
  cancelRecognitions();
}

MediaViewerLauncher& MediaViewerLauncher::shared(ChannelHub& hub) {
  static MediaViewerLauncher launcher(hub.channel(kFilePreviewChannelName),
                                      hub.channel(kScreenshotChannelName));
  return launcher;
}

std::optional<QString> MediaViewerLauncher::sessionFolder() const { return m_folder; }

QString MediaViewerLauncher::stagingRoot() const {
  if (!m_options.stagingRoot.isEmpty()) return m_options.stagingRoot;
  return privateTempFolder(QString::fromLatin1(kStagingFolder)).value_or(QString());
}

void MediaViewerLauncher::cancelRecognitions() {
  std::map<QString, std::shared_ptr<LocalRecognition>> running;
  running.swap(m_recognitions);
  for (auto& [id, recognition] : running) recognition->cancel();
}

void MediaViewerLauncher::clearSession() {
  cancelRecognitions();
  m_layouts.clear();
  m_entries.clear();
  m_staged.clear();
  m_sources.clear();
  m_thumbs.clear();
  m_loads.clear();
  m_viewed.clear();
  m_fetch = nullptr;
  ++m_generation;
  if (m_folder) removeQuietly(*m_folder);
  m_folder.reset();
}

const MediaViewerEntry* MediaViewerLauncher::entry(const QString& id) const {
  for (const MediaViewerEntry& e : m_entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

QString MediaViewerLauncher::stagedName(const MediaViewerEntry& entry,
                                        const QString& source) const {
  return entry.id + mediaViewerExtension(entry.name, source);
}

QCoro::Task<bool> MediaViewerLauncher::open(MediaViewerActions actions,
                                            std::vector<MediaViewerEntry> entries,
                                            MediaViewerFetch fetch, int index,
                                            MediaViewerOpenOptions options) {
  if (!m_available) {
    const std::shared_ptr<bool> alive = m_alive;
    const bool available = co_await m_channel.isAvailable();
    if (!*alive) co_return false;
    m_available = available;
  }
  if (!*m_available) co_return false;
  if (index < 0 || size_t(index) >= entries.size()) {
    throw std::out_of_range("index outside the media list");
  }
  if (!validIds(entries)) throw MediaViewerArgumentError();

  cancelRecognitions();
  m_layouts.clear();
  const int generation = ++m_generation;

  const QString root = stagingRoot();
  if (root.isEmpty() || !QDir().mkpath(root)) {
    throw MediaFileError(QStringLiteral("无法创建预览目录"));
  }
  if (!m_folder) {
    QTemporaryDir made(QDir(root).filePath(QStringLiteral("media-XXXXXX")));
    if (!made.isValid()) throw MediaFileError(QStringLiteral("无法创建预览目录"));
    made.setAutoRemove(false);
    m_folder = made.path();
  }
  const QString folder = *m_folder;

  m_entries = std::move(entries);
  m_staged.clear();
  m_sources.clear();
  m_thumbs.clear();
  m_loads.clear();
  m_viewed.clear();
  m_actions = std::move(actions);
  m_fetch = std::move(fetch);

  const std::shared_ptr<bool> alive = m_alive;
  std::exception_ptr failure;
  bool unavailable = false;
  try {
    for (const MediaViewerEntry& e : m_entries) {
      if (!e.thumbPath) continue;
      const QString name = e.id + QStringLiteral(".thumb") + mediaViewerExtension(*e.thumbPath, {});
      const QString target = QDir(folder).filePath(name);
      if (!QFileInfo::exists(target) && !QFile::copy(*e.thumbPath, target)) continue;
      m_thumbs[e.id] = mediaViewerItemUrl(name);
    }
    for (int i = index - 1; i <= index + 1; ++i) {
      if (i < 0 || size_t(i) >= m_entries.size() || !m_entries[size_t(i)].path) continue;
      const MediaViewerEntry e = m_entries[size_t(i)];
      m_sources[e.id] = *e.path;
      try {
        co_await stage(e, *e.path, generation);
      } catch (const MediaFileError&) {
      }
      if (!*alive) co_return false;
    }
    if (generation != m_generation) co_return true;
    QString userDataDir = m_options.userDataDir;
    if (userDataDir.isEmpty()) {
      userDataDir =
          QFileInfo(defaultPreferencesFile()).absolutePath() + QStringLiteral("/WebEngine");
    }
    QDir().mkpath(userDataDir);
    co_await m_channel.openMedia(folder, itemsMessage(index, options.showOcrPanel), userDataDir);
  } catch (const ChannelFailure& e) {
    unavailable = e.code() == QLatin1String("unavailable");
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return false;
  if (failure) {
    if (generation == m_generation) clearSession();
    if (unavailable) co_return false;
    std::rethrow_exception(failure);
  }
  co_return true;
}

QString MediaViewerLauncher::itemsMessage(int index, bool showOcrPanel) const {
  QJsonArray items;
  for (const MediaViewerEntry& e : m_entries) {
    const auto staged = m_staged.find(e.id);
    const auto thumb = m_thumbs.find(e.id);
    QJsonObject item;
    item.insert(QStringLiteral("id"), e.id);
    item.insert(QStringLiteral("kind"), e.kind == MediaViewerKind::video ? QStringLiteral("video")
                                                                         : QStringLiteral("image"));
    item.insert(QStringLiteral("name"), e.name);
    item.insert(QStringLiteral("size"), previewSizeText(e.size));
    item.insert(QStringLiteral("url"),
                staged == m_staged.end()
                    ? QJsonValue()
                    : QJsonValue(mediaViewerItemUrl(QFileInfo(staged->second).fileName())));
    item.insert(QStringLiteral("thumb"),
                thumb == m_thumbs.end() ? QJsonValue() : QJsonValue(thumb->second));
    item.insert(QStringLiteral("state"),
                staged == m_staged.end() ? QStringLiteral("loading") : QStringLiteral("ready"));
    items.append(item);
  }
  return json({{QStringLiteral("type"), QStringLiteral("items")},
               {QStringLiteral("ocrPanel"), showOcrPanel},
               {QStringLiteral("ocrEnabled"), true},
               {QStringLiteral("index"), index},
               {QStringLiteral("items"), items}});
}

QCoro::Task<void> MediaViewerLauncher::stage(MediaViewerEntry entry, QString source,
                                             int generation) {
  if (!m_folder) throw MediaFileError(QStringLiteral("媒体下载失败"));
  const QString target = QDir(*m_folder).filePath(stagedName(entry, source));
  if (!QFileInfo::exists(target)) {
    const QString copy = target + QStringLiteral(".loading-") + QString::number(generation);
    const std::shared_ptr<bool> alive = m_alive;
    const bool copied = co_await copyFile(source, copy);
    if (!*alive) {
      QFile::remove(copy);
      co_return;
    }
    if (!copied) {
      QFile::remove(copy);
      throw MediaFileError(QStringLiteral("媒体下载失败"));
    }
    if (generation == m_generation && !QFileInfo::exists(target)) QFile::rename(copy, target);
    QFile::remove(copy);
    if (!QFileInfo::exists(target)) throw MediaFileError(QStringLiteral("媒体下载失败"));
  }
  if (generation == m_generation) m_staged[entry.id] = target;
}

void MediaViewerLauncher::post(QString payload) {
  // Not awaited: the page is told in order and a refusal changes nothing here.
  [](FilePreviewChannel channel, QString text) -> QCoro::Task<void> {
    try {
      co_await channel.postMedia(text);
    } catch (...) {
    }
  }(m_channel, std::move(payload));
}

void MediaViewerLauncher::onMessage(const QString& raw) {
  const QJsonDocument document = QJsonDocument::fromJson(raw.toUtf8());
  if (!document.isObject()) return;
  const QJsonObject message = document.object();
  if (!message.value(QStringLiteral("id")).isString()) return;
  const QString id = message.value(QStringLiteral("id")).toString();
  const MediaViewerEntry* found = entry(id);
  if (!found) return;
  const MediaViewerEntry e = *found;
  const QString type = message.value(QStringLiteral("type")).toString();
  if (type == QLatin1String("viewed")) {
    if (!m_staged.contains(id) || !m_viewed.insert(id).second) return;
    if (m_actions.viewed) m_actions.viewed(e);
  } else if (type == QLatin1String("need")) {
    if (!m_loads.insert(id).second) return;
    load(e, m_generation);
  } else if (type == QLatin1String("action")) {
    const QString action = message.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("ocr")) {
      if (e.kind == MediaViewerKind::image) recognize(e, m_generation);
    } else if (action == QLatin1String("cancelOcr")) {
      const auto running = m_recognitions.find(id);
      if (running == m_recognitions.end()) return;
      const std::shared_ptr<LocalRecognition> recognition = running->second;
      m_recognitions.erase(running);
      recognition->cancel();
    } else if (action == QLatin1String("copyText")) {
      const QJsonValue text = message.value(QStringLiteral("text"));
      if (text.isString()) copyText(id, text.toString());
    } else if (action == QLatin1String("copy")) {
      const auto staged = m_staged.find(id);
      if (staged == m_staged.end()) return;
      if (e.kind == MediaViewerKind::image) {
        copyImage(e);
      } else {
        [](FilePreviewChannel channel, QString file) -> QCoro::Task<void> {
          try {
            co_await channel.copyFile(file);
          } catch (...) {
          }
        }(m_channel, staged->second);
      }
    } else {
      const std::pair<const char*, const MediaViewerActions::Action*> table[] = {
          {"forward", &m_actions.forward},
          {"favorite", &m_actions.favorite},
          {"saveAs", &m_actions.saveAs},
          {"reveal", &m_actions.reveal},
          {"openExternal", &m_actions.openExternal},
      };
      for (const auto& [name, fn] : table) {
        if (action == QLatin1String(name)) {
          if (*fn) (*fn)(e);
          return;
        }
      }
    }
  }
}

void MediaViewerLauncher::copyText(const QString& id, const QString& base64) {
  if (!m_layouts.contains(id) || base64.size() > kCopyTextLimit) return;
  const auto decoded = QByteArray::fromBase64Encoding(
      base64.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // A character outside Latin-1 becomes "?", which the strict decoding refuses.
  if (!decoded) return;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(*decoded);
  if (utf8.hasError()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  post(json({{QStringLiteral("type"), QStringLiteral("ocrCopied")}, {QStringLiteral("id"), id}}));
}

QCoro::Task<void> MediaViewerLauncher::load(MediaViewerEntry entry, int generation) {
  const std::shared_ptr<bool> alive = m_alive;
  const auto failed = [this, &entry] {
    post(json({{QStringLiteral("type"), QStringLiteral("item")},
               {QStringLiteral("id"), entry.id},
               {QStringLiteral("url"), QJsonValue()},
               {QStringLiteral("state"), QStringLiteral("failed")}}));
  };
  try {
    std::optional<QString> source = entry.path;
    if (!source && m_fetch) {
      const MediaViewerFetch fetch = m_fetch;
      source = co_await fetch(entry);
      if (!*alive) co_return;
    }
    if (generation == m_generation) {
      if (!source) throw MediaFileError(QStringLiteral("媒体下载失败"));
      m_sources[entry.id] = *source;
      if (!m_staged.contains(entry.id)) co_await stage(entry, *source, generation);
      if (!*alive) co_return;
      const auto staged = m_staged.find(entry.id);
      if (generation == m_generation && staged != m_staged.end()) {
        post(
            json({{QStringLiteral("type"), QStringLiteral("item")},
                  {QStringLiteral("id"), entry.id},
                  {QStringLiteral("url"), mediaViewerItemUrl(QFileInfo(staged->second).fileName())},
                  {QStringLiteral("state"), QStringLiteral("ready")}}));
      }
    }
  } catch (...) {
    if (!*alive) co_return;
    if (generation == m_generation) failed();
  }
  if (*alive && generation == m_generation) m_loads.erase(entry.id);
}

QCoro::Task<void> MediaViewerLauncher::recognize(MediaViewerEntry entry, int generation) {
  const QString id = entry.id;
  if (m_recognitions.contains(id)) co_return;
  const auto cached = m_layouts.find(id);
  if (cached != m_layouts.end()) {
    QJsonObject answer = cached->second.toJson();
    answer.insert(QStringLiteral("type"), QStringLiteral("ocr"));
    answer.insert(QStringLiteral("id"), id);
    answer.insert(QStringLiteral("state"), QStringLiteral("ready"));
    post(json(answer));
    co_return;
  }
  LocalRecognitionOptions options = m_options.recognition;
  options.timeout = kRecognitionTimeout;
  auto recognition = std::make_shared<LocalRecognition>(options);
  m_recognitions[id] = recognition;
  post(json({{QStringLiteral("type"), QStringLiteral("ocr")},
             {QStringLiteral("id"), id},
             {QStringLiteral("state"), QStringLiteral("loading")}}));
  const std::shared_ptr<bool> alive = m_alive;
  const auto current = [&] {
    if (!*alive || generation != m_generation) return false;
    const auto it = m_recognitions.find(id);
    return it != m_recognitions.end() && it->second == recognition;
  };
  try {
    std::optional<QString> file;
    const auto staged = m_staged.find(id);
    if (staged != m_staged.end()) {
      file = staged->second;
    } else if (entry.path) {
      file = entry.path;
    } else if (m_fetch) {
      const MediaViewerFetch fetch = m_fetch;
      file = co_await fetch(entry);
    }
    if (current()) {
      if (!file) throw RecognitionFailure(QStringLiteral("图片尚未下载。"));
      const QString output = co_await recognition->recognize(*file, RecognitionKind::imageLayout);
      if (current()) {
        OcrLayout layout = OcrLayout::parse(output);
        QJsonObject answer = layout.toJson();
        answer.insert(QStringLiteral("type"), QStringLiteral("ocr"));
        answer.insert(QStringLiteral("id"), id);
        answer.insert(QStringLiteral("state"), QStringLiteral("ready"));
        m_layouts[id] = std::move(layout);
        post(json(answer));
      }
    }
  } catch (const RecognitionFailure& failure) {
    if (current()) {
      post(json({{QStringLiteral("type"), QStringLiteral("ocr")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("state"), QStringLiteral("failed")},
                 {QStringLiteral("error"), failure.message()}}));
    }
  } catch (...) {
    if (current()) {
      post(json({{QStringLiteral("type"), QStringLiteral("ocr")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("state"), QStringLiteral("failed")},
                 {QStringLiteral("error"), QStringLiteral("文字识别失败，请重试。")}}));
    }
  }
  if (*alive) {
    const auto it = m_recognitions.find(id);
    if (it != m_recognitions.end() && it->second == recognition) m_recognitions.erase(it);
  }
  recognition->cancel();
}

QCoro::Task<void> MediaViewerLauncher::copyImage(MediaViewerEntry entry) {
  const std::shared_ptr<bool> alive = m_alive;
  const MediaViewerActions actions = m_actions;
  QString error;
  try {
    const auto recorded = m_sources.find(entry.id);
    const QString source =
        recorded != m_sources.end() ? recorded->second : entry.path.value_or(QString());
    if (source.isEmpty() || !QFileInfo(source).isFile()) {
      throw MediaFileError(QStringLiteral("原图已不可用"));
    }
    const QByteArray png = NativeScreenshot::encodePng(source);
    NativeScreenshotLinks links{m_screenshotChannel, nullptr, nullptr, nullptr};
    co_await NativeScreenshot::writeClipboard(links, png, {}, {}, source);
  } catch (const ChannelFailure& e) {
    error = e.message();
  } catch (const ImageReadError& e) {
    error = e.message();
  } catch (const std::exception& e) {
    error = QString::fromStdString(e.what());
  }
  if (!error.isEmpty() && actions.copyFailed) actions.copyFailed(entry, error);
}

}  // namespace norvalet::ui
