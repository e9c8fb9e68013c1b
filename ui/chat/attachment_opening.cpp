/*
 * Decides how a tapped chat attachment is shown and carries it out. Voice goes to playback;
 * pictures and videos try the media window first, together with neighbouring media from the chat
 * history. What that window does not take falls through to the in-window image viewer, the preview
 * window or the system's default program, after a download if the file is not on disk. The view or
 * the app state can go away while a coroutine waits, so the code keeps guarded pointers and tests
 * them afterwards.
 */
#include "ui/chat/attachment_opening.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <set>

#include "ui/bridges/file_preview_launcher.h"
#include "ui/bridges/local_recognition.h"
#include "ui/bridges/preview_category.h"
#include "ui/chat/selection_exports.h"
#include "ui/media/image_viewer.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// A stored path counts only while a file is there: one whose file was deleted is treated like no
// path and leads to a new download.
bool exists(const std::optional<QString>& path) {
  return path && !path->isEmpty() && QFileInfo::exists(*path);
}

QString failureText(const std::exception& error) {
  if (const auto* link = dynamic_cast<const CoreLinkError*>(&error)) return link->message();
  return QString::fromUtf8(error.what());
}

bool isVideoFile(const MessageAttachment& attachment) {
  return previewCategoryOf(attachment.name.value_or(QString())) == PreviewCategory::video;
}

}  // namespace

// Lists media oldest first, with msgId as the tie-break so that equal times still give a fixed
// order. Recalled messages are left out, an image message gives all its attachments, a file
// message only its videos. The position kept is the index in the message's full attachment list:
// for a document followed by a video, the video has position 1, although it is the only item from
// that message.
std::vector<MediaAttachmentItem> mediaItems(const std::vector<Shared<MessageSummary>>& messages) {
  std::vector<Shared<MessageSummary>> sorted(messages.begin(), messages.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a->sentAt != b->sentAt) return a->sentAt < b->sentAt;
    return a->msgId < b->msgId;
  });
  std::vector<MediaAttachmentItem> items;
  for (const Shared<MessageSummary>& message : sorted) {
    if (message->recalled) continue;
    const bool image = message->kind == QLatin1String("image");
    const bool file = message->kind == QLatin1String("file");
    if (!image && !file) continue;
    for (int i = 0; i < static_cast<int>(message->attachments.size()); ++i) {
      const Shared<MessageAttachment>& attachment = message->attachments[static_cast<size_t>(i)];
      if (image) {
        items.push_back({message, attachment, i, QStringLiteral("image")});
      } else if (isVideoFile(*attachment)) {
        items.push_back({message, attachment, i, QStringLiteral("video")});
      }
    }
  }
  return items;
}

// All three must match, because the same blob can occur in several messages or twice in one. Gives
// -1 when the item is not in the list.
int mediaIndex(const std::vector<MediaAttachmentItem>& items, const QString& msgId,
               const QString& blobId, int position) {
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const MediaAttachmentItem& item = items[static_cast<size_t>(i)];
    if (item.message->msgId == msgId && item.attachment->blobId == blobId &&
        item.position == position)
      return i;
  }
  return -1;
}

// Any one sign is enough: the ending, an execute bit, or the first bytes. The ending is compared
// in lower case, so Setup.SH counts. A file without the first two signs that cannot be opened for
// reading gives false.
bool fileCanRun(const QString& path) {
  const QFileInfo info(path);
  const QString name = info.fileName().toLower();
  for (const char* ending : {".desktop", ".appimage", ".sh", ".run", ".jar"}) {
    if (name.endsWith(QLatin1String(ending))) return true;
  }
  if (info.permissions() & (QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)) return true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray start = file.read(4);
  // Either a script's #! or the four-byte ELF mark. The literal is in two parts because E is a hex
  // digit and would be read into the \x7f escape.
  return start.startsWith("#!") || start == QByteArray(
                                                "\x7f"
                                                "ELF",
                                                4);
}

// m_voice takes its engines from m_hosts, as the hosts argument has been moved from by then;
// m_hosts must therefore be initialised before m_voice. Without hosts it gets an empty factory.
AttachmentOpener::AttachmentOpener(AppState& state, QWidget* view, QString convId,
                                   std::shared_ptr<AttachmentHosts> hosts)
    : m_state(&state),
      m_view(view),
      m_convId(std::move(convId)),
      m_hosts(std::move(hosts)),
      m_voice(std::make_unique<VoicePlayback>(m_hosts ? m_hosts->voiceEngines
                                                      : RecognitionFactory{})) {}

void AttachmentOpener::banner(const QString& text) {
  if (onScreen()) m_state->showBanner(text);
}

void AttachmentOpener::markViewed(const QString& blobId) {
  if (m_state && m_state->actions().markAttachmentViewed)
    m_state->actions().markAttachmentViewed(blobId);
}

// Arguments are taken by value since the coroutine can outlive the tap that started it. The order
// matters: voice leaves early, media try their window, then a file on disk is opened, and only
// then is a download started.
QCoro::Task<void> AttachmentOpener::onAttachmentTap(MessageAttachment attachment, QString kind,
                                                    MessageSummary message) {
  if (!onScreen()) co_return;
  const QPointer<AppState> state = m_state;
  const QPointer<QWidget> view = m_view;
  if (kind == QLatin1String("voice")) {
    const QString blobId = attachment.blobId;
    const std::optional<QString> local = attachment.localPath;
    // Handed to the playback to find the file. A local file is used as it is, otherwise the blob
    // is fetched and its path looked up. With no existing file at the end it throws, so only a
    // found file is marked as viewed.
    auto resolve = [state, blobId, local]() -> QCoro::Task<QString> {
      QString path;
      if (exists(local)) {
        path = *local;
      } else if (state) {
        const AppActions& actions = state->actions();
        if (actions.fetchAttachment) co_await actions.fetchAttachment(blobId);
        if (state && state->actions().attachmentLocalPath) {
          path = (co_await state->actions().attachmentLocalPath(blobId)).value_or(QString());
        }
      }
      if (path.isEmpty() || !QFileInfo::exists(path))
        throw RecognitionFailure(QStringLiteral("语音不可用，请重新下载。"));
      if (state && state->actions().markAttachmentViewed)
        state->actions().markAttachmentViewed(blobId);
      co_return path;
    };
    auto onError = [state, view](const QString& text) {
      if (state && view) state->showBanner(text);
    };
    co_await m_voice->toggle(blobId, std::move(resolve), std::move(onError));
    co_return;
  }
  // Why the media window did not open, told once the stand-in is done: the in-window viewer
  // covers the window's banners while it shows.
  std::optional<QString> fallback;
  if (kind == QLatin1String("image") ||
      (kind == QLatin1String("file") && isVideoFile(attachment))) {
    const bool opened = co_await openMediaAttachment(message, attachment);
    if (opened || !view || !state) co_return;
    fallback = takePreviewNotice();
  }
  const auto tellFallback = [this, &fallback] {
    if (fallback && onScreen()) banner(previewFallbackText(*fallback));
  };
  if (exists(attachment.localPath)) {
    co_await openLocalAttachment(*attachment.localPath, kind, attachment, message);
    tellFallback();
    co_return;
  }
  // A second tap while the same blob is being downloaded does nothing, so the file does not open
  // twice.
  if (!state->actions().fetchAttachment || m_opening.contains(attachment.blobId)) co_return;
  const QString blobId = attachment.blobId;
  m_opening.insert(blobId);
  std::optional<QString> path;
  try {
    co_await state->actions().fetchAttachment(blobId);
    if (state && state->actions().attachmentLocalPath)
      path = co_await state->actions().attachmentLocalPath(blobId);
  } catch (const std::exception& error) {
    if (state && view) state->showBanner(QStringLiteral("下载失败：") + failureText(error));
    path.reset();
  }
  // m_opening belongs to this object, so the view is tested before it is touched. The blob is
  // removed after a failed download too, or later taps on it would be ignored.
  if (!view || !state) co_return;
  m_opening.remove(blobId);
  if (path && !path->isEmpty()) co_await openLocalAttachment(*path, kind, attachment, message);
  tellFallback();
}

// Reads the chat's media page by page, each page starting before the last message of the one read
// previously, up to kHistoryPages. An error on any page discards what was gathered and gives an
// empty list, which makes openMediaAttachment() turn to the loaded messages.
QCoro::Task<std::vector<MediaAttachmentItem>> AttachmentOpener::chatMedia() {
  std::vector<Shared<MessageSummary>> all;
  const QPointer<AppState> state = m_state;
  if (!state || !state->actions().chatHistory) co_return std::vector<MediaAttachmentItem>{};
  try {
    std::optional<ChatHistoryCursor> before;
    for (int page = 0; page < kHistoryPages && state; ++page) {
      ChatHistoryQuery query;
      query.category = QStringLiteral("media");
      query.before = before;
      const SharedList<MessageSummary> got = co_await state->actions().chatHistory(m_convId, query);
      if (!got || got->empty()) break;
      all.insert(all.end(), got->begin(), got->end());
      // A short page is taken as the last one, which saves a request that would come back empty.
      if (static_cast<int>(got->size()) < kHistoryPageSize) break;
      const MessageSummary& last = *got->back();
      // The cursor has the msgId beside the time because several messages can share one
      // millisecond.
      before = ChatHistoryCursor{
          std::chrono::duration_cast<std::chrono::milliseconds>(last.sentAt.time_since_epoch())
              .count(),
          last.msgId};
    }
  } catch (const std::exception&) {
    co_return std::vector<MediaAttachmentItem>{};
  }
  co_return mediaItems(all);
}

// Tries the cheap ways first: the given path, then the path the app knows, and only then a
// download followed by a second lookup. That last answer is not tested for existence here, so
// withLocalPath does it; download errors pass to the caller.
QCoro::Task<std::optional<QString>> AttachmentOpener::fetchLocalPath(
    QString blobId, std::optional<QString> localPath) {
  if (exists(localPath)) co_return localPath;
  const QPointer<AppState> state = m_state;
  if (!state) co_return std::nullopt;
  std::optional<QString> path;
  if (state->actions().attachmentLocalPath) {
    path = co_await state->actions().attachmentLocalPath(blobId);
    if (exists(path)) co_return path;
  }
  if (!state || !state->actions().fetchAttachment) co_return std::nullopt;
  co_await state->actions().fetchAttachment(blobId);
  if (!state || !state->actions().attachmentLocalPath) co_return std::nullopt;
  co_return co_await state->actions().attachmentLocalPath(blobId);
}

// Opens the media window at this attachment with its neighbours around it. Gives false, without a
// banner, when there is no such window or the item cannot be placed, so the caller can show it
// another way.
QCoro::Task<bool> AttachmentOpener::openMediaAttachment(MessageSummary message,
                                                        MessageAttachment attachment,
                                                        bool showOcrPanel) {
  int position = -1;
  for (int i = 0; i < static_cast<int>(message.attachments.size()); ++i) {
    if (message.attachments[static_cast<size_t>(i)]->blobId == attachment.blobId) {
      position = i;
      break;
    }
  }
  if (position < 0 || !m_hosts || !m_hosts->openMediaViewer) co_return false;
  const QPointer<QWidget> view = m_view;
  std::vector<MediaAttachmentItem> items = co_await chatMedia();
  if (!view || !m_state) co_return false;
  int index = mediaIndex(items, message.msgId, attachment.blobId, position);
  // The item is not in the list when reading the history failed or when it lies beyond the pages
  // read; the messages loaded in the chat are tried next.
  if (index < 0) {
    const SharedList<MessageSummary> loaded = m_state->chat().messages();
    items = loaded ? mediaItems(*loaded) : std::vector<MediaAttachmentItem>{};
    index = mediaIndex(items, message.msgId, attachment.blobId, position);
  }
  if (index < 0) co_return false;
  // Keeps at most kViewerReach items on either side, cut at the ends of the list. With a reach of
  // 3, for example, index 8 of 10 items gives 5 to 9.
  const int first = std::max(0, index - kViewerReach);
  const int last = std::min(static_cast<int>(items.size()) - 1, index + kViewerReach);
  MediaViewerRequest request;
  std::set<QString> taken;
  std::map<QString, MediaAttachmentItem> byId;
  for (int i = first; i <= last; ++i) {
    const MediaAttachmentItem& item = items[static_cast<size_t>(i)];
    const MessageAttachment& a = *item.attachment;
    // Entries are looked up by blobId, so each id may occur once and the first one stays. For
    // blobs A, B, A with the second A tapped, the entries are A, B and the start is 0, which is
    // why startIndex is searched for below and not computed from index.
    if (!taken.insert(a.blobId).second) continue;
    byId.emplace(a.blobId, item);
    MediaViewerEntry entry;
    entry.id = a.blobId;
    entry.kind = item.kind == QLatin1String("image") ? MediaViewerKind::image
                                                      : MediaViewerKind::video;
    entry.name = a.name && !a.name->isEmpty()
                     ? *a.name
                     : (item.kind == QLatin1String("image") ? QStringLiteral("图片")
                                                            : QStringLiteral("视频"));
    entry.size = a.size;
    if (exists(a.localPath)) entry.path = a.localPath;
    if (exists(a.thumbPath)) entry.thumbPath = a.thumbPath;
    request.entries.push_back(std::move(entry));
  }
  for (int i = 0; i < static_cast<int>(request.entries.size()); ++i) {
    if (request.entries[static_cast<size_t>(i)].id == attachment.blobId) {
      request.startIndex = i;
      break;
    }
  }
  request.showOcrPanel = showOcrPanel;
  // Can be called after this function has returned, so it holds its own copy of byId and tests the
  // view before using this object.
  request.fetch = [this, view,
                   byId](const MediaViewerEntry& entry) -> QCoro::Task<std::optional<QString>> {
    const QString id = entry.id;
    if (!view) co_return std::nullopt;
    const auto found = byId.find(id);
    const std::optional<QString> local =
        found == byId.end() ? std::nullopt : found->second.attachment->localPath;
    co_return co_await fetchLocalPath(id, local);
  };
  // Common part of the actions that need the file: finds or downloads it, checks that it exists,
  // then runs the given step. The step is awaited inside the try, so its errors end in the same
  // banner as those of the download.
  const auto withLocalPath =
      [this, view, byId](const QString& id,
                         std::function<QCoro::Task<void>(QString)> then) -> QCoro::Task<void> {
    try {
      const auto found = byId.find(id);
      const std::optional<QString> local =
          found == byId.end() ? std::nullopt : found->second.attachment->localPath;
      const std::optional<QString> path = co_await fetchLocalPath(id, local);
      if (!view) co_return;
      if (!exists(path)) {
        banner(QStringLiteral("附件尚未下载"));
        co_return;
      }
      co_await then(*path);
    } catch (const std::exception& error) {
      banner(QStringLiteral("附件操作失败：") + failureText(error));
    }
  };
  // Forwards the whole message, not only the attachment shown; favorite does the same.
  request.actions.forward = [this, view, byId](const MediaViewerEntry& entry) {
    const auto found = byId.find(entry.id);
    if (view && found != byId.end()) forwardFromPreview(*found->second.message);
  };
  request.actions.favorite = [this, view, byId](const MediaViewerEntry& entry) {
    const auto found = byId.find(entry.id);
    if (view && m_favorite && found != byId.end()) m_favorite(*found->second.message);
  };
  request.actions.saveAs = [this, view, withLocalPath, byId](const MediaViewerEntry& entry) {
    const auto found = byId.find(entry.id);
    const QString name =
        found == byId.end() ? QString() : found->second.attachment->name.value_or(QString());
    withLocalPath(entry.id, [this, view, name](QString path) -> QCoro::Task<void> {
      if (!view || !m_state) co_return;
      const QString proposed = name.isEmpty() ? QFileInfo(path).fileName() : name;
      // Named first: g++ 12 destroys a temporary of a co_await operand twice.
      auto saving = saveLocalFileAs(view, *m_state, path, proposed);
      co_await std::move(saving);
    });
  };
  request.actions.reveal = [this, withLocalPath](const MediaViewerEntry& entry) {
    withLocalPath(entry.id,
                  [this](QString path) { return revealInFileManager(std::move(path)); });
  };
  // Goes through openAttachmentFile(), so the check for files that can run applies here too.
  request.actions.openExternal = [this, withLocalPath](const MediaViewerEntry& entry) {
    withLocalPath(entry.id, [this](QString path) { return openAttachmentFile(std::move(path)); });
  };
  request.actions.viewed = [this, view](const MediaViewerEntry& entry) {
    if (view) markViewed(entry.id);
  };
  request.actions.copyFailed = [this](const MediaViewerEntry&, const QString& failure) {
    banner(QStringLiteral("复制失败：") + failure);
  };
  co_return co_await m_hosts->openMediaViewer(std::move(request));
}

// Marks the attachment as viewed before showing it, then picks one way: the image viewer, the
// preview window, or the default program. The last also takes over when the preview does not open.
QCoro::Task<void> AttachmentOpener::openLocalAttachment(QString path, QString kind,
                                                        MessageAttachment attachment,
                                                        MessageSummary message) {
  if (!onScreen()) co_return;
  markViewed(attachment.blobId);
  if (kind == QLatin1String("image")) {
    co_await previewImage(path);
    co_return;
  }
  const QString name = attachment.name.value_or(QString());
  const PreviewCategory category = previewCategoryOf(name);
  // A file message with a picture or without a preview category skips the preview and goes to the
  // default program.
  if (kind == QLatin1String("file") && category != PreviewCategory::image &&
      category != PreviewCategory::none && m_hosts && m_hosts->filePreview) {
    const QPointer<QWidget> view = m_view;
    FilePreviewActions actions;
    // Shared by the actions, which can be called after this coroutine has ended.
    const auto previewed = std::make_shared<const MessageSummary>(message);
    actions.forward = [this, view, previewed](const QString&) {
      if (view) forwardFromPreview(*previewed);
    };
    actions.saveAs = [this, view, previewed](const QString&) {
      if (view && m_state) saveMessageAttachmentsAs(view, *m_state, previewed);
    };
    actions.favorite = [this, view, previewed](const QString&) {
      if (view && m_favorite) m_favorite(*previewed);
    };
    actions.reveal = [this, view, path](const QString&) {
      if (view) revealInFileManager(path);
    };
    actions.openExternal = [this, view, path](const QString&) {
      if (view) openAttachmentFile(path);
    };
    bool shown = false;
    try {
      shown = co_await FilePreviewLauncher::shared(m_hosts->filePreview)
                  .open(std::move(actions), attachment.size, name, message.msgId, path);
    } catch (const std::exception&) {
      shown = false;
    }
    if (shown || !view) co_return;
    tellPreviewFallback();
  }
  co_await openAttachmentFile(path);
}

std::optional<QString> AttachmentOpener::takePreviewNotice() {
  return m_hosts && m_hosts->takePreviewNotice ? m_hosts->takePreviewNotice() : std::nullopt;
}

void AttachmentOpener::tellPreviewFallback() {
  if (const std::optional<QString> reason = takePreviewNotice()) {
    banner(previewFallbackText(*reason));
  }
}

QString previewFallbackText(const QString& reason) {
  return previewUnavailableText(reason,
                                QStringLiteral("图片在窗口内查看，视频和文档用系统默认程序打开。"));
}

// The chat's window may be hidden or behind the preview, so it is brought to the front before the
// callback runs.
void AttachmentOpener::forwardFromPreview(const MessageSummary& message) {
  if (!m_view || !m_forward) return;
  QWidget* window = m_view->window();
  window->show();
  window->raise();
  window->activateWindow();
  m_forward(message);
}

// Unlike fetchLocalPath(), it turns each way of failing into a banner, so a caller that gets
// nullopt needs only to stop.
QCoro::Task<std::optional<QString>> AttachmentOpener::ensureLocalPath(
    MessageAttachment attachment) {
  if (exists(attachment.localPath)) co_return attachment.localPath;
  const QPointer<AppState> state = m_state;
  if (!state || !state->actions().fetchAttachment) {
    banner(QStringLiteral("附件尚未下载"));
    co_return std::nullopt;
  }
  std::optional<QString> path;
  try {
    co_await state->actions().fetchAttachment(attachment.blobId);
    if (state && state->actions().attachmentLocalPath)
      path = co_await state->actions().attachmentLocalPath(attachment.blobId);
  } catch (const std::exception& error) {
    banner(QStringLiteral("下载失败：") + failureText(error));
    co_return std::nullopt;
  }
  if (exists(path)) co_return path;
  banner(QStringLiteral("附件尚未下载"));
  co_return std::nullopt;
}

QCoro::Task<void> AttachmentOpener::openAttachmentFile(QString path) {
  if (!onScreen() || !m_hosts) co_return;
  if (fileCanRun(path)) {
    // Opening it would run it: the file manager shows it instead, and the banner says why.
    banner(QStringLiteral("这个文件可以直接运行，为安全起见已在文件管理器中显示，没有打开。"));
    co_await revealInFileManager(path);
    co_return;
  }
  // One URL, never a command line: no character of the name can act as a command.
  if (!m_hosts->openUrl || !m_hosts->openUrl(QUrl::fromLocalFile(path)))
    banner(QStringLiteral("打开文件失败：") + QStringLiteral("没有能打开它的程序"));
}

// A missing hook or a closed view ends silently; the banner comes only when the hook was called
// and reported false.
QCoro::Task<void> AttachmentOpener::revealInFileManager(QString path) {
  if (!onScreen() || !m_hosts || !m_hosts->showInFileManager) co_return;
  const QPointer<QWidget> view = m_view;
  const bool shown = co_await m_hosts->showInFileManager(path);
  if (!shown && view)
    banner(QStringLiteral("打开文件位置失败：") + QStringLiteral("没有文件管理器"));
}

QCoro::Task<void> AttachmentOpener::previewImage(QString path) {
  if (!m_view) co_return;
  co_await showSingleImageViewer(m_view, std::move(path));
}

}  // namespace norvalet::ui
