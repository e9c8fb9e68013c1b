/*
 * Shows previews in top-level windows, each with one Qt WebEngine view, all on one profile.
 * createEnvironment builds the profile and its scheme handler, and createPage returns null until
 * that has succeeded. A page's number is also its key in the shared folder map: mapFileFolder
 * stores the staged folder under it, the page's request filter stamps it on staged addresses, and
 * the scheme handler looks the folder up by it. Page scripts reach the host through a web channel
 * object dressed as window.chrome.webview, and the host hears of messages, navigation and closing
 * through the callbacks in PreviewPageEvents.
 */
#include "desktop/preview/webengine_preview.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>
#include <map>

#include "desktop/capture/resize_edges.h"
#include "desktop/preview/preview_protocol.h"
#include "desktop/preview/staged_files.h"
#include "desktop/window_placement.h"
#include "desktop/preview/web_engine_readiness.h"

namespace norvalet::desktop {

QString previewPageFolder() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/data/preview");
}

namespace {

// Which window a staged-file request belongs to travels in the address's query ("w"), which the
// window's own request filter sets on every request, so a page can reach only its own folder.
constexpr char kWindowKey[] = "w";

// One handler serves both schemes for every window. It holds the engine's folder map by reference,
// so a folder mapped after the handler was made is found.
class PreviewSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  PreviewSchemeHandler(QString pageFolder, std::map<qint64, QString>& folders)
      : m_pageFolder(std::move(pageFolder)), m_folders(folders) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    const PreviewOrigin origin = previewOriginOf(url.toString(QUrl::FullyEncoded));
    // Stays empty when the origin is neither of the two, the key is missing or not a number, or
    // the window has no folder.
    QString root;
    if (origin == PreviewOrigin::Page) {
      root = m_pageFolder;
    } else if (origin == PreviewOrigin::File) {
      bool ok = false;
      const qint64 window = QUrlQuery(url).queryItemValue(kWindowKey).toLongLong(&ok);
      auto found = m_folders.find(window);
      if (ok && found != m_folders.end()) root = found->second;
    }
    const QString path = servedFilePath(root, url);
    if (path.isEmpty()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The job owns the file, because reply returns before the file has been read and the device
    // must last as long as the job.
    auto* file = new QFile(path, job);
    if (!file->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    job->reply(servedContentType(path, origin == PreviewOrigin::Page), file);
  }

 private:
  QString m_pageFolder;
  std::map<qint64, QString>& m_folders;
};

// Every request of one window: anything but the two origins is blocked; staged files carry the
// window's key.
class PreviewRequestFilter final : public QWebEngineUrlRequestInterceptor {
 public:
  explicit PreviewRequestFilter(qint64 window, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), m_window(window) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const PreviewOrigin origin = previewOriginOf(url.toString(QUrl::FullyEncoded));
    if (origin == PreviewOrigin::None) {
      info.block(true);
      return;
    }
    if (origin != PreviewOrigin::File) return;
    QUrlQuery query(url);
    const QString key = QString::number(m_window);
    // This is where a redirected request ends: without it, an address that already carries the key
    // would be redirected again. The count refuses extra items, so in window 3 both ?w=5 and
    // ?w=3&x=1 are sent on as ?w=3.
    if (query.queryItemValue(kWindowKey) == key && query.queryItems().size() == 1) return;
    QUrl own = url;
    own.setQuery(QStringLiteral("%1=%2").arg(QLatin1String(kWindowKey), key));
    info.redirect(own);
  }

 private:
  qint64 m_window;
};

// What the pages call: postMessage of one text; what they hear: message.
class PageBridge final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  std::function<void(const QString&)> received;

  Q_INVOKABLE void postMessage(const QVariant& message) {
    // A page that posts an object, not a text, is not heard.
    if (message.typeId() == QMetaType::QString && received) received(message.toString());
  }

 signals:
  void message(const QString& text);
};

// Keeps the main frame and the frames inside it on the two preview origins or about:blank.
// navigationStarted hears just of the main frame's allowed navigations.
class PreviewWebPage final : public QWebEnginePage {
 public:
  PreviewWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  std::function<void(const QUrl&)> navigationStarted;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    const bool allowed = url.toString() == QLatin1String("about:blank") ||
                         previewOriginOf(url.toString(QUrl::FullyEncoded)) != PreviewOrigin::None;
    if (allowed && isMainFrame && navigationStarted) navigationStarted(url);
    return allowed;
  }
  // With no page to put it in, a window the content asks for is not opened.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// Joins Qt's own qwebchannel.js with a wrapper that offers postMessage and addEventListener on
// window.chrome.webview. The channel connects asynchronously, so texts posted earlier wait in a
// queue. The wrapper connects to the host's message signal before it empties that queue, so the
// answer to a queued text finds the connection in place.
QString bridgeScript() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channel.open(QIODevice::ReadOnly);
  return QString::fromUtf8(channel.readAll()) + QStringLiteral(R"JS(
(function () {
  var listeners = [];
  var queue = [];
  var host = null;
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (message) {
      if (host) host.postMessage(message); else queue.push(message);
    },
    addEventListener: function (name, listener) {
      if (name === 'message') listeners.push(listener);
    }
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.nrvlHost;
    host.message.connect(function (text) {
      listeners.forEach(function (listener) { listener({data: text}); });
    });
    queue.splice(0).forEach(function (message) { host.postMessage(message); });
  });
})();
)JS");
}

class PreviewWindowWidget final : public QWidget {
 public:
  std::function<void()> closeRequested;
  bool frameless = false;

 protected:
  // The frameless media window keeps a thin border around its web view, from which a person
  // resizes it as any other window.
  void mousePressEvent(QMouseEvent* event) override {
    const Qt::Edges edges = frameless ? resizeEdgesAt(rect(), event->position().toPoint(),
                                                      resizeBorderFor(devicePixelRatioF()))
                                      : Qt::Edges();
    // The resize is handed to the window system, which needs the native window; a maximized window
    // has no edge to drag.
    if (edges && !isMaximized() && windowHandle()) {
      windowHandle()->startSystemResize(edges);
      return;
    }
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves without a pressed button arrive because WebEnginePage turns mouse tracking on for
    // media windows.
    if (!frameless) return;
    const Qt::Edges edges =
        resizeEdgesAt(rect(), event->position().toPoint(), resizeBorderFor(devicePixelRatioF()));
    const bool diagonalDown =
        edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
    const bool diagonalUp =
        edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge);
    // The corners are tested first: top and left together also contain the left edge, and would
    // otherwise get the horizontal cursor.
    setCursor(diagonalDown                             ? Qt::SizeFDiagCursor
              : diagonalUp                             ? Qt::SizeBDiagCursor
              : edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor
              : edges & (Qt::TopEdge | Qt::BottomEdge) ? Qt::SizeVerCursor
                                                       : Qt::ArrowCursor);
  }

  void closeEvent(QCloseEvent* event) override {
    // The host decides; it destroys the page, which deletes this window.
    event->ignore();
    if (closeRequested) closeRequested();
  }
};

// One preview: a window, its web view and the page in it. It must be destroyed before its engine,
// since the destructor erases its entry from the engine's folder map and the web page uses the
// engine's profile.
class WebEnginePage final : public PreviewPage {
 public:
  WebEnginePage(QWebEngineProfile* profile, qint64 id, const PreviewPageSetup& setup,
                PreviewPageEvents events, std::map<qint64, QString>& folders)
      : m_id(id), m_folders(folders), m_events(std::move(events)) {
    m_window = new PreviewWindowWidget;
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setWindowTitle(setup.title);
    m_window->setMinimumSize(setup.media ? QSize(720, 420) : QSize(520, 420));
    m_view = new QWebEngineView(m_window);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (setup.media) {
      m_window->setWindowFlag(Qt::FramelessWindowHint);
      m_window->frameless = true;
      m_window->setMouseTracking(true);
      // The margin leaves a strip that the web view does not cover, where the window itself gets
      // the mouse events that start a resize.
      const int border = resizeBorderFor(m_window->devicePixelRatioF()) / 2;
      layout->setContentsMargins(border, border, border, border);
    }
    layout->addWidget(m_view);

    // The view owns the web page, and the page owns its filter, bridge and channel, so they all go
    // with the window.
    auto* page = new PreviewWebPage(profile, m_view);
    page->setUrlRequestInterceptor(new PreviewRequestFilter(id, page));
    page->navigationStarted = [this](const QUrl& url) {
      if (m_events.navigationStarted) m_events.navigationStarted(url);
    };
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // The built-in PDF viewer needs both this attribute and the next one.
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);

    auto* bridge = new PageBridge(page);
    bridge->received = [this](const QString& text) {
      // The address is read when the text arrives, so the receiver learns which page was showing
      // then.
      if (m_events.message) m_events.message(m_view->page()->url().toString(), text);
    };
    m_bridge = bridge;
    auto* channel = new QWebChannel(page);
    // The injected script looks the bridge up by this very name.
    channel->registerObject(QStringLiteral("nrvlHost"), bridge);
    page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("nrvl-bridge"));
    // The script runs before the page's own scripts and in their world, so window.chrome.webview
    // is there when they first use it. Frames inside the page get no bridge.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridgeScript());
    page->scripts().insert(script);
    m_view->setPage(page);

    m_window->closeRequested = [this] {
      if (m_events.closeRequested) m_events.closeRequested();
    };
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), m_window);
    close->setContext(Qt::WindowShortcut);
    QObject::connect(close, &QShortcut::activated, m_window, [this] {
      if (m_events.closeRequested) m_events.closeRequested();
    });
    auto* closeShifted = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), m_window);
    closeShifted->setContext(Qt::WindowShortcut);
    QObject::connect(closeShifted, &QShortcut::activated, close, &QShortcut::activated);

    if (setup.bounds) {
      m_window->setGeometry(*setup.bounds);
    } else {
      // Centred on the work area of the main window's screen, which the person is looking at.
      QScreen* screen = placementScreen();
      const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 900, 680);
      m_window->setGeometry(centredOver(area, QSize(900, 680), area));
    }
    m_window->show();
    m_window->activateWindow();
    m_view->setFocus();
  }

  ~WebEnginePage() override {
    // From here on, staged requests under this number find no folder.
    m_folders.erase(m_id);
    if (m_window) {
      // The window lives on until the event loop deletes it, and a late close event must not call
      // into this destroyed object.
      m_window->closeRequested = nullptr;
      m_window->hide();
      // The host may destroy the page from within closeEvent, while the window's own code is still
      // running, so the window cannot be deleted on the spot.
      m_window->deleteLater();
    }
  }

  QRect normalBounds() const override {
    if (!m_window) return {};
    // While the window is maximized, this is the size and place it returns to, not the ones it
    // has.
    return m_window->normalGeometry().isValid() ? m_window->normalGeometry() : m_window->geometry();
  }
  // Replaces an earlier folder of this page; a refused one leaves the earlier mapping in place. It
  // has to come before staged files are asked for, or their requests fail.
  bool mapFileFolder(const QString& folder) override {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    m_folders[m_id] = folder;
    return true;
  }
  bool navigate(const QUrl& url) override {
    if (!m_view || !url.isValid()) return false;
    m_view->setUrl(url);
    return true;
  }
  // Nothing is queued on this side: a text sent before the page's script has connected to the
  // signal is lost.
  void postMessage(const QString& text) override {
    if (m_bridge) emit m_bridge->message(text);
  }
  void runScript(const QString& script) override {
    if (m_view) m_view->page()->runJavaScript(script);
  }
  void setTitle(const QString& title) override {
    if (m_window) m_window->setWindowTitle(title);
  }
  void setDarkFrame(bool) override {
    // The window manager draws the frame after the desktop's own theme; the media window is
    // frameless and its page follows the theme script.
  }
  void raise() override {
    if (!m_window) return;
    if (m_window->isMinimized()) m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
  }
  void minimize() override {
    if (m_window) m_window->showMinimized();
  }
  void toggleMaximized() override {
    if (!m_window) return;
    m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized();
  }
  void startMove() override {
    if (m_window && m_window->windowHandle()) m_window->windowHandle()->startSystemMove();
  }
  void setStaysOnTop(bool onTop) override {
    // On the native window: the widget's own flag would make a new native window, and a person
    // pinning it would see it flash.
    if (m_window && m_window->windowHandle()) {
      m_window->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, onTop);
    }
  }
  void print() override {
    if (!m_view) return;
    // On the heap because QWebEngineView::print returns while the printing still goes on.
    auto* printer = new QPrinter;
    QPrintDialog dialog(printer, m_window);
    if (dialog.exec() != QDialog::Accepted || !m_view) {
      delete printer;
      return;
    }
    QObject::connect(m_view, &QWebEngineView::printFinished, m_view, [printer] { delete printer; });
    m_view->print(printer);
  }

  PreviewWindowWidget* window() const { return m_window; }

 private:
  qint64 m_id;
  std::map<qint64, QString>& m_folders;
  PreviewPageEvents m_events;
  QPointer<PreviewWindowWidget> m_window;
  QPointer<QWebEngineView> m_view;
  QPointer<PageBridge> m_bridge;
};

}  // namespace

struct WebEnginePreviewEngine::Private {
  QString pageFolder;
  std::unique_ptr<QWebEngineProfile> profile;
  std::unique_ptr<PreviewSchemeHandler> handler;
  std::map<qint64, QString> folders;
  // Numbers are not reused, so a late request of a closed window cannot reach a newer window's
  // folder.
  qint64 nextPage = 1;
  // The outer level is empty until the question was asked; the inner one is empty when nothing
  // blocks the engine.
  std::optional<std::optional<QString>> blocker;
  // Windows whose deletion may still wait for the event loop; they go before their profile.
  std::vector<QPointer<QWidget>> windows;
};

WebEnginePreviewEngine::WebEnginePreviewEngine(QString pageFolder)
    : d(std::make_unique<Private>()) {
  d->pageFolder = std::move(pageFolder);
}

WebEnginePreviewEngine::~WebEnginePreviewEngine() {
  // Runs before the members go, so windows still waiting for deleteLater are deleted while their
  // profile exists. Those already gone are null, and deleting null does nothing.
  for (const QPointer<QWidget>& window : d->windows) delete window.data();
}

std::optional<QString> WebEnginePreviewEngine::runtimeBlocker() {
  if (!d->blocker) {
    QStringList switches = QCoreApplication::arguments();
    // Split at spaces because the probe compares whole switches: "--disable-gpu --no-sandbox"
    // becomes two entries.
    switches += qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    d->blocker = webEngineBlocker(probeWebEngine(d->pageFolder, switches));
  }
  return *d->blocker;
}

void WebEnginePreviewEngine::createEnvironment(const QString& dataFolder,
                                               std::function<void(std::optional<QString>)> done) {
  std::optional<QString> failure;
  if (!QDir().mkpath(dataFolder)) {
    failure = QStringLiteral("cannot create ") + dataFolder;
  } else {
    // A named profile can keep its data on disk; one without a name would keep it in memory.
    d->profile = std::make_unique<QWebEngineProfile>(QStringLiteral("preview"));
    d->profile->setPersistentStoragePath(dataFolder);
    d->profile->setCachePath(dataFolder + QStringLiteral("/cache"));
    d->handler = std::make_unique<PreviewSchemeHandler>(d->pageFolder, d->folders);
    d->profile->installUrlSchemeHandler(kPreviewPageScheme, d->handler.get());
    d->profile->installUrlSchemeHandler(kPreviewFileScheme, d->handler.get());
    QObject::connect(d->profile.get(), &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
  }
  // done runs from the event loop, on failure too, so it is never called before this function has
  // returned.
  QTimer::singleShot(0, [done = std::move(done), failure] { done(failure); });
}

std::unique_ptr<PreviewPage> WebEnginePreviewEngine::createPage(const PreviewPageSetup& setup,
                                                                PreviewPageEvents events) {
  if (!d->profile) return nullptr;
  auto page = std::make_unique<WebEnginePage>(d->profile.get(), d->nextPage++, setup,
                                              std::move(events), d->folders);
  // Windows deleted since the last call are dropped, so the list does not grow with each preview.
  std::erase_if(d->windows, [](const QPointer<QWidget>& window) { return window.isNull(); });
  d->windows.emplace_back(page->window());
  return page;
}

}  // namespace norvalet::desktop

#include "webengine_preview.moc"
