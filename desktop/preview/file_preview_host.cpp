/*
 * Turns calls from the interface into preview windows and reports what happens in them over the
 * same channel. An open is checked, waits in a queue until the web engine's environment exists,
 * and then reuses the window of its category or builds one: map the folder, navigate, answer. Page
 * events come back through closures holding category and window id, and are split into media and
 * document messages. Windows leave the map through endWindow, or are dropped directly when their
 * page could not be made. Callbacks that arrive later check the alive token before they touch the
 * host.
 */
#include "desktop/preview/file_preview_host.h"

#include <QUrlQuery>

#include "desktop/preview/preview_log.h"

namespace norvalet::desktop {

using ui::ChannelResponder;
using ui::ChannelValue;

namespace {

const QString kUnavailable = QStringLiteral("unavailable");

// Missing keys and values of another type both become empty text, so the validity check has one
// case to refuse: a dir given as the number 7 reads as empty.
QString textOf(const ChannelValue& arguments, const char* key) {
  return arguments.value(QString::fromLatin1(key)).asText().value_or(QString());
}

// The name is later appended to the folder to form a path, so one that would lead to another
// folder is refused. Dots count only as the whole name: "a..b.pdf" passes.
bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString pageOrigin() { return previewOriginText(PreviewOrigin::Page); }

QString mediaPageAddress() { return pageOrigin() + QStringLiteral("/media.html"); }

// An absent field reads as empty text, so a message without a type matches no branch and is
// dropped.
QString fieldOf(const FlatMessage& message, const char* key) {
  auto found = message.find(QString::fromLatin1(key));
  return found == message.end() ? QString() : found->second;
}

// Reports to the interface, once per shown item, that the media page's image or video has
// really been shown: loaded, visible, and served from the staged files under a hex attachment ID.
const QString kViewedReportScript = QStringLiteral(R"JS((function () {
  var staged = 'norvalet-file://staged/';
  function hidden(el) { return !el || el.hidden || getComputedStyle(el).display === 'none'; }
  function report(el) {
    if (hidden(el) || hidden(document.getElementById('viewer'))) return;
    if (el.id === 'image' && !(el.complete && el.naturalWidth > 0)) return;
    if (el.id === 'video' && el.readyState < 2) return;
    var src = el.currentSrc || el.getAttribute('src') || '';
    if (src.toLowerCase().indexOf(staged) !== 0) return;
    var path = src.slice(staged.length - 1).split(/[?#]/)[0];
    var match = /^\/([0-9A-Fa-f]+)\.[^\/]+$/.exec(path);
    if (match) window.chrome.webview.postMessage(JSON.stringify({type: 'viewed', id: match[1]}));
  }
  if (!window.nrvlAttachmentViewsInstalled) {
    window.nrvlAttachmentViewsInstalled = true;
    ['load', 'loadeddata'].forEach(function (name) {
      document.addEventListener(name, function (event) {
        var el = event.target;
        if (el && (el.id === 'image' || el.id === 'video')) report(el);
      }, true);
    });
  }
  report(document.getElementById('image'));
  report(document.getElementById('video'));
})();)JS");

}  // namespace

// For media the category is fixed here and one given in the call is ignored. The result stays
// unset until the request has been admitted.
PreviewRequest previewRequestFrom(const ChannelValue& arguments, bool media) {
  PreviewRequest request;
  request.category = media ? QStringLiteral("media") : textOf(arguments, "category");
  request.dir = textOf(arguments, "dir");
  request.fileName = textOf(arguments, "fileName");
  request.title = textOf(arguments, "title");
  request.sizeText = textOf(arguments, "sizeText");
  request.mode = textOf(arguments, "mode");
  request.messageId = textOf(arguments, "messageId");
  request.userDataDir = textOf(arguments, "userDataDir");
  request.payload = textOf(arguments, "payload");
  return request;
}

bool previewRequestValid(const PreviewRequest& request, bool media) {
  if (request.category.isEmpty() || request.dir.isEmpty() || request.userDataDir.isEmpty()) {
    return false;
  }
  if (media) return !request.payload.isEmpty();
  static const QStringList kModes = {QStringLiteral("doc"), QStringLiteral("pdf"),
                                     QStringLiteral("video"), QStringLiteral("audio"),
                                     QStringLiteral("unsupported")};
  // A document may not claim the media category: isMedia() picks the page address and the message
  // handling, so it would be run as a media window.
  return !request.isMedia() && isPlainFileName(request.fileName) && kModes.contains(request.mode) &&
         !request.title.isEmpty();
}

QUrl previewPageUrl(const PreviewRequest& request, const QString& appName) {
  if (request.isMedia()) return QUrl(mediaPageAddress() + QStringLiteral("?windowChrome=1"));
  // The extension loses its dot for the address: "报告 1.PDF" ends up as ext=pdf.
  QString extension = fileExtensionOf(request.fileName);
  if (!extension.isEmpty()) extension.remove(0, 1);
  const QString address =
      pageOrigin() + QStringLiteral("/shell.html?cat=") + percentEncode(request.category) +
      QStringLiteral("&file=") + percentEncode(request.fileName) + QStringLiteral("&name=") +
      percentEncode(request.title) + QStringLiteral("&size=") + percentEncode(request.sizeText) +
      QStringLiteral("&mode=") + percentEncode(request.mode) + QStringLiteral("&app=") +
      percentEncode(appName) + QStringLiteral("&ext=") + percentEncode(extension);
  // The values were encoded one by one above, so strict parsing takes the address as written
  // instead of repairing it.
  return QUrl(address, QUrl::StrictMode);
}

FilePreviewHost::FilePreviewHost(ui::PlatformChannel* channel, PreviewEngine& engine,
                                 PreviewShell& shell, QObject* parent)
    : QObject(parent), m_channel(channel), m_engine(engine), m_shell(shell) {
  // The handler captures this, so it must be off the channel before the host is gone; shutdown
  // sees to that.
  m_channel->setHandler(ui::ChannelSide::Host,
                        [this](const ui::ChannelCall& call, const ChannelResponder& responder) {
                          handle(call, responder);
                        });
}

FilePreviewHost::~FilePreviewHost() { shutdown(); }

// The order matters. The token goes false first, so late engine and page callbacks do nothing.
// Windows end while the channel is still set, so their onClosed is still sent. Then the queue is
// answered and the handler removed. After an explicit shutdown the destructor runs this again and
// finds nothing left to do.
void FilePreviewHost::shutdown() {
  *m_alive = false;
  while (!m_windows.empty()) endWindow(m_windows.begin()->first);
  for (PreviewRequest& request : m_queue) {
    request.result->error(kUnavailable, QStringLiteral("预览宿主已关闭"));
  }
  m_queue.clear();
  if (m_channel) m_channel->setHandler(ui::ChannelSide::Host, nullptr);
  m_channel = nullptr;
}

// A failed environment comes before the engine's own answer and lasts for the host's life. The
// engine's blocker is asked for afresh each time, so that part may change.
std::optional<QString> FilePreviewHost::unavailableReason() {
  if (m_environmentFailed) return QStringLiteral("网页引擎的环境创建失败");
  return m_engine.runtimeBlocker();
}

void FilePreviewHost::setDarkMode(bool dark) {
  // Remembered as well as applied, because a media page that isn't ready yet gets its theme when
  // it posts mediaReady.
  m_darkMode = dark;
  for (auto& [category, window] : m_windows) applyTheme(window);
}

// The two availability questions are answered before the arguments are looked at, as they need
// none. Unknown names come next, so they are reported as not implemented whatever they carry.
void FilePreviewHost::handle(const ui::ChannelCall& call, const ChannelResponder& responder) {
  const QString& method = call.method;
  if (method == QLatin1String("isAvailable")) {
    responder.success(!unavailableReason());
    return;
  }
  if (method == QLatin1String("unavailableReason")) {
    const std::optional<QString> reason = unavailableReason();
    responder.success(reason ? ChannelValue(*reason) : ChannelValue());
    return;
  }
  static const QStringList kKnown = {QStringLiteral("defaultAppName"), QStringLiteral("copyFile"),
                                     QStringLiteral("openWith"),       QStringLiteral("postMedia"),
                                     QStringLiteral("close"),          QStringLiteral("open"),
                                     QStringLiteral("openMedia")};
  if (!kKnown.contains(method)) {
    responder.notImplemented();
    return;
  }
  if (!call.arguments.asMap()) {
    responder.error(QStringLiteral("invalid_args"), QStringLiteral("参数必须是字符串键的 Map"));
    return;
  }
  const ChannelValue& args = call.arguments;
  if (method == QLatin1String("defaultAppName")) {
    const QString path = textOf(args, "path");
    const std::optional<QString> name =
        path.isEmpty() ? std::nullopt : m_shell.defaultAppName(path);
    responder.success(name ? ChannelValue(*name) : ChannelValue());
  } else if (method == QLatin1String("copyFile")) {
    const QString path = textOf(args, "path");
    responder.success(!path.isEmpty() && m_shell.copyFile(path));
  } else if (method == QLatin1String("openWith")) {
    const QString path = textOf(args, "path");
    if (!path.isEmpty()) m_shell.openWith(path);
    responder.success();
  } else if (method == QLatin1String("postMedia")) {
    postMedia(textOf(args, "payload"));
    responder.success();
  } else if (method == QLatin1String("close")) {
    closeCategory(textOf(args, "category"));
    responder.success();
  } else {
    const bool media = method == QLatin1String("openMedia");
    PreviewRequest request = previewRequestFrom(args, media);
    // Arguments are judged before availability, so a malformed request gets invalid_args even
    // where previews can't run.
    if (!previewRequestValid(request, media)) {
      responder.error(QStringLiteral("invalid_args"), QStringLiteral("预览参数无效"));
      return;
    }
    if (unavailableReason()) {
      responder.error(kUnavailable, QStringLiteral("WebView2 Runtime 不可用"));
      return;
    }
    // From here the request carries the duty to answer, through the queue and into show.
    request.result = responder;
    open(std::move(request));
  }
}

void FilePreviewHost::open(PreviewRequest request) {
  if (m_environmentReady) {
    show(std::move(request));
    return;
  }
  // Queued before the environment is asked for, because the folder passed along is that of the
  // request at the front. Later requests share this environment whatever folder they name.
  m_queue.push_back(std::move(request));
  if (m_environmentPending) return;
  // Set before the call: a callback run inside createEnvironment clears it, and setting it
  // afterwards would leave it true for good.
  m_environmentPending = true;
  std::weak_ptr<bool> alive = m_alive;
  m_engine.createEnvironment(m_queue.front().userDataDir,
                             [this, alive](std::optional<QString> failure) {
                               // The weak pointer covers a host that was destroyed, the flag one
                               // that was shut down but still exists.
                               if (auto token = alive.lock(); token && *token) {
                                 environmentDone(std::move(failure));
                               }
                             });
}

void FilePreviewHost::environmentDone(std::optional<QString> failure) {
  m_environmentPending = false;
  if (failure) {
    m_environmentFailed = true;
    while (!m_queue.empty()) {
      // Taken off the queue before it is answered, so code run by the answer doesn't meet it
      // again.
      PreviewRequest request = std::move(m_queue.front());
      m_queue.pop_front();
      appendPreviewLog(request.userDataDir, QStringLiteral("web engine environment: ") + *failure);
      request.result->error(kUnavailable, QStringLiteral("WebView2 环境创建失败"));
    }
    return;
  }
  // Set before the queue is drained in order of arrival. Of two queued opens of one category, the
  // first makes the window and the second reuses it.
  m_environmentReady = true;
  while (!m_queue.empty()) {
    PreviewRequest request = std::move(m_queue.front());
    m_queue.pop_front();
    show(std::move(request));
  }
}

void FilePreviewHost::show(PreviewRequest request) {
  auto found = m_windows.find(request.category);
  if (found == m_windows.end()) {
    showNew(std::move(request));
    return;
  }
  Window& window = found->second;
  // Copied out and cleared before the request is stored, so the window's request doesn't keep a
  // responder that has been answered.
  const ChannelResponder result = *request.result;
  request.result.reset();
  if (window.request.isMedia()) {
    const bool otherFolder = request.dir != window.request.dir;
    window.request = std::move(request);
    // These belonged to the previous request. If the page isn't ready yet, the new payload is not
    // lost: mediaReady posts it from the stored request.
    window.queuedPayloads.clear();
    // The page stays loaded, so a mapping is needed just for a different folder, and before the
    // payload is posted.
    if (otherFolder && !window.page->mapFileFolder(window.request.dir)) {
      result.error(kUnavailable, QStringLiteral("媒体目录映射失败"));
      endWindow(window.request.category);
      return;
    }
    if (window.ready) window.page->postMessage(window.request.payload);
    result.success();
  } else {
    window.request = std::move(request);
    window.page->setTitle(window.request.title);
    // A document window navigates again even for the same file; its later actions carry the new
    // messageId.
    if (!navigate(window)) {
      result.error(kUnavailable, QStringLiteral("预览页面加载失败"));
      endWindow(window.request.category);
      return;
    }
    result.success();
  }
  window.page->raise();
}

void FilePreviewHost::showNew(PreviewRequest request) {
  const QString category = request.category;
  Window& window = m_windows[category];
  // Tells this window from a later one under the same category: an event of window 1 arriving
  // after window 2 took its place fails find and is dropped.
  window.id = m_nextWindowId++;
  // Kept with the window, so that whatever ends it during setup also answers the open.
  window.pending.push_back(*request.result);
  request.result.reset();
  window.request = std::move(request);

  PreviewPageSetup setup;
  setup.media = window.request.isMedia();
  // Media starts with this title until the page posts "current" with its index and total.
  setup.title = setup.media ? QStringLiteral("1 / 1") : window.request.title;
  if (auto saved = m_savedBounds.find(category); saved != m_savedBounds.end()) {
    setup.bounds = saved->second;
  }
  const qint64 id = window.id;
  std::weak_ptr<bool> alive = m_alive;
  const auto live = [alive] {
    auto token = alive.lock();
    return token && *token;
  };
  PreviewPageEvents events;
  events.message = [this, live, category, id](const QString& source, const QString& text) {
    if (live()) pageMessage(category, id, source, text);
  };
  events.navigationStarted = [this, live, category, id](const QUrl& url) {
    if (!live()) return;
    Window* window = find(category, id);
    // The window is opened with ?windowChrome=1, which doesn't match here. A load of the bare
    // address does, and payloads then wait until that page posts mediaReady.
    if (window && window->request.isMedia() &&
        url.toString(QUrl::FullyEncoded) == mediaPageAddress()) {
      window->ready = false;
    }
  };
  events.closeRequested = [this, live, category, id] {
    if (live() && find(category, id)) endWindow(category);
  };
  // The window is in the map before its page is made, so events raised during creation can already
  // find it.
  window.page = m_engine.createPage(setup, std::move(events));
  if (!window.page) {
    closeWithError(window, QStringLiteral("无法创建预览窗口"));
    return;
  }
  // Sets just the frame at this point: ready is still false, so no script runs before the page has
  // loaded.
  applyTheme(window);
  if (!navigate(window)) {
    closeWithError(window, QStringLiteral("WebView2 预览初始化失败"));
    return;
  }
  answerPending(window);
}

FilePreviewHost::Window* FilePreviewHost::find(const QString& category, qint64 id) {
  auto found = m_windows.find(category);
  return found != m_windows.end() && found->second.id == id ? &found->second : nullptr;
}

bool FilePreviewHost::navigate(Window& window) {
  // Mapped before the address is loaded, so the folder is in place when the page starts.
  if (!window.page->mapFileFolder(window.request.dir)) return false;
  QString appName;
  if (!window.request.isMedia()) {
    appName = m_shell.defaultAppName(window.request.fileName).value_or(QString());
  }
  return window.page->navigate(previewPageUrl(window.request, appName));
}

void FilePreviewHost::applyTheme(Window& window) {
  if (!window.page || !window.request.isMedia()) return;
  window.page->setDarkFrame(m_darkMode);
  if (!window.ready) return;
  const QString theme = m_darkMode ? QStringLiteral("dark") : QStringLiteral("light");
  window.page->runScript(QStringLiteral("document.documentElement.dataset.theme='%1';"
                                        "document.documentElement.style.colorScheme='%1';")
                             .arg(theme));
}

void FilePreviewHost::answerPending(Window& window) {
  for (const ChannelResponder& result : window.pending) result.success();
  window.pending.clear();
}

// The pending list is cleared before endWindow, which would otherwise answer the same responders
// again. Without a page no window was shown, so the entry is erased with no onClosed and no saved
// bounds.
void FilePreviewHost::closeWithError(Window& window, const QString& message) {
  appendPreviewLog(window.request.userDataDir, message);
  for (const ChannelResponder& result : window.pending) result.error(kUnavailable, message);
  window.pending.clear();
  if (window.page) {
    endWindow(window.request.category);
  } else {
    // A copy, because erasing destroys the window that holds the string.
    const QString category = window.request.category;
    m_windows.erase(category);
  }
}

// The category is taken by value: callers pass a string that lives in the window or map key erased
// here.
void FilePreviewHost::endWindow(QString category) {
  auto found = m_windows.find(category);
  if (found == m_windows.end()) return;
  // Moved out and erased before anyone is answered, so a call coming back in finds the category
  // free and can't end the window twice.
  Window window = std::move(found->second);
  m_windows.erase(found);
  const bool hadPage = window.page != nullptr;
  // Must be read before the page is destroyed below; the next window of this category opens there.
  if (hadPage) m_savedBounds[category] = window.page->normalBounds();
  for (const ChannelResponder& result : window.pending) {
    result.error(kUnavailable, QStringLiteral("预览窗口已关闭"));
  }
  window.page.reset();
  if (hadPage && m_channel) {
    m_channel->invoke(ui::ChannelSide::Host, QStringLiteral("onClosed"),
                      ChannelValue::Map{{"category", category}});
  }
}

void FilePreviewHost::closeCategory(const QString& category) {
  // Queued requests must go too, or they would open a window after the close. With pdf, word, pdf
  // waiting, closing pdf leaves word.
  for (auto it = m_queue.begin(); it != m_queue.end();) {
    if (it->category == category) {
      it->result->error(kUnavailable, QStringLiteral("预览已关闭"));
      it = m_queue.erase(it);
    } else {
      ++it;
    }
  }
  endWindow(category);
}

void FilePreviewHost::postMedia(const QString& payload) {
  auto found = m_windows.find(QStringLiteral("media"));
  // With no media window the payload is dropped, and the caller still gets success.
  if (found == m_windows.end()) return;
  Window& window = found->second;
  if (window.ready && window.page) {
    window.page->postMessage(payload);
  } else {
    window.queuedPayloads.push_back(payload);
  }
}

void FilePreviewHost::pageMessage(const QString& category, qint64 id, const QString& source,
                                  const QString& text) {
  Window* window = find(category, id);
  if (!window || !source.startsWith(pageOrigin() + QLatin1Char('/'))) return;
  if (text.isEmpty()) return;
  const std::optional<FlatMessage> message = parseFlatJsonObject(text);
  if (!message) return;
  const auto value = [&message](const char* key) { return fieldOf(*message, key); };
  const QString type = value("type");
  if (type == QLatin1String("log")) {
    appendPreviewLog(window->request.userDataDir, value("message"));
  } else if (type == QLatin1String("close")) {
    // Destroys the window, so the pointer must not be used after this.
    endWindow(category);
  } else if (window->request.isMedia()) {
    mediaMessage(*window, *message, text);
  } else {
    documentMessage(*window, *message);
  }
}

void FilePreviewHost::mediaMessage(Window& window, const FlatMessage& message, const QString& raw) {
  const auto value = [&message](const char* key) { return fieldOf(message, key); };
  const QString type = value("type");
  if (type == QLatin1String("windowAction")) {
    const QString action = value("action");
    if (action == QLatin1String("minimize")) window.page->minimize();
    if (action == QLatin1String("maximize")) window.page->toggleMaximized();
    if (action == QLatin1String("drag")) window.page->startMove();
    return;
  }
  if (type == QLatin1String("pin")) {
    const QString on = value("on");
    // The value is pasted into the JSON reply without quotes, so nothing but these two words may
    // get through.
    if (on != QLatin1String("true") && on != QLatin1String("false")) return;
    window.page->setStaysOnTop(on == QLatin1String("true"));
    window.page->postMessage(QStringLiteral("{\"type\":\"pinned\",\"on\":%1}").arg(on));
    return;
  }
  if (type == QLatin1String("current")) {
    window.page->setTitle(value("index") + QStringLiteral(" / ") + value("total"));
    // Run for each "current" message: the script installs its listeners once, then reports an item
    // that has already loaded.
    window.page->runScript(kViewedReportScript);
    return;
  }
  if (type == QLatin1String("mediaReady")) {
    // Must come before applyTheme, which runs its script just for a ready page.
    window.ready = true;
    applyTheme(window);
    window.page->postMessage(window.request.payload);
    std::vector<QString> queued;
    // Emptied before posting, so a second mediaReady repeats the shown payload but not these.
    queued.swap(window.queuedPayloads);
    for (const QString& payload : queued) window.page->postMessage(payload);
  } else if (type != QLatin1String("need") && type != QLatin1String("action") &&
             type != QLatin1String("viewed")) {
    return;
  }
  // Reached by mediaReady, need, action and viewed. The interface gets the page's text unchanged,
  // not one rebuilt from the parsed fields.
  if (m_channel) {
    m_channel->invoke(ui::ChannelSide::Host, QStringLiteral("onMediaMessage"),
                      ChannelValue::Map{{"raw", raw}});
  }
}

void FilePreviewHost::documentMessage(Window& window, const FlatMessage& message) {
  const auto value = [&message](const char* key) { return fieldOf(message, key); };
  const QString type = value("type");
  if (type == QLatin1String("print")) {
    window.page->print();
    return;
  }
  if (type != QLatin1String("action")) return;
  const QString action = value("action");
  if (action == QLatin1String("openWith")) {
    QString path = window.request.dir;
    // The folder may or may not end in a slash: /tmp/a and /tmp/a/ both give /tmp/a/x.pdf.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    m_shell.openWith(path + window.request.fileName);
    return;
  }
  static const QStringList kForwarded = {QStringLiteral("forward"),  QStringLiteral("saveAs"),
                                         QStringLiteral("reveal"),   QStringLiteral("openExternal"),
                                         QStringLiteral("favorite"), QStringLiteral("copy")};
  // Other names, such as "delete", stop here. The messageId sent below comes from the window's
  // current request, not from the page.
  if (!kForwarded.contains(action) || !m_channel) return;
  m_channel->invoke(ui::ChannelSide::Host, QStringLiteral("onAction"),
                    ChannelValue::Map{{"category", window.request.category},
                                      {"action", action},
                                      {"messageId", window.request.messageId}});
}

}  // namespace norvalet::desktop
