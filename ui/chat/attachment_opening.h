// What a click on an attachment does: a voice message plays (or stops), pictures and videos open
// in the media window with the chat's other pictures and videos, documents in the preview window,
// everything else with the system's default program. A missing local copy is fetched first. A
// file from a peer that could run is never handed to the default program (which would run it): it
// is shown in the file manager instead.
//
// Design note. The only state is the set of blobs whose fetch for opening runs (`opening()`): a
// blob is in it from the start of its fetch to its end, failed or not, and a second click on it
// meanwhile does nothing. Every step after an await re-checks that the chat view still stands
// before it shows a banner or opens anything.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app/app_state.h"
#include "ui/chat/attachment_hosts.h"
#include "ui/chat/message_bubble.h"

namespace norvalet::ui {

class FilePreviewLauncher;

struct MediaAttachmentItem {
  Shared<MessageSummary> message;
  Shared<MessageAttachment> attachment;
  int position = 0;  // among the message's attachments
  QString kind;      // "image" or "video"
};

// The pictures and videos of messages, oldest first (by time, then message ID), recalled ones
// left out.
std::vector<MediaAttachmentItem> mediaItems(const std::vector<Shared<MessageSummary>>& messages);
// The item of this message, blob and position; -1 when absent.
int mediaIndex(const std::vector<MediaAttachmentItem>& items, const QString& msgId,
               const QString& blobId, int position);
// Whether a peer's file could run when opened: an executable bit, an ELF or "#!" start, or a
// name that runs (".desktop", ".AppImage", ".sh", ".run", ".jar").
bool fileCanRun(const QString& path);

// The banner of a preview window that cannot open: the desktop program's reason and what stands
// in for the window.
QString previewFallbackText(const QString& reason);

class AttachmentOpener {
 public:
  static constexpr int kHistoryPages = 10;
  static constexpr int kHistoryPageSize = 100;
  static constexpr int kViewerReach = 200;

  // `view` is the chat view: steps stop once it is gone.
  AttachmentOpener(AppState& state, QWidget* view, QString convId,
                   std::shared_ptr<AttachmentHosts> hosts);

  // What the preview windows' "forward" and "favorite" do with the message they show (the
  // message menu's actions); without them the buttons do nothing.
  using MessageAction = std::function<void(const MessageSummary&)>;
  void setMessageActions(MessageAction forward, MessageAction favorite) {
    m_forward = std::move(forward);
    m_favorite = std::move(favorite);
  }

  OpeningAttachments& opening() { return m_opening; }
  VoicePlayback& voicePlayback() { return *m_voice; }
  const AttachmentHosts& hosts() const { return *m_hosts; }

  QCoro::Task<void> onAttachmentTap(MessageAttachment attachment, QString kind,
                                    MessageSummary message);
  QCoro::Task<bool> openMediaAttachment(MessageSummary message, MessageAttachment attachment,
                                        bool showOcrPanel = false);
  QCoro::Task<void> openLocalAttachment(QString path, QString kind, MessageAttachment attachment,
                                        MessageSummary message);
  QCoro::Task<std::optional<QString>> ensureLocalPath(MessageAttachment attachment);
  QCoro::Task<void> openAttachmentFile(QString path);
  QCoro::Task<void> revealInFileManager(QString path);
  QCoro::Task<void> previewImage(QString path);
  // Why the preview windows cannot open, the first time it is asked in this process.
  std::optional<QString> takePreviewNotice();

 private:
  // The banner of a preview window that could not open and what stands in for it, once.
  void tellPreviewFallback();
  bool onScreen() const { return m_view && m_state; }
  void banner(const QString& text);
  void markViewed(const QString& blobId);
  QCoro::Task<std::vector<MediaAttachmentItem>> chatMedia();
  // The main window shown and focused, then the message forwarded: a preview window's button.
  void forwardFromPreview(const MessageSummary& message);
  QCoro::Task<std::optional<QString>> fetchLocalPath(QString blobId,
                                                     std::optional<QString> localPath);

  QPointer<AppState> m_state;
  QPointer<QWidget> m_view;
  QString m_convId;
  std::shared_ptr<AttachmentHosts> m_hosts;
  OpeningAttachments m_opening;
  std::unique_ptr<VoicePlayback> m_voice;
  MessageAction m_forward;
  MessageAction m_favorite;
};

}  // namespace norvalet::ui
