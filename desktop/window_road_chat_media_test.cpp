// The chat's media as a person meets it in the real window: a peer's picture, picture group,
// files, voice message, quote and recalled message arrive through the real cores; every bubble
// reads in the accessible tree; a click at window coordinates on a picture opens the media window
// on the chat's pictures, on a file hands it to the default program (a fake URL handler of this
// process), on a file that could run shows it in the file manager instead; a pointer drag selects
// text that Ctrl+C copies.
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusError>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QUrl>
#include <QWebEngineView>

#include <csignal>

#include "desktop/file_drag_test_util.h"
#include "desktop/preview/preview_test_util.h"
#include "desktop/preview/web_engine_readiness.h"
#include "desktop/preview/web_view_test_util.h"
#include "desktop/preview/webengine_preview.h"
#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

std::string writeFile(const std::filesystem::path& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path.string()));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path.string();
}

std::string writePicture(const std::filesystem::path& path, QColor color, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  for (int y = 0; y < size.height(); y += 20) image.setPixelColor(size.width() / 2, y, Qt::black);
  EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
  return path.string();
}

class ChatMediaRoad : public WindowRoad {
 protected:
  // The peer's messages of every kind, its files made here: a picture group, a voice message, a
  // call record, a quote, a recalled message, a script, an archive, a PDF, a picture of a line of
  // text, a picture, a quote of that picture, and a line of text, the newest.
  void sendEveryKind(const std::string& aliceId, const Json& bob) {
    const auto files = root_.path() / "peer-files";
    std::filesystem::create_directories(files);
    const std::string picture =
        writePicture(files / "sunset.png", QColor(240, 140, 60), {800, 600});
    std::vector<std::string> group;
    for (int i = 0; i < 3; ++i) {
      group.push_back(writePicture(files / ("g" + std::to_string(i) + ".png"),
                                   QColor(60 + 60 * i, 120, 200), {400, 300 + 100 * i}));
    }
    const std::string archive = writeFile(files / "photos backup.zip", QByteArray(3000, 'z'));
    const std::string script = writeFile(files / "install", "#!/bin/sh\necho hi\n");
    const std::filesystem::path voice = files / "hello.m4a";
    ASSERT_TRUE(writeVoiceClip(voice));

    const auto sent = [&](std::string_view method, Json params) {
      params["peerUserId"] = aliceId;
      const Json answer = ok(*peer_, method, params);
      return answer.value("msgId", std::string());
    };
    sent("attachment.sendImages", Json{{"filePaths", group}});
    sent(
        "attachment.sendVoice",
        Json{{"filePath", voice.string()}, {"durationMs", 3000}, {"waveform", "AAgQIEBggKDA4P8="}});
    ok(*peer_, "call.log",
       Json{{"peerUserId", aliceId},
            {"callId", "call-1"},
            {"outcome", "completed"},
            {"durationSec", 3725}});
    const std::string quoted = peerSends(aliceId, "the original line");
    sent("chat.sendText", Json{{"text", "a reply with a quote"},
                               {"quote", Json{{"msgId", quoted},
                                              {"senderUserId", bob.value("userId", "")},
                                              {"preview", "the original line"}}}});
    const std::string recalled = peerSends(aliceId, "soon gone");
    ok(*peer_, "chat.recall", Json{{"msgId", recalled}, {"peerUserId", aliceId}});
    sent("attachment.send", Json{{"filePath", script}, {"kind", "file"}});
    sent("attachment.send", Json{{"filePath", archive}, {"kind", "file"}});
    const std::filesystem::path pdf = files / "trains.pdf";
    writeTrainsPdf(QString::fromStdString(pdf.string()));
    sent("attachment.send", Json{{"filePath", pdf.string()}, {"kind", "file"}});
    // A picture of one line of text, which the media window reads with the recognition program.
    const std::filesystem::path trains = files / "trains.png";
    std::filesystem::copy_file(std::filesystem::path(::norvalet::testsupport::SourceDir()) /
                                   "recognizer/testdata/latin_line.png",
                               trains);
    sent("attachment.send", Json{{"filePath", trains.string()}, {"kind", "image"}});
    const std::string sunset =
        sent("attachment.send", Json{{"filePath", picture}, {"kind", "image"}});
    sent("chat.sendText", Json{{"text", "look at this one"},
                               {"quote", Json{{"msgId", sunset},
                                              {"senderUserId", bob.value("userId", "")},
                                              {"preview", "[图片]"}}}});
    peerSends(aliceId, "select these words please");
  }
};
// Its own program run: the media window's launcher is one per process.

// On a private session bus of its own.
class ChatMediaFileManagerRoad : public WindowRoad {
 protected:
  void TearDown() override {
    if (bus_.state() != QProcess::NotRunning) {
      bus_.terminate();
      bus_.waitForFinished(10000);
    }
    WindowRoad::TearDown();
  }
  // The bus's address once its daemon runs; empty when it did not start.
  QString startBus() {
    const QString socket = QString::fromStdString((root_.path() / "session-bus").string());
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=/usr/share/dbus-1/session.conf"),
                QStringLiteral("--address=unix:path=") + socket, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    if (!waitFor([&] { return bus_.canReadLine(); })) return QString();
    return QString::fromLocal8Bit(bus_.readLine()).trimmed();
  }
  QProcess bus_;
};

// A file manager on the bus that keeps what it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// The program's hosts without the preview windows' host: the media window cannot open.
class WithoutPreviews final : public ChannelHostFactory {
 public:
  std::unique_ptr<QObject> create(HostKind kind, const HostContext& context) override {
    if (kind == HostKind::FilePreviewHost) return nullptr;
    return program.create(kind, context);
  }
  BackdropController::PreviewThemeSink themeSink(QObject* preview, QObject* capture) override {
    return program.themeSink(preview, capture);
  }
  DesktopHosts program;
};

// Stands in for the desktop's default program: it keeps what it was asked to open.
class FakeOpener : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

// A shown widget of this object name inside the row that says `part`.
QWidget* tileIn(QWidget* window, const QString& part, const QString& objectName) {
  QWidget* row = rowSaying(window, part);
  if (!row) return nullptr;
  for (QWidget* tile : row->findChildren<QWidget*>(objectName)) {
    if (tile->isVisible()) return tile;
  }
  return nullptr;
}

// The shown picture tile of the peer's newest picture (the sunset, not the line of text: the
// taller of the two).
QWidget* sunsetTile(QWidget* window) {
  QWidget* chat = shownChat(window);
  if (!chat) return nullptr;
  for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
    if (!row->isVisible() || !row->accessibleName().contains(QStringLiteral("bob，图片，")))
      continue;
    for (QWidget* tile : row->findChildren<QWidget*>(QStringLiteral("image-bubble"))) {
      if (tile->isVisible() && tile->height() > 100) return tile;
    }
  }
  return nullptr;
}

// The title the shown chat's header reads, as drawn (elided when it does not fit).
QString headerTitle(QWidget* window) {
  QWidget* chat = shownChat(window);
  QWidget* header = chat ? chat->findChild<QWidget*>(QStringLiteral("chat-header")) : nullptr;
  auto* title = header ? header->findChild<QLabel*>() : nullptr;
  return title && title->isVisible() ? title->text() : QString();
}

// Whether a widget lies wholly inside the message list's viewport.
bool inView(QWidget* window, QWidget* widget) {
  QAbstractScrollArea* list = messageList(window);
  if (!list || !widget) return false;
  const QRect shown(list->viewport()->mapTo(window, QPoint()), list->viewport()->size());
  return shown.contains(QRect(widget->mapTo(window, QPoint()), widget->size()));
}

// Wheels back one notch at a time until `find` gives a widget wholly in view that `ready` accepts.
QWidget* scrollBackTo(WindowDriver& hands, QWidget* window, const std::function<QWidget*()>& find,
                      const std::function<bool(QWidget*)>& ready = {}) {
  for (int notch = 0; notch < 30; ++notch) {
    QWidget* found = nullptr;
    if (waitFor([&] { return inView(window, found = find()); }, 1000)) {
      // In view: what it waits for (a download) comes without scrolling further.
      if (!ready || waitFor([&] { return (found = find()) && ready(found); })) return found;
      return nullptr;
    }
    if (!hands.wheel(messageList(window)->viewport(), 1, true)) return nullptr;
  }
  return nullptr;
}

// A window as the X server shows it, web view and all, beside the road's other pictures.
void shootFromScreen(QWidget* window, const QString& name) {
  const QPixmap picture = window->screen()->grabWindow(window->winId());
  ASSERT_FALSE(picture.isNull());
  ASSERT_TRUE(picture.save(QDir(screenshotDir()).filePath(name + ".png")));
}

// The media page's condition for a shown picture of this size, its loading text gone.
QString shownPicture(int width, int height) {
  return QStringLiteral(
             "(function(){var i=document.getElementById('image');return !i.hidden&&"
             "i.complete&&i.naturalWidth===%1&&i.naturalHeight===%2&&"
             "document.getElementById('status').hidden;})()")
      .arg(width)
      .arg(height);
}

bool reacts(QWidget* tile) { return tile->cursor().shape() == Qt::PointingHandCursor; }

// The conversation list's first row opened with a click; false when the list shows none.
bool openFirstConversation(const WindowDriver& hands, QWidget* window) {
  auto* list = waitNamed<QListView>(window, QStringLiteral("会话列表"));
  return list && waitFor([&] { return list->model()->rowCount() > 0; }) &&
         hands.click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
}

// alice registered through the form, and bob's one picture in their chat, open in the window.
class PictureRoad : public WindowRoad {
 protected:
  // The picture's tile once it is in view and takes a click; null (and a failure) otherwise.
  QWidget* pictureFromBob(Interface& ui, QWidget* window, const WindowDriver& hands) {
    if (!ui.registerThroughForm(QStringLiteral("alice"))) {
      ADD_FAILURE() << shownTexts(window);
      return nullptr;
    }
    aliceId_ = ui.identity()["userId"];
    startPeer();
    const auto files = root_.path() / "peer-files";
    std::filesystem::create_directories(files);
    const std::string picture =
        writePicture(files / "harbour.png", QColor(60, 130, 200), {640, 480});
    ok(*peer_, "attachment.send",
       Json{{"filePath", picture}, {"kind", "image"}, {"peerUserId", aliceId_}});
    if (!openFirstConversation(hands, window)) {
      ADD_FAILURE() << shownTexts(window);
      return nullptr;
    }
    QWidget* image = nullptr;
    if (!waitFor([&] {
          image = tileIn(window, QStringLiteral("bob，图片，"), QStringLiteral("image-bubble"));
          return inView(window, image) && reacts(image);
        })) {
      ADD_FAILURE() << shownTexts(window);
      return nullptr;
    }
    return image;
  }
  std::string aliceId_;
};

class ChatMediaStandInRoad : public PictureRoad {};
// The program's own hosts with the web engine's sandbox as the program keeps it: run as root,
// the engine must never be started (it would end this process), run as a person it opens.
class ChatMediaSandboxRoad : public PictureRoad {};

// The PDF's card clicked: its preview window, brought within the screen; none when it did not
// open.
QWebEngineView* openPdfPreview(WindowDriver& hands, QWidget* window) {
  QWidget* card = scrollBackTo(
      hands, window,
      [&] {
        return tileIn(window, QStringLiteral("文件 trains.pdf"), QStringLiteral("file-bubble"));
      },
      reacts);
  if (!card || !hands.click(card)) return nullptr;
  QWebEngineView* preview = nullptr;
  if (!waitFor([&] { return (preview = shownWebView(QStringLiteral("trains.pdf"))) != nullptr; },
               60000) ||
      !QTest::qWaitForWindowExposed(preview->window())) {
    ADD_FAILURE() << "no preview window: " << shownTexts(window);
    return nullptr;
  }
  fitOnScreen(preview->window());
  return preview;
}

// The preview window's "show in folder", pressed with the pointer.
bool revealFromPreview(QWebEngineView* preview) {
  return waitForScript(preview, "!!document.querySelector('button[data-action=reveal]')") &&
         WindowDriver(preview->window())
             .click(preview, elementCentre(preview, QStringLiteral("button[data-action=reveal]")));
}

// The preview window closed with Ctrl+W, as a person closes it.
bool closePreview(QWebEngineView* preview) {
  const WindowDriver hands(preview->window());
  return hands.click(preview, QPoint(5, preview->height() - 5)) && hands.key("ctrl+w") &&
         waitFor([&] { return shownWebView(QStringLiteral("trains.pdf")) == nullptr; });
}

TEST_F(ChatMediaRoad, EveryKindArrivesReadsOpensAndCopies) {
  FakeOpener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const Json alice = ui.identity();
  const std::string aliceId = alice["userId"];
  const Json bob = startPeer();

  sendEveryKind(aliceId, bob);

  // Open the conversation with a click on its row.
  auto* list = waitNamed<QListView>(window, QStringLiteral("会话列表"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() > 0; }));
  ASSERT_TRUE(hands.click(list->viewport(), list->visualRect(list->model()->index(0, 0)).center()));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "select these words please") != nullptr; }))
      << shownTexts(window);

  // The newest bubbles read as what they are.
  ASSERT_TRUE(waitFor([&] { return rowSaying(window, QStringLiteral("bob，图片，")) != nullptr; }));
  ASSERT_TRUE(waitFor(
      [&] { return rowSaying(window, QStringLiteral("文件 photos backup.zip")) != nullptr; }));
  QWidget* image = nullptr;
  ASSERT_TRUE(waitFor([&] {
    image = sunsetTile(window);
    return inView(window, image);
  }));
  shoot(window, "chat-media-newest");

  // A pointer drag over the text selects it; Ctrl+C puts exactly that on the clipboard.
  QWidget* text = messageText(window, "select these words please");
  ASSERT_NE(text, nullptr);
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(hands.moveTo(text, QPoint(1, text->height() / 2)));
  ASSERT_TRUE(hands.xdotool({"mousedown", "1"}));
  const QPoint end = hands.windowPoint(text, QPoint(text->width() - 1, text->height() / 2));
  ASSERT_TRUE(hands.xdotool({"mousemove", "--sync", "--window", hands.windowId(),
                             QString::number(end.x()), QString::number(end.y())}));
  ASSERT_TRUE(hands.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(hands.key("ctrl+c"));
  ASSERT_TRUE(waitFor([&] {
    return QGuiApplication::clipboard()->text() == QStringLiteral("select these words please");
  })) << QGuiApplication::clipboard()->text().toStdString();
  shoot(window, "chat-media-selection");

  // A click on the picture opens the media window on it, with the chat's other pictures to page
  // through: the picture of a text and the picture group's three before it. A row is built anew
  // when its message changes (a download done), which frees the tile found before the selection:
  // it is found again right before the click.
  ASSERT_TRUE(waitFor([&] {
    image = sunsetTile(window);
    return inView(window, image);
  }));
  ASSERT_TRUE(hands.click(image));
  QWebEngineView* media = nullptr;
  ASSERT_TRUE(
      waitFor([&] { return (media = shownWebView(QStringLiteral(" / "))) != nullptr; }, 60000))
      << shownTexts(window);
  QWidget* mediaWindow = media->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mediaWindow));
  fitOnScreen(mediaWindow);
  EXPECT_EQ(findNamed<QWidget>(window, QStringLiteral("图片查看器")), nullptr)
      << "the in-window viewer stands in only without the media window";
  ASSERT_TRUE(waitForScript(media, shownPicture(800, 600)));
  EXPECT_TRUE(waitFor([&] { return mediaWindow->windowTitle() == QStringLiteral("5 / 5"); }))
      << mediaWindow->windowTitle().toStdString();
  EXPECT_EQ(evaluateIn(media, QStringLiteral("Array.from(document.querySelectorAll('button'))"
                                             ".filter(function(b){return !b.hidden;})"
                                             ".map(function(b){return b.getAttribute('aria-label')"
                                             "||b.textContent;}).join('|')"))
                .toString()
                .toStdString(),
            "上一张|下一张|缩小|原始比例|放大|提取文字|复制|转发|收藏|另存为|在文件夹中显示|"
            "用默认程序打开|置顶|最小化|最大化|关闭");
  ASSERT_TRUE(waitForFrames(media));
  shootFromScreen(mediaWindow, "chat-media-window");

  // At the window's narrowest the toolbar keeps one row, every button whole inside the bar.
  const QRect wide = mediaWindow->geometry();
  mediaWindow->resize(mediaWindow->minimumWidth(), wide.height());
  ASSERT_TRUE(waitForScript(media, QStringLiteral("window.innerWidth === %1").arg(media->width())));
  const QString oneRow = QStringLiteral(
      "(function(){var bar=document.getElementById('chrome').getBoundingClientRect();"
      "var shown=Array.from(document.querySelectorAll('#chrome button'))"
      ".filter(function(b){return !b.hidden;}).map(function(b){return b.getBoundingClientRect();});"
      "return shown.every(function(r){return Math.abs(r.top-shown[0].top)<1 &&"
      " r.left>=bar.left && r.right<=bar.right+0.5;});})()");
  EXPECT_TRUE(waitForScript(media, oneRow))
      << media->width() << " px: "
      << evaluateIn(media, QStringLiteral(
                               "Array.from(document.querySelectorAll('#chrome button'))"
                               ".map(function(b){var r=b.getBoundingClientRect();"
                               "return b.textContent+'@'+r.left+','+r.top;}).join(' ')"))
             .toString()
             .toStdString();
  ASSERT_TRUE(waitForFrames(media));
  shootFromScreen(mediaWindow, "chat-media-window-narrowest");
  mediaWindow->setGeometry(wide);
  ASSERT_TRUE(waitForScript(media, QStringLiteral("window.innerWidth === %1").arg(media->width())));

  // Paging with the pointer on the window's own arrow: the picture of a text, which the window
  // reads through the recognition program.
  const WindowDriver mediaHands(mediaWindow);
  ASSERT_TRUE(mediaHands.click(media, elementCentre(media, QStringLiteral("#previous"))));
  ASSERT_TRUE(waitFor([&] { return mediaWindow->windowTitle() == QStringLiteral("4 / 5"); }))
      << mediaWindow->windowTitle().toStdString();
  ASSERT_TRUE(waitForScript(media, shownPicture(640, 80)));
  ASSERT_TRUE(mediaHands.click(media, elementCentre(media, QStringLiteral("#ocr"))));
  ASSERT_TRUE(waitForScript(
      media, "document.getElementById('ocrLines').textContent === 'Morning trains run every hour'",
      120000))
      << evaluateIn(media, "document.getElementById('ocrState').textContent")
             .toString()
             .toStdString();
  ASSERT_TRUE(waitForFrames(media));
  shootFromScreen(mediaWindow, "chat-media-window-ocr");

  // On to a picture of the group.
  ASSERT_TRUE(mediaHands.click(media, elementCentre(media, QStringLiteral("#previous"))));
  ASSERT_TRUE(waitFor([&] { return mediaWindow->windowTitle() == QStringLiteral("3 / 5"); }));
  ASSERT_TRUE(waitForScript(media, shownPicture(400, 500)));
  ASSERT_TRUE(waitForFrames(media));
  shootFromScreen(mediaWindow, "chat-media-window-paged");

  // Its close button closes it; the chat window stays.
  ASSERT_TRUE(mediaHands.click(media, elementCentre(media, QStringLiteral("#close"))));
  ASSERT_TRUE(waitFor([&] { return shownWebView(QStringLiteral(" / ")) == nullptr; }));
  ASSERT_TRUE(window->isVisible());

  // The picture in a quote opens as the picture itself does: the media window, on it.
  QWidget* quotedPicture = scrollBackTo(hands, window, [&] {
    return tileIn(window, QStringLiteral("引用 bob: 图片"), QStringLiteral("quote-strip"));
  });
  ASSERT_NE(quotedPicture, nullptr) << shownTexts(window);
  // The thumbnail ends the strip.
  ASSERT_TRUE(
      hands.click(quotedPicture, QPoint(quotedPicture->width() - 14, quotedPicture->height() / 2)));
  ASSERT_TRUE(
      waitFor([&] { return (media = shownWebView(QStringLiteral(" / "))) != nullptr; }, 60000));
  fitOnScreen(media->window());
  ASSERT_TRUE(waitForScript(media, shownPicture(800, 600)));
  EXPECT_TRUE(waitFor([&] { return media->window()->windowTitle() == QStringLiteral("5 / 5"); }))
      << media->window()->windowTitle().toStdString();
  ASSERT_TRUE(
      WindowDriver(media->window()).click(media, elementCentre(media, QStringLiteral("#close"))));
  ASSERT_TRUE(waitFor([&] { return shownWebView(QStringLiteral(" / ")) == nullptr; }));

  // The PDF opens in the preview window, whose "show in folder" reaches the folder (no file
  // manager answers on this bus).
  QWebEngineView* preview = openPdfPreview(hands, window);
  ASSERT_NE(preview, nullptr);
  QWidget* previewWindow = preview->window();
  EXPECT_TRUE(waitFor([&] { return showsDrawnPdfPage(previewWindow); }))
      << "the PDF's page was never drawn";
  shootFromScreen(previewWindow, "chat-media-pdf-preview");
  ASSERT_TRUE(revealFromPreview(preview));
  ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 1; }, 20000));
  EXPECT_TRUE(QFileInfo(opener.opened[0].toLocalFile()).isDir())
      << opener.opened[0].toString().toStdString();
  opener.opened.clear();
  ASSERT_TRUE(closePreview(preview));

  // A click on the archive hands it to the default program as one URL, spaces and all.
  const auto archive = [&] {
    return tileIn(window, QStringLiteral("文件 photos backup.zip"), QStringLiteral("file-bubble"));
  };
  QWidget* archiveCard = scrollBackTo(hands, window, archive, reacts);
  ASSERT_NE(archiveCard, nullptr);
  ASSERT_TRUE(hands.click(archiveCard));
  ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 1; }));
  EXPECT_TRUE(opener.opened[0].toLocalFile().endsWith(QStringLiteral("photos backup.zip")))
      << opener.opened[0].toString().toStdString();

  // Dragged out of the window, the archive lands in a window that takes file URLs (as a file
  // manager does) as a staged copy with the same bytes.
  {
    DropTarget target;
    const QRect area = window->screen()->availableGeometry();
    target.setGeometry(area.right() - 220, area.bottom() - 220, 200, 200);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    const DropHands dropHands(*window, target);
    // The card was built anew while its file opened: the one pressed is found again.
    archiveCard = scrollBackTo(hands, window, archive, reacts);
    ASSERT_NE(archiveCard, nullptr);
    ASSERT_TRUE(hands.moveTo(archiveCard, QPoint(20, archiveCard->height() / 2)));
    ASSERT_TRUE(hands.xdotool({"mousedown", "1"}));
    // 40 pixels: past the distance at which a press becomes a drag.
    const QPoint away = hands.windowPoint(archiveCard, QPoint(60, archiveCard->height() / 2));
    ASSERT_TRUE(hands.xdotool({"mousemove", "--sync", "--window", hands.windowId(),
                               QString::number(away.x()), QString::number(away.y())}));
    ASSERT_TRUE(waitFor([&] { return dropHands.step() >= 3 && !target.dropped.isEmpty(); }, 60000))
        << "step " << dropHands.step();
    ASSERT_EQ(target.dropped.size(), 1);
    const QString staged = target.dropped[0].toLocalFile();
    EXPECT_TRUE(staged.endsWith(QStringLiteral("/photos backup.zip"))) << staged.toStdString();
    QFile copy(staged);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray(3000, 'z'));
    EXPECT_EQ(opener.opened.size(), 1u) << "a drag opens nothing";
  }

  // The script is not opened: with no file manager on the bus its folder opens instead.
  const auto script = [&] {
    return tileIn(window, QStringLiteral("文件 install"), QStringLiteral("file-bubble"));
  };
  QWidget* scriptCard = scrollBackTo(hands, window, script, reacts);
  ASSERT_NE(scriptCard, nullptr);
  ASSERT_TRUE(hands.click(scriptCard));
  // The click builds the card anew: what it reads afterwards is read from the one shown then.
  ASSERT_TRUE(waitFor([&] { return opener.opened.size() == 2; }, 20000))
      << (script() ? script()->accessibleName().toStdString() : std::string("no card")) << " | "
      << shownTexts(window);
  EXPECT_FALSE(opener.opened[1].toLocalFile().endsWith(QStringLiteral("install")))
      << opener.opened[1].toString().toStdString();
  EXPECT_TRUE(QFileInfo(opener.opened[1].toLocalFile()).isDir());

  // Further up: the recall notice, the quote, the voice message and the picture group.
  ASSERT_NE(scrollBackTo(hands, window,
                         [&] { return rowSaying(window, QStringLiteral("bob撤回了一条消息")); }),
            nullptr);
  ASSERT_NE(scrollBackTo(
                hands, window,
                [&] { return rowSaying(window, QStringLiteral("引用 bob: the original line")); }),
            nullptr);
  shoot(window, "chat-media-quote-recall");

  // A click on the quote shows the quoted text beside it; Escape closes it.
  QWidget* quote = scrollBackTo(hands, window, [&] {
    return tileIn(window, QStringLiteral("引用 bob: the original line"),
                  QStringLiteral("quote-strip"));
  });
  ASSERT_NE(quote, nullptr);
  ASSERT_TRUE(hands.click(quote));
  QWidget* popover = nullptr;
  ASSERT_TRUE(waitFor([&] {
    popover = window->findChild<QWidget*>(QStringLiteral("quote-preview-popover"));
    return popover && popover->isVisible();
  }));
  shoot(window, "chat-media-quote-popover");
  ASSERT_TRUE(hands.key("Escape"));
  ASSERT_TRUE(waitFor([&] {
    QWidget* open = window->findChild<QWidget*>(QStringLiteral("quote-preview-popover"));
    return !open || !open->isVisible();
  }));

  // The call record, with its length.
  ASSERT_NE(scrollBackTo(hands, window,
                         [&] { return rowSaying(window, QStringLiteral("通话时长 1:02:05")); }),
            nullptr)
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  ASSERT_NE(
      scrollBackTo(hands, window, [&] { return rowSaying(window, QStringLiteral("语音 3 秒")); }),
      nullptr);
  ASSERT_NE(
      scrollBackTo(hands, window, [&] { return rowSaying(window, QStringLiteral("图片 3 张")); }),
      nullptr);
  auto* toggle = waitNamed<QAbstractButton>(window, QStringLiteral("展开 3 张图片"));
  ASSERT_NE(toggle, nullptr);
  shoot(window, "chat-media-group-voice");

  // The voice message plays through the recognition program; without a sound device here it says
  // why it cannot.
  QWidget* voiceTile = tileIn(window, QStringLiteral("语音 3 秒"), QStringLiteral("voice-bubble"));
  ASSERT_NE(voiceTile, nullptr);
  ASSERT_TRUE(hands.click(voiceTile));
  ASSERT_TRUE(waitFor([&] {
    const QString texts = ui::testing::accessibleNames(window).join(QLatin1Char('|'));
    return texts.contains(QStringLiteral("无法播放语音")) ||
           texts.contains(QStringLiteral("识别组件不完整"));
  })) << ui::testing::accessibleNames(window).join(QLatin1Char('|')).toStdString();
  for (const QString& name : ui::testing::accessibleNames(window)) {
    if (name.contains(QStringLiteral("语音")) && name.contains(QStringLiteral("无法")))
      std::cout << "voice banner: " << name.toStdString() << "\n";
  }
  shoot(window, "chat-media-voice-banner");

  // The group spreads out with a click on its toggle. A bubble builds its pictures anew whenever
  // one of their attachments changes state (a download ending), which frees the toggle found
  // before the voice message: it is found again right before the click, the open one by name.
  toggle = waitNamed<QAbstractButton>(window, QStringLiteral("展开 3 张图片"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(hands.click(toggle));
  ASSERT_TRUE(waitFor([&] {
    return findNamed<QAbstractButton>(window, QStringLiteral("收起图片组")) != nullptr;
  }));
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("\n").toStdString(), "");

  // The banner goes with a click on its own close button.
  QWidget* banner = window->findChild<QWidget*>(QStringLiteral("banner-surface"));
  ASSERT_NE(banner, nullptr);
  auto* dismiss = banner->findChild<QAbstractButton*>();
  ASSERT_NE(dismiss, nullptr);
  ASSERT_TRUE(hands.click(dismiss));
  ASSERT_TRUE(waitFor([&] {
    QWidget* shown = window->findChild<QWidget*>(QStringLiteral("banner-surface"));
    return !shown || !shown->isVisible();
  }));

  // A group the peer makes with the user: its notice is a grey line of its own.
  ok(*peer_, "group.create", Json{{"name", "周末"}, {"members", Json::array({aliceId})}});
  ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() == 2; }));
  QModelIndex groupRow;
  ASSERT_TRUE(waitFor([&] {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QModelIndex index = list->model()->index(row, 0);
      if (index.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("周末")))
        groupRow = index;
    }
    return groupRow.isValid();
  })) << conversationRows(window).join(" | ").toStdString();
  ASSERT_TRUE(hands.click(list->viewport(), list->visualRect(groupRow).center()));
  ASSERT_TRUE(waitFor([&] { return rowSaying(window, QStringLiteral("bob邀请你加入了群聊")); }))
      << ui::testing::accessibleNames(window).join(" | ").toStdString();
  // The header names the group and counts its members.
  ASSERT_TRUE(waitFor([&] { return headerTitle(window) == QStringLiteral("周末 (2)"); }))
      << headerTitle(window).toStdString();
  shoot(window, "chat-media-group-notice");

  // The same messages in the dark theme.
  ASSERT_TRUE(ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue("dark")));
  ASSERT_TRUE(waitFor([&] {
    return QGuiApplication::palette().color(QPalette::Window) == QColor(0x22, 0x22, 0x22);
  }));
  // The open chat follows: its header band goes dark under a light title that still names the
  // group.
  QWidget* band = shownChat(window)->findChild<QWidget*>(QStringLiteral("chat-header-band"));
  ASSERT_NE(band, nullptr);
  ASSERT_TRUE(waitFor([&] { return band->palette().color(QPalette::Window).lightness() < 64; }));
  EXPECT_EQ(headerTitle(window), QStringLiteral("周末 (2)"));
  auto* title =
      shownChat(window)->findChild<QWidget*>(QStringLiteral("chat-header"))->findChild<QLabel*>();
  EXPECT_GT(title->palette().color(QPalette::WindowText).lightness(), 192);
  shoot(window, "chat-media-dark");

  // The one-to-one chat in the dark theme: bubbles, files, the recall notice and the quote.
  QModelIndex bobRow;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    if (!index.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("周末")))
      bobRow = index;
  }
  ASSERT_TRUE(bobRow.isValid());
  ASSERT_TRUE(hands.click(list->viewport(), list->visualRect(bobRow).center()));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "select these words please") != nullptr; }));
  QWidget* notice = scrollBackTo(
      hands, window, [&] { return rowSaying(window, QStringLiteral("bob撤回了一条消息")); });
  ASSERT_NE(notice, nullptr);
  // The notice is the dark surface's light text faded, neither white nor lost in the dark.
  const QImage drawn = notice->grab().toImage();
  int lightest = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) lightest = std::max(lightest, qGray(drawn.pixel(x, y)));
  }
  EXPECT_GT(lightest, 96);
  EXPECT_LT(lightest, 160);
  shoot(window, "chat-media-dark-bubbles");

  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// For a person on their own desktop (run by name with --gtest_also_run_disabled_tests): the
// window opens on a one-to-one chat and a group the peer filled with every kind of message and
// stays open until the person closes it. They open a picture in the media window, page through
// the chat's pictures and read a picture's text there, open the PDF in the preview window and
// show it in the file manager from there, play the voice message, open the archive with its
// default program, drag a file into the file manager, and select and copy part of a message.
TEST_F(ChatMediaRoad, DISABLED_APersonUsesTheChatsMediaOnTheirDesktop) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  const Json bob = startPeer();
  sendEveryKind(aliceId, bob);
  ok(*peer_, "group.create", Json{{"name", "周末"}, {"members", Json::array({aliceId})}});
  std::cout << "The window is open; close it when done.\n" << std::flush;
  waitFor([&] { return !window->isVisible(); }, 24 * 3600 * 1000);
  ui.closeAndTearDown();
  stopPeer();
}

// A file that could run is shown in the file manager, not opened, and so is a document from its
// preview window's "show in folder": both reach the file manager's ShowItems with the file's URI.
TEST_F(ChatMediaFileManagerRoad, AFileThatCouldRunAndAPreviewsRevealReachTheFileManager) {
  const QString bus = startBus();
  ASSERT_FALSE(bus.isEmpty());
  FakeOpener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  // The interface's connection is the process's session bus, made at its first use: made here,
  // on this bus. The account's environment then takes the bus away from the core it starts,
  // which keeps its keys in its files as on a desktop without a keyring.
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.toLocal8Bit());
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
      << QDBusConnection::sessionBus().lastError().message().toStdString();
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  FakeFileManager fileManager;
  QDBusConnection own = QDBusConnection::connectToBus(bus, QStringLiteral("file-manager"));
  ASSERT_TRUE(own.isConnected());
  ASSERT_TRUE(own.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(own.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  Interface ui;
  ASSERT_TRUE(ui.start());
  QWidget* window = ui.root();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  startPeer();
  const auto files = root_.path() / "peer-files";
  std::filesystem::create_directories(files);
  const std::string script = writeFile(files / "install", "#!/bin/sh\necho hi\n");
  const std::filesystem::path pdf = files / "trains.pdf";
  writeTrainsPdf(QString::fromStdString(pdf.string()));
  for (const std::string& file : {script, pdf.string()}) {
    ok(*peer_, "attachment.send",
       Json{{"filePath", file}, {"kind", "file"}, {"peerUserId", aliceId}});
  }

  ASSERT_TRUE(openFirstConversation(hands, window)) << shownTexts(window);

  // The script: shown in the file manager, with a banner that says why; never opened.
  QWidget* scriptCard = scrollBackTo(
      hands, window,
      [&] { return tileIn(window, QStringLiteral("文件 install"), QStringLiteral("file-bubble")); },
      reacts);
  ASSERT_NE(scriptCard, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(scriptCard));
  ASSERT_TRUE(waitFor([&] { return fileManager.shown.size() == 1; }, 30000));
  EXPECT_TRUE(fileManager.shown[0].startsWith(QStringLiteral("file:///")));
  EXPECT_TRUE(fileManager.shown[0].endsWith(QStringLiteral("/install")))
      << fileManager.shown[0].toStdString();
  EXPECT_TRUE(waitFor([&] {
    return ui::testing::accessibleNames(window).contains(
        QStringLiteral("这个文件可以直接运行，为安全起见已在文件管理器中显示，没有打开。"));
  }));
  EXPECT_TRUE(opener.opened.empty());
  // The banner has faded in.
  ASSERT_TRUE(bannerFadedIn(window));
  shoot(window, "chat-media-revealed-script");

  // The PDF's preview window shows it in the file manager too.
  QWebEngineView* preview = openPdfPreview(hands, window);
  ASSERT_NE(preview, nullptr);
  // A click that reaches the page before it takes input (a window still being activated on a
  // loaded machine) does nothing, as it would for a person, who clicks again.
  bool revealed = false;
  for (int attempt = 0; attempt < 3 && !revealed; ++attempt) {
    ASSERT_TRUE(revealFromPreview(preview));
    revealed = waitFor([&] { return fileManager.shown.size() >= 2; }, 10000);
  }
  ASSERT_TRUE(revealed);
  EXPECT_TRUE(fileManager.shown[1].endsWith(QStringLiteral("trains.pdf")))
      << fileManager.shown[1].toStdString();
  EXPECT_TRUE(opener.opened.empty());
  ASSERT_TRUE(closePreview(preview));

  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

TEST_F(ChatMediaStandInRoad, WithoutTheMediaWindowAPictureOpensInTheInWindowViewer) {
  Interface ui;
  ui.hosts = std::make_unique<WithoutPreviews>();
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  QWidget* image = pictureFromBob(ui, window, hands);
  ASSERT_NE(image, nullptr);

  // The click finds no media window and shows the picture over the chat instead.
  ASSERT_TRUE(hands.click(image));
  QWidget* viewer = nullptr;
  ASSERT_TRUE(waitFor([&] {
    viewer = findNamed<QWidget>(window, QStringLiteral("图片查看器"));
    return viewer != nullptr && viewer->isVisible();
  }));
  EXPECT_EQ(shownWebView(), nullptr);
  EXPECT_EQ(findNamed<QAbstractButton>(viewer, QStringLiteral("下一张")), nullptr)
      << "one picture: no arrows";
  auto* close = waitNamed<QAbstractButton>(viewer, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(ui::testing::accessibilityFaults(viewer).join("\n").toStdString(), "");
  shoot(window, "chat-media-viewer");
  ASSERT_TRUE(hands.click(close));
  ASSERT_TRUE(
      waitFor([&] { return findNamed<QWidget>(window, QStringLiteral("图片查看器")) == nullptr; }));

  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// Whether a shown text of the window (a banner's among them) holds `part`.
bool saysSomewhere(QWidget* window, const QString& part) {
  return ui::testing::accessibleNames(window).join(QLatin1Char('|')).contains(part);
}

TEST_F(ChatMediaSandboxRoad, APictureAndADocumentOpenAsTheWebEngineAllows) {
  ASSERT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
      << "this road runs with the sandbox the program keeps";
  // What the preview host will find, asked as it asks.
  const std::optional<QString> blocker = webEngineBlocker(probeWebEngine(previewPageFolder(), {}));
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  QWidget* image = pictureFromBob(ui, window, hands);
  ASSERT_NE(image, nullptr);
  const std::filesystem::path pdf = root_.path() / "peer-files" / "trains.pdf";
  writeTrainsPdf(QString::fromStdString(pdf.string()));
  ok(*peer_, "attachment.send",
     Json{{"filePath", pdf.string()}, {"kind", "file"}, {"peerUserId", aliceId_}});
  ASSERT_TRUE(waitFor([&] { return rowSaying(window, QStringLiteral("trains.pdf")) != nullptr; }))
      << shownTexts(window);
  FakeOpener opener;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
  // Found again: the new message below may have built the rows anew.
  ASSERT_TRUE(waitFor([&] {
    image = tileIn(window, QStringLiteral("bob，图片，"), QStringLiteral("image-bubble"));
    return inView(window, image) && reacts(image);
  })) << shownTexts(window);
  ASSERT_TRUE(hands.click(image));
  if (!blocker) {
    // A person's program: the media window.
    ASSERT_TRUE(waitFor([&] { return shownWebView() != nullptr; })) << shownTexts(window);
    QWebEngineView* media = shownWebView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(media->window()));
    ASSERT_TRUE(waitForScript(media, shownPicture(640, 480)));
    // The page has its picture; the screen gets the web view's next frame a moment later.
    QTest::qWait(1000);
    shootFromScreen(media->window(), "chat-media-sandbox-window");
    EXPECT_FALSE(saysSomewhere(window, QStringLiteral("预览窗口打不开")));
  } else {
    // Root: the window stays, the picture opens over the chat, and the banner says why.
    QWidget* viewer = nullptr;
    ASSERT_TRUE(waitFor([&] {
      viewer = findNamed<QWidget>(window, QStringLiteral("图片查看器"));
      return viewer != nullptr && viewer->isVisible();
    }));
    EXPECT_EQ(shownWebView(), nullptr);
    shoot(window, "chat-media-root-fallback");
    auto* close = waitNamed<QAbstractButton>(viewer, QStringLiteral("关闭"));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(hands.click(close));
    ASSERT_TRUE(waitFor(
        [&] { return findNamed<QWidget>(window, QStringLiteral("图片查看器")) == nullptr; }));
    // The viewer covered the window's banners; the reason comes once it has closed.
    const QString told = QStringLiteral("预览窗口打不开：") + *blocker;
    ASSERT_TRUE(waitFor([&] { return saysSomewhere(window, told); }))
        << ui::testing::accessibleNames(window).join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(bannerFadedIn(window));
    shoot(window, "chat-media-root-fallback-told");

    // The document goes to the desktop's default program; the reason was told once.
    QWidget* card = scrollBackTo(
        hands, window,
        [&] {
          return tileIn(window, QStringLiteral("文件 trains.pdf"), QStringLiteral("file-bubble"));
        },
        reacts);
    ASSERT_NE(card, nullptr) << shownTexts(window);
    ASSERT_TRUE(waitFor([&] { return !saysSomewhere(window, told); }, 20000));
    ASSERT_TRUE(hands.click(card));
    ASSERT_TRUE(waitFor([&] { return !opener.opened.empty(); })) << shownTexts(window);
    EXPECT_TRUE(opener.opened.front().toLocalFile().endsWith(QStringLiteral(".pdf")));
    EXPECT_FALSE(saysSomewhere(window, QStringLiteral("预览窗口打不开")));
    EXPECT_EQ(shownWebView(), nullptr);
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

// The caption's close with the media window open: the window, its core and the media window
// end, as a person who closes the main window expects.
class ChatMediaQuitRoad : public PictureRoad {};

TEST_F(ChatMediaQuitRoad, TheCaptionsCloseEndsTheWindowItsCoreAndTheMediaWindow) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  QWidget* image = pictureFromBob(ui, window, hands);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(hands.click(image));
  ASSERT_TRUE(waitFor([&] { return shownWebView() != nullptr; })) << shownTexts(window);
  const std::set<pid_t> cores = coreChildrenOf(::getpid());
  ASSERT_FALSE(cores.empty());

  // The main window brought over the media window, as a person's click on it does.
  ASSERT_TRUE(hands.xdotool({"windowraise", hands.windowId()}));
  QElapsedTimer closing;
  closing.start();
  auto* close = findNamed<QAbstractButton>(window, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(hands.click(close));
  ASSERT_TRUE(waitFor([&] { return ui.window->window().isClosedForGood(); })) << "the window stays";
  ASSERT_TRUE(waitFor([&] { return coreChildrenOf(::getpid()).empty(); }));
  std::cout << "caption close with the media window open: the window and its core ended "
            << closing.elapsed() << " ms after the click" << std::endl;
  ui.window->teardown();
  EXPECT_EQ(shownWebView(), nullptr) << "the media window went with the program's hosts";
  ui.window.reset();
  stopPeer();
}

// A file too large to come by itself, its download waiting on a server that has stopped
// answering (it takes the connection and never replies): the quit ends the window and its core
// within the exit's bounds all the same; the file stays to be downloaded another time.
TEST_F(ChatMediaQuitRoad, AQuitWhileAFileDownloadsEndsTheWindowAndItsCore) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  startPeer();
  const auto files = root_.path() / "peer-files";
  std::filesystem::create_directories(files);
  const std::string big = writeFile(files / "big.zip", QByteArray(2 * 1024 * 1024, 'b'));
  ok(*peer_, "attachment.send", Json{{"filePath", big}, {"kind", "file"}, {"peerUserId", aliceId}});
  ASSERT_TRUE(openFirstConversation(hands, window)) << shownTexts(window);
  QWidget* card = nullptr;
  ASSERT_TRUE(waitFor([&] {
    card = tileIn(window, QStringLiteral("文件 big.zip"), QStringLiteral("file-bubble"));
    return inView(window, card) && reacts(card);
  })) << shownTexts(window);
  // Nothing may end the test between the stop and the resumption: the server's own end waits.
  ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
  // The card, built anew for the download, says so or turns its progress ring.
  const auto busy = [&] {
    QWidget* shown = tileIn(window, QStringLiteral("文件 big.zip"), QStringLiteral("file-bubble"));
    return shown && (shown->accessibleName().contains(QStringLiteral("下载中")) ||
                     shown->findChild<QWidget*>() != nullptr);
  };
  const bool downloading = hands.click(card) && waitFor(busy);
  const std::set<pid_t> cores = coreChildrenOf(::getpid());
  QElapsedTimer closing;
  closing.start();
  if (downloading) window->close();
  const bool ended = downloading && waitFor([&] {
                       return ui.window->window().isClosedForGood() &&
                              coreChildrenOf(::getpid()).empty();
                     });
  const qint64 took = closing.elapsed();
  ::kill(server_->pid(), SIGCONT);
  ASSERT_TRUE(downloading) << (tileIn(window, QStringLiteral("文件 big.zip"),
                                      QStringLiteral("file-bubble"))
                                   ? tileIn(window, QStringLiteral("文件 big.zip"),
                                            QStringLiteral("file-bubble"))
                                         ->accessibleName()
                                         .toStdString()
                                   : std::string("no card"));
  ASSERT_TRUE(ended) << "the window or its core stayed";
  EXPECT_FALSE(cores.empty());
  std::cout << "quit while a file downloads: the window and its core ended " << took
            << " ms after the close" << std::endl;
  ui.window->teardown();
  ui.window.reset();
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e

#include "window_road_chat_media_test.moc"
