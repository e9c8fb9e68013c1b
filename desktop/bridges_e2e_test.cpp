// The user interface's bridges and the desktop program's hosts over real processes, as the chat
// screen will use them: this process runs the session controller over its own norvalet-core,
// the bridges, and the program's own host factory over one ChannelHub, beside the loopback test
// server and a peer core. The peer's files come through "attachment.fetch" and
// "attachment.localPath", voice goes to the real recognition program, and a fetched file is
// dragged out through the X server onto a window standing in for a file manager.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "desktop/e2e_support.h"
#include "desktop/file_drag_test_util.h"
#include "desktop/host_window.h"
#include "desktop/voice/fake_pcm_source_test_util.h"
#include "desktop/voice/voice_capture.h"
#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/app/private_temp_root.h"
#include "ui/bridges/voice_files.h"
#include "ui/session/session_controller.h"

namespace norvalet::desktop::e2e {
namespace {

template <typename T>
T await(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program run to its end; its standard output, or a failure.
QString runTool(const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.start(program, arguments);
  if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << tool.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// One call on a channel from the interface's side, answered.
ui::ChannelReply callHost(ui::PlatformChannel* channel, const QString& method,
                          const ui::ChannelValue& arguments = {}) {
  auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
  channel->invoke(ui::ChannelSide::Interface, method, arguments,
                  [reply](const ui::ChannelReply& r) { *reply = r; });
  if (!waitFor([&] { return reply->has_value(); })) {
    return ui::ChannelReply::error("no_answer", method);
  }
  return **reply;
}

class BridgesEndToEnd : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // The recognition program plays through ALSA; a configuration without any device makes its
    // answer the same on every machine.
    const std::filesystem::path noDevices = root_.path() / "asound.conf";
    std::ofstream(noDevices).flush();
    qputenv("ALSA_CONFIG_PATH", QByteArray::fromStdString(noDevices.string()));
  }
  void TearDown() override {
    if (session_) QCoro::waitFor(session_->dispose());
    session_.reset();
    state_.reset();
    stopPeer();
    qunsetenv("ALSA_CONFIG_PATH");
    EndToEndTest::TearDown();
  }

  // Alice registered in this process, Bob on the peer core, and Alice's chat with Bob open.
  void startBoth() {
    useAccountEnvironment(root_.path() / "alice", url_, ca_);
    state_ = std::make_unique<ui::AppState>();
    preferences_ = std::make_unique<ui::AppPreferences>(QString(), /*persist=*/false);
    session_ = std::make_unique<ui::SessionController>(*preferences_, *state_);
    QCoro::waitFor(session_->start());
    ASSERT_EQ(await(actions().registerAccount(QString::fromLatin1(kInvite), "alice")),
              std::nullopt);
    ASSERT_EQ(state_->phase(), ui::AppPhase::ready);
    aliceId_ = state_->identity()->userId.toStdString();
    const Json bob = startPeer();
    bobId_ = QString::fromStdString(bob.value("userId", ""));
    ASSERT_FALSE(bobId_.isEmpty()) << bob.dump();
    ok(*peer_, "conv.ensurePeer", Json{{"peerUserId", aliceId_}});
  }
  ui::AppActions& actions() { return state_->actions(); }

  // Bob sends a file of his own; its attachment as Alice's open chat lists it.
  std::shared_ptr<const ui::MessageAttachment> peerSendsFile(const std::string& method,
                                                             Json params) {
    params["peerUserId"] = aliceId_;
    const std::string msgId = ok(*peer_, method, params).value("msgId", "");
    EXPECT_FALSE(msgId.empty());
    if (!state_->chat().selectedConversationId()) {
      EXPECT_EQ(await(actions().openConversationWithPeer(bobId_)), std::nullopt);
    }
    std::shared_ptr<const ui::MessageAttachment> found;
    EXPECT_TRUE(waitFor([&] {
      for (const auto& message : *state_->chat().messages()) {
        if (message->msgId == QString::fromStdString(msgId) && !message->attachments.empty()) {
          found = message->attachments.front();
        }
      }
      return found != nullptr;
    }));
    return found;
  }

  std::filesystem::path peerFile(const char* name) { return root_.path() / "peer-files" / name; }

  std::unique_ptr<ui::AppState> state_;
  std::unique_ptr<ui::AppPreferences> preferences_;
  std::unique_ptr<ui::SessionController> session_;
  std::string aliceId_;
  QString bobId_;
};

TEST_F(BridgesEndToEnd, APeersVoiceIsFetchedThroughTheCoreAndGoesToTheRecognitionProgram) {
#ifndef NORVALET_RECOGNITION
  GTEST_SKIP() << "the recognition program is not built (NORVALET_BUILD_RECOGNIZER is off)";
#endif
  startBoth();
  std::filesystem::create_directories(peerFile("").parent_path());
  const QString voice = QString::fromStdString(peerFile("memo.m4a").string());
  runTool(QStandardPaths::findExecutable("ffmpeg"),
          {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
           "-ac", "1", "-c:a", "aac", "-b:a", "96k", voice});
  const auto attachment = peerSendsFile(
      "attachment.sendVoice",
      Json{{"filePath", voice.toStdString()}, {"durationMs", 2000}, {"waveform", ""}});
  ASSERT_TRUE(attachment);

  // The file the playback and the transcript are given is the peer's, as this core stored it.
  const auto local = await(ui::localAttachmentFile(actions(), attachment->blobId));
  ASSERT_TRUE(local);
  EXPECT_EQ(readAll(*local), readAll(voice));

  // Both run the program beside this one, as the chat screen's will.
  ui::VoicePlayback playback;
  std::vector<QString> errors;
  playback.toggle(attachment->blobId, ui::voiceFileOf(actions(), attachment->blobId),
                  [&](const QString& message) { errors.push_back(message); });
  EXPECT_EQ(playback.playingKey(), attachment->blobId);
  ASSERT_TRUE(waitFor([&] { return !playback.playingKey(); }, 120000));
  EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("无法播放语音，请检查音频输出设备。")});

  ui::VoiceTranscript transcript;
  transcript.transcribe(ui::voiceFilesOf(actions(), {attachment->blobId}));
  ASSERT_TRUE(waitFor([&] { return !transcript.running(); }, 120000));
  EXPECT_EQ(transcript.error(), QStringLiteral("识别组件不完整，请重新安装 Norvalet。"));
  EXPECT_FALSE(transcript.text());
}

TEST_F(BridgesEndToEnd, ARecordingOfTheVoiceHostIsAnAacFile) {
  ui::ChannelHub hub;
  HostWindow window;
  DesktopHosts hosts;
  auto mic = std::make_shared<FakeMicrophone>();
  mic->total = 48000 * 3 / 2;
  hosts.voiceSource = fakePcmSources(mic);
  const auto host = hosts.create(HostKind::VoiceCapture, {&hub, &window, {}, {}});
  ASSERT_TRUE(host);
  ui::PlatformChannel* channel = hub.channel(kVoiceChannel);
  ASSERT_EQ(callHost(channel, "start"), ui::ChannelReply::success());
  ASSERT_TRUE(waitFor([&] { return mic->waiting.load(); }));
  const ui::ChannelReply stopped = callHost(channel, "stop");
  ASSERT_TRUE(stopped.isSuccess());
  EXPECT_EQ(stopped.value().value("durMs").asInt64(), 1500);
  const QString path = *stopped.value().value("path").asText();
  EXPECT_TRUE(path.startsWith(*ui::privateTempRoot() + "/voice-{"));
  EXPECT_EQ(runTool(QStandardPaths::findExecutable("ffprobe"),
                    {"-v", "error", "-select_streams", "a:0", "-show_entries",
                     "stream=codec_name,sample_rate,channels", "-of", "default=nw=1", path}),
            "codec_name=aac\nsample_rate=48000\nchannels=1");
}

TEST_F(BridgesEndToEnd, APeersFileFetchedThroughTheCoreIsDraggedOutWithItsNameAndBytes) {
  startBoth();
  std::filesystem::create_directories(peerFile("").parent_path());
  const std::filesystem::path report = peerFile("季度报告.pdf");
  std::string bytes;
  for (int i = 0; i < 64 * 1024; ++i) bytes += char('a' + i % 26);
  std::ofstream(report, std::ios::binary) << bytes;
  const auto attachment = peerSendsFile("attachment.send", Json{{"filePath", report.string()}});
  ASSERT_TRUE(attachment);
  ASSERT_TRUE(attachment->name);

  // The chat screen's fetch action, then the stored file's path.
  await(actions().fetchAttachment(attachment->blobId));
  const auto stored = await(actions().attachmentLocalPath(attachment->blobId));
  ASSERT_TRUE(stored);

  // The program's own drag host, on a window of this process; the drop lands on the target.
  ui::ChannelHub hub;
  HostWindow window;
  window.create(QStringLiteral("Norvalet"), QPoint(100, 100), QSize(200, 200));
  DesktopHosts hosts;
  const auto host = hosts.create(HostKind::FileDragSource, {&hub, &window, {}, {}});
  ASSERT_TRUE(host);
  DropTarget target;
  ASSERT_TRUE(showSideBySide(window, target));
  const DropHands hands(window, target);
  const auto reply = dragOut(window, hub.channel(kFileDragChannel), *stored, *attachment->name);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(hands.step(), 3);
  EXPECT_EQ(*reply, ui::ChannelReply::success(true));

  ASSERT_EQ(target.dropped.size(), 1);
  const QString staged = target.dropped[0].toLocalFile();
  EXPECT_TRUE(staged.startsWith(*ui::privateTempFolder(kDragStagingFolder) + "/{"))
      << staged.toStdString();
  EXPECT_TRUE(staged.endsWith(QStringLiteral("/季度报告.pdf"))) << staged.toStdString();
  EXPECT_EQ(readAll(staged), QByteArray::fromStdString(bytes));
}

}  // namespace
}  // namespace norvalet::desktop::e2e
