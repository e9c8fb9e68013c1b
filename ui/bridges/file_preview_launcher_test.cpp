#include "ui/bridges/file_preview_launcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "testing/ui/fake_channel_host.h"
#include "ui/bridges/file_preview_channel.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;

TEST(PreviewCategory, ExtensionsModesAndSizes) {
  const std::vector<std::tuple<QString, PreviewCategory, QString>> names = {
      {"a.PNG", PreviewCategory::image, "unsupported"},
      {"a.jpeg", PreviewCategory::image, "unsupported"},
      {"a.docx", PreviewCategory::word, "doc"},
      {"a.doc", PreviewCategory::word, "unsupported"},
      {"notes.md", PreviewCategory::text, "doc"},
      {"x.pdf", PreviewCategory::pdf, "pdf"},
      {"x.MKV", PreviewCategory::video, "video"},
      {"x.amr", PreviewCategory::audio, "audio"},
      {"x.numbers", PreviewCategory::excel, "unsupported"},
      {"x.pptx", PreviewCategory::ppt, "doc"},
      {"noextension", PreviewCategory::none, "unsupported"},
      {"trailing.", PreviewCategory::none, "unsupported"},
  };
  for (const auto& [name, category, mode] : names) {
    EXPECT_EQ(previewCategoryOf(name), category) << name.toStdString();
    EXPECT_EQ(previewMode(category, name), mode) << name.toStdString();
  }
  const std::vector<std::pair<std::optional<qint64>, QString>> sizes = {
      {std::nullopt, ""},
      {0, "0 B"},
      {512, "512 B"},
      {1536, "1.5 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {qint64(5) << 40, "5120 GB"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(previewSizeText(size), text);
  EXPECT_EQ(previewSafeFileName(" <a>:b?.txt "), "ab.txt");
  EXPECT_EQ(previewSafeFileName(QStringLiteral(" \\/:*?\"<>| \x01\u0085")), "file");
  EXPECT_EQ(previewSafeFileName(".."), "file");
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.answer(kFilePreviewChannelName, "isAvailable", ChannelReply::success(ChannelValue(true)));
    host.answer(kFilePreviewChannelName, "open", ChannelReply::success());
    host.answer(kFilePreviewChannelName, "copyFile", ChannelReply::success(ChannelValue(true)));
  }
  QString source(const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("content");
    return path;
  }
  FilePreviewLauncherOptions options() { return {dir.filePath("staging"), dir.filePath("web")}; }
  bool open(FilePreviewLauncher& launcher, const QString& name, const QString& id,
            FilePreviewActions actions = {}) {
    auto outcome = testing::probe(launcher.open(actions, 2048, name, id, source("src.bin")));
    EXPECT_TRUE(ui::testing::waitUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->succeeded()) << outcome->errorMessage().toStdString();
    return outcome->value.value_or(false);
  }

  QTemporaryDir dir;
  ChannelHub hub;
  FakeChannelHost host{hub};
};

TEST_F(LauncherTest, StagesSendsAndReplacesPerCategory) {
  FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
  EXPECT_FALSE(open(launcher, "photo.PNG", "m0"));
  EXPECT_TRUE(host.calls().empty()) << "an image touches nothing";
  ASSERT_TRUE(open(launcher, "?*.docx", "m1"));
  const QString first = launcher.stagedFolder("word").value_or("");
  EXPECT_TRUE(QFile::exists(QDir(first).filePath(".docx")));
  EXPECT_TRUE(QFileInfo(first).fileName().startsWith("word-"));
  const auto opens = host.callsTo(kFilePreviewChannelName, "open");
  ASSERT_EQ(opens.size(), 1u);
  const auto* args = opens[0].arguments.asMap();
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->at("title").asText(), "?*.docx");
  EXPECT_EQ(args->at("mode").asText(), "doc");
  EXPECT_EQ(args->at("sizeText").asText(), "2 KB");
  EXPECT_EQ(args->at("userDataDir").asText(), dir.filePath("web"));
  ASSERT_TRUE(open(launcher, "b.doc", "m2"));
  EXPECT_FALSE(QDir(first).exists()) << "the replaced folder goes";
  EXPECT_EQ(host.callsTo(kFilePreviewChannelName, "isAvailable").size(), 1u);
}

TEST_F(LauncherTest, ActionsReachTheCurrentMessageAndCloseRemovesTheFolder) {
  FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
  QStringList forwarded;
  FilePreviewActions actions;
  actions.forward = [&](const QString& id) { forwarded << id; };
  ASSERT_TRUE(open(launcher, "a.pdf", "m1", actions));
  const auto send = [&](const QString& method, ChannelValue::Map arguments) {
    auto reply = host.invokeInterface(kFilePreviewChannelName, method, ChannelValue(arguments));
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
  };
  send("onAction", {{"category", ChannelValue(QString("pdf"))},
                    {"action", ChannelValue(QString("forward"))},
                    {"messageId", ChannelValue(QString("other"))}});
  send("onAction", {{"category", ChannelValue(QString("pdf"))},
                    {"action", ChannelValue(QString("forward"))},
                    {"messageId", ChannelValue(QString("m1"))}});
  EXPECT_EQ(forwarded, QStringList{"m1"});
  send("onAction", {{"category", ChannelValue(QString("pdf"))},
                    {"action", ChannelValue(QString("copy"))},
                    {"messageId", ChannelValue(QString("m1"))}});
  EXPECT_TRUE(ui::testing::waitUntil(
      [&] { return host.callsTo(kFilePreviewChannelName, "copyFile").size() == 1; }));
  const QString folder = launcher.stagedFolder("pdf").value_or("");
  send("onClosed", {{"category", ChannelValue(QString("media"))}});
  EXPECT_TRUE(QDir(folder).exists()) << "the media window is not ours";
  send("onClosed", {{"category", ChannelValue(QString("pdf"))}});
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_FALSE(launcher.stagedFolder("pdf").has_value());
}

TEST_F(LauncherTest, RefusalsRemoveTheStagingAndUnavailableIsFalse) {
  FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
  host.answer(kFilePreviewChannelName, "open",
              ChannelReply::error("unavailable", QStringLiteral("预览宿主已关闭")));
  EXPECT_FALSE(open(launcher, "a.txt", "m1"));
  host.answer(kFilePreviewChannelName, "open",
              ChannelReply::error("invalid_args", QStringLiteral("预览参数无效")));
  auto outcome = testing::probe(launcher.open({}, 1, "a.txt", "m2", source("s")));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return outcome->done; }));
  ASSERT_NE(outcome->errorAs<ChannelFailure>(), nullptr);
  EXPECT_EQ(outcome->errorAs<ChannelFailure>()->code(), "invalid_args");
  EXPECT_TRUE(
      QDir(dir.filePath("staging")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(LauncherTest, AWindowClosingAfterTheLauncherWentReachesNothing) {
  {
    FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
    ASSERT_TRUE(open(launcher, "a.pdf", "m1"));
  }
  auto reply = host.invokeInterface(kFilePreviewChannelName, "onClosed",
                                    ChannelValue(ChannelValue::Map{{"category", "pdf"}}));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
  EXPECT_EQ(**reply, ChannelReply::success());
}

// A host that cannot show previews says why; the window tells it once for the whole process,
// whichever launcher asked first.
TEST_F(LauncherTest, AnUnavailableHostsReasonIsToldOnce) {
  host.answer(kFilePreviewChannelName, "isAvailable", ChannelReply::success(ChannelValue(false)));
  host.answer(kFilePreviewChannelName, "unavailableReason",
              ChannelReply::success(ChannelValue(QStringLiteral("没有沙箱"))));
  FilePreviewChannel channel(hub.channel(kFilePreviewChannelName));
  EXPECT_EQ(channel.takeUnavailableNotice(), std::nullopt) << "nothing asked yet";
  FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
  EXPECT_FALSE(open(launcher, "a.pdf", "m1"));
  EXPECT_EQ(channel.takeUnavailableNotice(), std::optional<QString>(QStringLiteral("没有沙箱")));
  EXPECT_EQ(FilePreviewChannel(hub.channel(kFilePreviewChannelName)).takeUnavailableNotice(),
            std::nullopt);
}

// A host that does not know the question leaves the notice without a reason.
TEST_F(LauncherTest, AHostWithoutAReasonTellsNothing) {
  host.answer(kFilePreviewChannelName, "isAvailable", ChannelReply::success(ChannelValue(false)));
  FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
  EXPECT_FALSE(open(launcher, "a.pdf", "m1"));
  EXPECT_EQ(FilePreviewChannel(hub.channel(kFilePreviewChannelName)).takeUnavailableNotice(),
            std::nullopt);
}

// The process's launchers live to its exit, past the hub whose channel they use: once the
// channel is gone it answers unavailable and the launcher ends without reaching it.
TEST(FilePreviewChannelLifetime, AChannelThatIsGoneAnswersUnavailable) {
  QTemporaryDir dir;
  auto hub = std::make_unique<ChannelHub>();
  FilePreviewChannel channel(hub->channel(kFilePreviewChannelName));
  auto launcher = std::make_unique<FilePreviewLauncher>(
      hub->channel(kFilePreviewChannelName),
      FilePreviewLauncherOptions{dir.filePath("staging"), dir.filePath("web")});
  hub.reset();
  auto available = testing::probe(channel.isAvailable());
  ASSERT_TRUE(ui::testing::waitUntil([&] { return available->done; }));
  EXPECT_TRUE(available->succeeded());
  EXPECT_EQ(available->value, std::optional<bool>(false));
  channel.setMediaHandlers(nullptr, nullptr);
  launcher.reset();
}

TEST_F(LauncherTest, TheSweepKeepsTheMediaViewersFolders) {
  for (const char* name : {"pdf-old", "text-x", "media-keep", "other"}) {
    QDir().mkpath(QDir(dir.filePath("staging")).filePath(name));
  }
  FilePreviewLauncher launcher(hub.channel(kFilePreviewChannelName), options());
  EXPECT_EQ(QDir(dir.filePath("staging")).entryList(QDir::NoDotAndDotDot | QDir::Dirs),
            (QStringList{"media-keep", "other"}));
}

}  // namespace
}  // namespace norvalet::ui
