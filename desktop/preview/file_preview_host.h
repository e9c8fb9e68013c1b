// The host side of "norvalet/file_preview": document and media preview windows, at most one per
// category, each a web view confined to the page and file origins.
//
// Design note.
// - Environment: none -> pending (first admitted open) -> ready | failed. Failed is final: every
//   later open answers "unavailable" at once. Requests wait in a queue only while pending. An
//   engine that cannot start in this process (its runtime blocker) is never asked to: the host
//   is unavailable from the first question on, and "unavailableReason" says why.
// - Windows: registered under their category with an identity that is never reused; every event
//   of a page carries that identity and is dropped when the window under the category is another
//   one (closed or replaced meanwhile).
// - Results: every open is answered exactly once, when its page navigation was issued, by an
//   error, by close, by the window's end or by the host's teardown.
// - Media pages: not ready until they post "mediaReady"; payloads posted meanwhile wait and follow
//   the shown one, in order.
#pragma once

#include <QObject>
#include <QRect>
#include <deque>
#include <map>
#include <memory>

#include "desktop/preview/preview_page.h"
#include "desktop/preview/preview_protocol.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kFilePreviewChannel[] = "norvalet/file_preview";

struct PreviewRequest {
  QString category, dir, fileName, title, sizeText, mode, messageId, userDataDir, payload;
  std::optional<ui::ChannelResponder> result;

  bool isMedia() const { return category == QLatin1String("media"); }
};

// The request's texts from the call's map, each empty when missing or not text.
PreviewRequest previewRequestFrom(const ui::ChannelValue& arguments, bool media);
// The checks of an admitted request.
bool previewRequestValid(const PreviewRequest& request, bool media);
// The page address a request is shown at.
QUrl previewPageUrl(const PreviewRequest& request, const QString& appName);

class FilePreviewHost : public QObject {
  Q_OBJECT

 public:
  FilePreviewHost(ui::PlatformChannel* channel, PreviewEngine& engine, PreviewShell& shell,
                  QObject* parent = nullptr);
  ~FilePreviewHost() override;

  // The main window's dark flag, for media windows and their pages.
  void setDarkMode(bool dark);
  // Closes every window and answers every waiting request; the channel answers "not
  // implemented" afterwards.
  void shutdown();

  int windowCount() const { return int(m_windows.size()); }

 private:
  struct Window {
    qint64 id = 0;
    PreviewRequest request;
    std::vector<ui::ChannelResponder> pending;
    std::unique_ptr<PreviewPage> page;
    bool ready = false;
    std::vector<QString> queuedPayloads;
  };

  void handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder);
  // Nothing while previews can be shown.
  std::optional<QString> unavailableReason();
  void open(PreviewRequest request);
  void environmentDone(std::optional<QString> failure);
  void show(PreviewRequest request);
  void showNew(PreviewRequest request);
  void closeCategory(const QString& category);
  void postMedia(const QString& payload);

  Window* find(const QString& category, qint64 id);
  bool navigate(Window& window);
  void applyTheme(Window& window);
  void answerPending(Window& window);
  void closeWithError(Window& window, const QString& message);
  // Ends the window: bounds kept, pending results failed, removed, the interface told.
  void endWindow(QString category);
  void pageMessage(const QString& category, qint64 id, const QString& source, const QString& text);
  void mediaMessage(Window& window, const FlatMessage& message, const QString& raw);
  void documentMessage(Window& window, const FlatMessage& message);

  ui::PlatformChannel* m_channel;
  PreviewEngine& m_engine;
  PreviewShell& m_shell;
  std::map<QString, Window> m_windows;
  std::map<QString, QRect> m_savedBounds;
  std::deque<PreviewRequest> m_queue;
  bool m_environmentReady = false;
  bool m_environmentPending = false;
  bool m_environmentFailed = false;
  bool m_darkMode = false;
  qint64 m_nextWindowId = 1;
  // Callbacks of the engine outlive nothing: they check this token before touching the host.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace norvalet::desktop
