/*
 * Drives the launcher through a fake channel host and checks what it stages, posts and reports.
 * Page messages go in as JSON through onMediaMessage, and the answers are read back from the
 * recorded openMedia and postMedia payloads, so no real page takes part. The shared fixture
 * provides a temporary folder, the hub with its host, and a clock that moves when a test advances
 * it. Recognition runs a helper program steered by the content of the image file it is given. Host
 * answers must be in place before a list is opened, and results that arrive after a message was
 * taken need waitUntil.
 */
#include "ui/bridges/media_viewer_launcher.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "testing/support/tree_paths.h"
#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/bridges/native_screenshot.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;

// Written as the content of an image file, this makes the helper program answer with one line. The
// points run from the top left corner around the text: x from 1 to 30 and y from 2 to 18, inside a
// 40 by 20 image.
constexpr char kLayout[] =
    R"(text {"width": 40, "height": 20, "lines": [{"text": "hello", "points": [[1, 2], [30, 2], [30, 18], [1, 18]]}]})";

// Only the last suffix counts, so "a.tar.gz" gives ".gz". A leading dot, a trailing dot and a
// suffix with a hyphen are no extension, and a dot in a folder part is ignored: "dir.d/noext"
// falls through to the source path and gives ".png".
TEST(MediaViewerNames, Extensions) {
  const std::vector<std::tuple<QString, QString, QString>> cases = {
      {"photo", "/tmp/x/IMG.JPG", ".jpg"},
      {"a.tar.gz", "", ".gz"},
      {"clip.MP4", "", ".mp4"},
      {".hidden", "", ".bin"},
      {"a.b-c", "", ".bin"},
      {"dir.d/noext", "/src/file.PnG", ".png"},
      {"noext", "", ".bin"},
      {"x.", "", ".bin"},
  };
  for (const auto& [name, fallback, extension] : cases) {
    EXPECT_EQ(mediaViewerExtension(name, fallback), extension) << name.toStdString();
  }
  EXPECT_EQ(mediaViewerItemUrl("ab12.jpg"), "norvalet-file://staged/ab12.jpg");
}

class MediaViewerTest : public ::testing::Test {
 protected:
  // The defaults let an open and every kind of copy succeed; a test that needs another answer sets
  // it again before opening.
  void SetUp() override {
    host.answer(kFilePreviewChannelName, "isAvailable", ChannelReply::success(ChannelValue(true)));
    host.answer(kFilePreviewChannelName, "openMedia", ChannelReply::success());
    host.answer(kFilePreviewChannelName, "postMedia", ChannelReply::success());
    host.answer(kFilePreviewChannelName, "copyFile", ChannelReply::success(ChannelValue(true)));
    host.answer(kScreenshotChannelName, "writeClipboard", ChannelReply::success());
  }
  // The staging root is only named here, not created, which lets a test check that a refused open
  // leaves no folder. The launcher holds a pointer to the clock, so it must be gone before the
  // fixture is.
  std::unique_ptr<MediaViewerLauncher> make() {
    MediaViewerLauncherOptions options;
    options.stagingRoot = dir.filePath("staging");
    options.userDataDir = dir.filePath("web");
    options.recognition.executable = QString::fromUtf8(NORVALET_FAKE_RECOGNITION);
    options.recognition.scheduler = &clock;
    return std::make_unique<MediaViewerLauncher>(hub.channel(kFilePreviewChannelName),
                                                 hub.channel(kScreenshotChannelName), options);
  }
  // The file is closed when the local QFile goes out of scope, so the content is on disk before a
  // caller uses the path.
  QString file(const QString& name, const QByteArray& content = "content") {
    const QString path = dir.filePath(name);
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(content);
    return path;
  }
  // The name gets its extension from the kind even when the path has none, and that extension ends
  // up on the staged copy. 1536 bytes is 1.5 times 1024, shown to the page as "1.5 KB".
  MediaViewerEntry entry(const QString& id, std::optional<QString> path = std::nullopt,
                         MediaViewerKind kind = MediaViewerKind::image) {
    MediaViewerEntry e;
    e.id = id;
    e.name = id + (kind == MediaViewerKind::image ? ".png" : ".mp4");
    e.kind = kind;
    e.size = 1536;
    e.path = path;
    return e;
  }
  // Waits until the open has finished. A thrown error is kept in the outcome, so tests inspect it
  // there instead of catching it. The OCR panel is always asked for.
  std::shared_ptr<testing::Outcome<bool>> open(MediaViewerLauncher& launcher,
                                               std::vector<MediaViewerEntry> entries, int index,
                                               MediaViewerActions actions = {},
                                               MediaViewerFetch fetch = {}) {
    auto outcome =
        testing::probe(launcher.open(std::move(actions), std::move(entries), std::move(fetch),
                                     index, MediaViewerOpenOptions{true}));
    EXPECT_TRUE(ui::testing::waitUntil([&] { return outcome->done; }));
    return outcome;
  }
  // Returns once the message has been answered. Loads, recognitions and copies it started may
  // still be running then, so their effects have to be waited for separately.
  void send(const QJsonObject& message) {
    const QString raw = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    auto reply = host.invokeInterface(kFilePreviewChannelName, "onMediaMessage",
                                      ChannelValue(ChannelValue::Map{{"raw", ChannelValue(raw)}}));
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
  }
  // The three fixed keys are inserted last and replace keys of the same name in extra.
  void action(const QString& id, const QString& name, QJsonObject extra = {}) {
    extra.insert("type", "action");
    extra.insert("id", id);
    extra.insert("action", name);
    send(extra);
  }
  // Every payload posted to the page so far, parsed.
  std::vector<QJsonObject> posted() const {
    std::vector<QJsonObject> out;
    for (const auto& call : host.callsTo(kFilePreviewChannelName, "postMedia")) {
      out.push_back(QJsonDocument::fromJson(
                        call.arguments.asMap()->at("payload").asText().value_or(QString()).toUtf8())
                        .object());
    }
    return out;
  }
  // Counts over the whole test, since recorded calls are not reset by another open. Expected
  // numbers therefore keep growing from step to step.
  int postedCount(const QString& type, const QString& state) const {
    int n = 0;
    for (const QJsonObject& o : posted()) {
      n += o["type"].toString() == type && o["state"].toString() == state;
    }
    return n;
  }
  // A call that was not made gives an empty object, so the checks on it fail instead of reading
  // past the end.
  QJsonObject openedPayload(size_t i = 0) const {
    const auto calls = host.callsTo(kFilePreviewChannelName, "openMedia");
    if (calls.size() <= i) return {};
    return QJsonDocument::fromJson(
               calls[i].arguments.asMap()->at("payload").asText().value_or(QString()).toUtf8())
        .object();
  }

  QTemporaryDir dir;
  ChannelHub hub;
  // Must be declared after the hub it is built on; members are destroyed in reverse, so the host
  // also goes first.
  FakeChannelHost host{hub};
  testing::FakeScheduler clock;
};

TEST_F(MediaViewerTest, RefusedIdsAndIndexSendNothing) {
  auto launcher = make();
  const QString a = file("a.png");
  // In turn: a repeated ID, a letter outside hexadecimal, an empty ID and a space. The path is a
  // readable file each time, so the ID alone can cause the refusal.
  for (const auto& ids : std::vector<std::vector<QString>>{{"ab", "ab"}, {"ag"}, {""}, {"a b"}}) {
    std::vector<MediaViewerEntry> entries;
    for (const QString& id : ids) entries.push_back(entry(id, a));
    auto outcome = open(*launcher, entries, 0);
    ASSERT_NE(outcome->errorAs<MediaViewerArgumentError>(), nullptr) << ids[0].toStdString();
    EXPECT_EQ(outcome->errorAs<MediaViewerArgumentError>()->message(), "媒体 ID 无效或重复");
  }
  // With one entry the only valid index is 0, so 1 is the first one out of range.
  EXPECT_NE(open(*launcher, {entry("ab", a)}, 1)->errorAs<std::out_of_range>(), nullptr);
  EXPECT_TRUE(host.callsTo(kFilePreviewChannelName, "openMedia").empty());
  EXPECT_FALSE(launcher->sessionFolder());
  EXPECT_FALSE(QDir(dir.filePath("staging")).exists());
}

TEST_F(MediaViewerTest, StagesTheChosenItemAndItsNeighboursOnly) {
  auto launcher = make();
  std::vector<MediaViewerEntry> entries;
  for (const char* id : {"a0", "a1", "a2", "a3"}) entries.push_back(entry(id, file(id)));
  entries[3].name = "clip";  // no extension: the source's, none either: .bin
  entries[1].thumbPath = file("t.JPG");
  struct Case {
    int index;
    QStringList ready;
  };
  // The two ends of a list of four: index 0 has no item before it and index 3 none after it, so
  // two items are ready each time instead of three.
  for (const Case& c : {Case{0, {"a0", "a1"}}, Case{3, {"a2", "a3"}}}) {
    auto outcome = open(*launcher, entries, c.index);
    ASSERT_TRUE(outcome->succeeded()) << outcome->errorMessage().toStdString();
    ASSERT_TRUE(outcome->value.value_or(false));
    const QJsonObject payload = openedPayload(c.index == 0 ? 0 : 1);
    EXPECT_EQ(payload["type"].toString(), "items");
    EXPECT_EQ(payload["index"].toInt(), c.index);
    EXPECT_TRUE(payload["ocrPanel"].toBool());
    QStringList ready;
    for (const QJsonValue& item : payload["items"].toArray()) {
      const QJsonObject o = item.toObject();
      EXPECT_EQ(o["size"].toString(), "1.5 KB");
      if (o["state"].toString() == "ready") {
        ready << o["id"].toString();
        EXPECT_EQ(o["url"].toString(),
                  mediaViewerItemUrl(o["id"].toString() + (o["id"] == "a3" ? ".bin" : ".png")));
      } else {
        // An item outside the neighbourhood is still listed, but with a null URL; the page has to
        // ask for it.
        EXPECT_TRUE(o["url"].isNull());
      }
      // The thumbnail is there in both rounds, although a1 itself is not ready in the second.
      if (o["id"] == "a1") EXPECT_EQ(o["thumb"].toString(), mediaViewerItemUrl("a1.thumb.jpg"));
    }
    EXPECT_EQ(ready, c.ready) << c.index;
  }
  const QString folder = launcher->sessionFolder().value_or("");
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("media-"));
  // Four staged items plus a1.thumb.jpg make five: the second open added a2 and a3 and left the
  // files of the first in place.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 5) << "one session folder for both";
  // The availability answer of the first open is reused by the second.
  EXPECT_EQ(host.callsTo(kFilePreviewChannelName, "isAvailable").size(), 1u);
  const auto opens = host.callsTo(kFilePreviewChannelName, "openMedia");
  const auto* args = opens[0].arguments.asMap();
  EXPECT_EQ(args->at("dir").asText(), folder);
  EXPECT_EQ(args->at("userDataDir").asText(), dir.filePath("web"));

  auto reply = host.invokeInterface(kFilePreviewChannelName, "onClosed",
                                    ChannelValue(ChannelValue::Map{{"category", "media"}}));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_FALSE(launcher->sessionFolder());
}

TEST_F(MediaViewerTest, NeedLoadsOnceAndViewedReportsOnce) {
  auto launcher = make();
  int fetches = 0;
  const QString fetched = file("fetched.png");
  MediaViewerFetch fetch = [&](const MediaViewerEntry& e) -> QCoro::Task<std::optional<QString>> {
    ++fetches;
    // A coroutine keeps a reference parameter as a reference, so the ID is copied before the
    // suspension.
    const QString id = e.id;
    // Holds the fetches open until the clock moves, so the repeated request arrives while the
    // first is still running.
    co_await clock.sleep(Millis(1000));
    co_return id == "b1" ? std::optional<QString>(fetched) : std::nullopt;
  };
  QStringList viewed;
  MediaViewerActions actions;
  actions.viewed = [&](const MediaViewerEntry& e) { viewed << e.id; };
  ASSERT_TRUE(
      open(*launcher, {entry("b0", file("b0")), entry("b1"), entry("b2")}, 0, actions, fetch)
          ->succeeded());
  // Reports nothing, and must not use up the single report either: b1 is reported later, once it
  // is staged.
  send({{"type", "viewed"}, {"id", "b1"}});  // not staged yet
  send({{"type", "need"}, {"id", "b1"}});
  send({{"type", "need"}, {"id", "b1"}});
  send({{"type", "need"}, {"id", "b2"}});
  send({{"type", "need"}, {"id", "zz"}});
  // Four requests, two fetches: the second for b1 joins a running load, and zz is not in the list.
  EXPECT_EQ(fetches, 2);
  clock.advance(Millis(1000));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return posted().size() == 2; }));
  // Keyed by ID because the two answers may come in either order.
  std::map<QString, QJsonObject> items;
  for (const QJsonObject& o : posted()) items[o["id"].toString()] = o;
  EXPECT_EQ(items["b1"]["state"].toString(), "ready");
  EXPECT_EQ(items["b1"]["url"].toString(), mediaViewerItemUrl("b1.png"));
  EXPECT_EQ(items["b2"]["state"].toString(), "failed");
  EXPECT_TRUE(items["b2"]["url"].isNull());
  for (int i = 0; i < 2; ++i) send({{"type", "viewed"}, {"id", "b1"}});
  send({{"type", "viewed"}, {"id", "b0"}});
  EXPECT_EQ(viewed, (QStringList{"b1", "b0"}));
}

TEST_F(MediaViewerTest, RecognisesOnceCachesAndDropsAStaleResult) {
  auto launcher = make();
  const QString image = file("img", kLayout);
  // This content keeps the helper program running without an answer, until the run is cancelled.
  const QString slow = file("slow", "hang\n");
  ASSERT_TRUE(
      open(*launcher,
           {entry("c0", image), entry("c1", file("v"), MediaViewerKind::video), entry("c2", slow)},
           0)
          ->succeeded());
  // A second request while the program still runs starts nothing; a video is not read.
  action("c1", "ocr");
  action("c2", "ocr");
  action("c2", "ocr");
  EXPECT_EQ(postedCount("ocr", "loading"), 1);
  action("c2", "cancelOcr");

  action("c0", "ocr");
  ASSERT_TRUE(ui::testing::waitUntil([&] { return postedCount("ocr", "ready") == 1; }));
  // One for c2, which was cancelled, and one for c0.
  EXPECT_EQ(postedCount("ocr", "loading"), 2);
  const QJsonObject ready = posted().back();
  EXPECT_EQ(ready["id"].toString(), "c0");
  EXPECT_EQ(ready["lines"].toArray()[0].toObject()["text"].toString(), "hello");
  action("c0", "ocr");
  ASSERT_TRUE(ui::testing::waitUntil([&] { return postedCount("ocr", "ready") == 2; }));
  EXPECT_EQ(postedCount("ocr", "loading"), 2) << "the cached layout, no second run";
  for (const QJsonObject& o : posted()) {
    EXPECT_FALSE(o["id"] == "c1" || (o["id"] == "c2" && o["state"] != "loading"))
        << "the video, or the cancelled run, answered";
  }

  // A recognition that is still running when a new list opens is cancelled and never answers.
  ASSERT_TRUE(open(*launcher, {entry("d0", slow)}, 0)->succeeded());
  action("d0", "ocr");
  ASSERT_TRUE(ui::testing::waitUntil([&] { return postedCount("ocr", "loading") == 3; }));
  // Another item, readable: its answer comes after the killed run has ended.
  ASSERT_TRUE(open(*launcher, {entry("d1", file("again", kLayout))}, 0)->succeeded());
  action("d1", "ocr");
  // Two answers for c0, one of them cached, plus this one for d1. Waiting for it gives the killed
  // run of d0 time to report, so the check below would see a failure it posted.
  ASSERT_TRUE(ui::testing::waitUntil([&] { return postedCount("ocr", "ready") == 3; }));
  for (const QJsonObject& o : posted()) {
    EXPECT_NE(o["state"].toString(), "failed");
  }
}

TEST_F(MediaViewerTest, CopyTextNeedsALayoutAndValidText) {
  auto launcher = make();
  ASSERT_TRUE(open(*launcher, {entry("e0", file("img", kLayout))}, 0)->succeeded());
  QGuiApplication::clipboard()->setText("before");
  action("e0", "copyText", {{"text", QString::fromLatin1(QByteArray("early").toBase64())}});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "no layout yet";
  action("e0", "ocr");
  ASSERT_TRUE(ui::testing::waitUntil([&] { return postedCount("ocr", "ready") == 1; }));
  // One character more than 2^20 (1048576). The other two are characters outside the base64
  // alphabet and a length of 3, which is not a multiple of four.
  const QString tooLong(1048577, QLatin1Char('A'));
  for (const QString& text : {tooLong, QString("%%%"), QString("abc")}) {
    action("e0", "copyText", {{"text", text}});
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  // Text outside ASCII shows that the decoded bytes are read as UTF-8.
  action("e0", "copyText",
         {{"text", QString::fromLatin1(QStringLiteral("识别 text").toUtf8().toBase64())}});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "识别 text");
  ASSERT_TRUE(ui::testing::waitUntil(
      [&] { return !posted().empty() && posted().back()["type"].toString() == "ocrCopied"; }));
}

TEST_F(MediaViewerTest, CopyAndButtons) {
  auto launcher = make();
  const QString png = dir.filePath("real.png");
  {
    QFile out(png);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // A real image is needed here, because copying decodes the file; the plain text content of the
    // other files would fail.
    out.write(testing::pngOf(QSize(8, 6), Qt::red));
  }
  QStringList calls;
  MediaViewerActions actions;
  actions.forward = [&](const MediaViewerEntry& e) { calls << "forward " + e.id; };
  actions.reveal = [&](const MediaViewerEntry& e) { calls << "reveal " + e.id; };
  actions.copyFailed = [&](const MediaViewerEntry& e, const QString& error) {
    calls << "copyFailed " + e.id + " " + error;
  };
  const QString broken = file("broken.png", "not an image");
  // Index 1 puts both images next to the chosen video, so all three entries are within the staged
  // range.
  ASSERT_TRUE(open(*launcher,
                   {entry("f0", png), entry("f1", file("v.mp4"), MediaViewerKind::video),
                    entry("f2", broken)},
                   1, actions)
                  ->succeeded());
  action("f0", "copy");
  ASSERT_TRUE(ui::testing::waitUntil(
      [&] { return host.callsTo(kScreenshotChannelName, "writeClipboard").size() == 1; }));
  const auto writes = host.callsTo(kScreenshotChannelName, "writeClipboard");
  const auto* map = writes[0].arguments.asMap();
  ASSERT_NE(map, nullptr);
  // The original path is handed on, not that of the staged copy.
  EXPECT_EQ(map->at("sourcePath").asText(), png);
  EXPECT_FALSE(map->at("png").asBytes().value_or(QByteArray()).isEmpty());
  // A video is copied as a file over the preview channel, without being decoded.
  action("f1", "copy");
  ASSERT_TRUE(ui::testing::waitUntil(
      [&] { return host.callsTo(kFilePreviewChannelName, "copyFile").size() == 1; }));
  // The image cannot be decoded, so the error reaches copyFailed and no second clipboard write is
  // expected.
  action("f2", "copy");
  ASSERT_TRUE(ui::testing::waitUntil([&] { return calls.size() == 1; }));
  EXPECT_EQ(calls[0], "copyFailed f2 无法读取图片");
  action("f0", "forward");
  action("f2", "reveal");
  // An action name the launcher does not know calls nothing, so the list below stays at three.
  action("f2", "unknown");
  EXPECT_EQ(calls, (QStringList{"copyFailed f2 无法读取图片", "forward f0", "reveal f2"}));
}

TEST_F(MediaViewerTest, UnavailableAnswersFalse) {
  host.answer(kFilePreviewChannelName, "isAvailable", ChannelReply::success(ChannelValue(false)));
  auto launcher = make();
  auto outcome = open(*launcher, {entry("aa", file("a"))}, 0);
  ASSERT_TRUE(outcome->succeeded());
  // The default of true makes a missing value fail the check as well. Being unavailable is a
  // normal result, not an error.
  EXPECT_FALSE(outcome->value.value_or(true));
  EXPECT_TRUE(host.callsTo(kFilePreviewChannelName, "openMedia").empty());
}

}  // namespace
}  // namespace norvalet::ui
