/*
 * Drives VoiceCapture through its channel as the interface would, with a fake microphone in place
 * of ALSA but the real thread, AAC writer and private temporary root. The fixture builds a host on
 * a hub of its own; a typical test sets the microphone's samples, calls start, waits until they
 * are drained and then compares the replies, the probed file and the names left in the root.
 * Microphone settings must be in place before start, as the recording thread reads them without a
 * lock.
 */
#include "desktop/voice/voice_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "desktop/voice/aac_file_writer.h"
#include "desktop/voice/fake_pcm_source_test_util.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/private_temp_root.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelValue;

const ChannelReply kFailed =
    ChannelReply::error("recording_failed", "无法录音，请检查麦克风及其隐私设置");

struct Decoded {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int rate = 0, channels = 0;
  double seconds = 0;
};

// The file as a player sees it.
Decoded probe(const QString& path) {
  Decoded out;
  AVFormatContext* format = nullptr;
  // A failed open frees the context itself, so there is nothing to close here; the default values
  // then fail the caller's comparisons.
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
    return out;
  }
  if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
    const AVStream* stream = format->streams[0];
    out.codec = stream->codecpar->codec_id;
    out.rate = stream->codecpar->sample_rate;
    out.channels = stream->codecpar->ch_layout.nb_channels;
    // The duration counts in units of 1/AV_TIME_BASE second: 500,000 is 0.5.
    out.seconds = double(format->duration) / AV_TIME_BASE;
  }
  avformat_close_input(&format);
  return out;
}

class VoiceCaptureTest : public ::testing::Test {
 protected:
  ChannelReply call(const char* method) {
    std::optional<ChannelReply> reply;
    m_channel->invoke(ui::ChannelSide::Interface, method, {},
                      [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); })) << method;
    // When no reply came, the expectation above has already failed the test; notImplemented lets
    // it run on without reading an empty optional.
    return reply.value_or(ChannelReply::notImplemented());
  }
  QStringList recordings() {
    return QDir(*ui::privateTempRoot()).entryList({"voice-*.m4a"}, QDir::Files);
  }
  // Waits until the recorder has taken every sample and waits for more.
  void waitForDrain() {
    ASSERT_TRUE(ui::testing::waitUntil([&] { return m_mic->waiting.load(); }));
  }
  std::unique_ptr<VoiceCapture> makeHost(VoiceCapture::ThreadStarter starter = {}) {
    // Each start gets a new source, because a fake once interrupted stays so. They share m_mic, so
    // its delivered count runs on from one recording to the next.
    return std::make_unique<VoiceCapture>(
        m_channel, [this] { return std::make_unique<FakePcmSource>(m_mic); }, std::move(starter));
  }
  void TearDown() override {
    // Removes the files that stop handed over, which the host no longer deletes; a leftover would
    // upset the next test's count of recordings.
    for (const QString& name : recordings()) QFile::remove(*ui::privateTempRoot() + "/" + name);
  }

  // The order matters: makeHost() needs the channel and the microphone already built, and the
  // host, declared last, is destroyed first, while the channel it takes its handler off still
  // exists.
  ui::ChannelHub m_hub;
  ui::PlatformChannel* m_channel = m_hub.channel(kVoiceChannel);
  std::shared_ptr<FakeMicrophone> m_mic = std::make_shared<FakeMicrophone>();
  std::unique_ptr<VoiceCapture> m_host = makeHost();
};

TEST_F(VoiceCaptureTest, HalfASecondIsAnAacFileOfHalfASecond) {
  m_mic->total = 24000;
  EXPECT_EQ(call("start"), ChannelReply::success());
  // Stopping earlier could drop samples. The fake reports waiting in the read after its last
  // samples, and the recorder asks for that one after writing them, so exactly 24,000 frames are
  // in the file.
  waitForDrain();
  const ChannelReply reply = call("stop");
  ASSERT_TRUE(reply.isSuccess()) << reply.value().debugText().toStdString();
  const QString path = *reply.value().value("path").asText();
  EXPECT_EQ(reply.value().value("durMs").asInt64(), 500);
  EXPECT_EQ(QByteArray::fromBase64(reply.value().value("waveform").asText()->toLatin1()).size(),
            60);
  EXPECT_TRUE(QFileInfo(path).fileName().startsWith("voice-{"));
  // "voice-" is 6 characters, a GUID in braces 38 and ".m4a" 4.
  EXPECT_EQ(QFileInfo(path).fileName().size(), 6 + 38 + 4);
  EXPECT_EQ(QFileInfo(path).absolutePath(), *ui::privateTempRoot());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const Decoded file = probe(path);
  EXPECT_EQ(file.codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(file.rate, 48000);
  EXPECT_EQ(file.channels, 1);
  // The container may round up to the encoder's frame of 1024 samples.
  EXPECT_NEAR(file.seconds, 0.5, 1024.0 / 48000);

  // The file is the interface's now: a second stop fails and a cancel leaves it.
  EXPECT_EQ(call("stop"), kFailed);
  EXPECT_EQ(call("cancel"), ChannelReply::success());
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(call("level"), ChannelReply::success(0.0));
}

// The recognition program decodes the recording: it gets as far as the missing speech model
// (exit code 3) and not to its "cannot read this voice" answer (4).
TEST_F(VoiceCaptureTest, TheRecognitionProgramDecodesARecording) {
#ifdef NORVALET_RECOGNITION
  m_mic->total = 48000 * 2;
  EXPECT_EQ(call("start"), ChannelReply::success());
  waitForDrain();
  const ChannelReply reply = call("stop");
  ASSERT_TRUE(reply.isSuccess());
  QProcess program;
  program.start(QString::fromUtf8(NORVALET_RECOGNITION),
                {"--voice", *reply.value().value("path").asText()});
  ASSERT_TRUE(program.waitForFinished(120'000));
  EXPECT_EQ(program.exitCode(), 3) << program.readAllStandardError().toStdString();
#else
  GTEST_SKIP() << "the recognition program is not built";
#endif
}

TEST_F(VoiceCaptureTest, ARecordingEndsByItselfAfterSixtySeconds) {
  m_mic->total = kVoiceFrameLimit + 48000;  // a second more than is kept
  EXPECT_EQ(call("start"), ChannelReply::success());
  // The level moves while recording and drops to 0 once the recorder ends by itself.
  ASSERT_TRUE(ui::testing::waitUntil(
      [&] {
        // Both conditions are needed: the level is also 0 before the first window completes, and
        // samples past the limit may be handed out before the thread has finished the file.
        return m_mic->delivered >= kVoiceFrameLimit && call("level") == ChannelReply::success(0.0);
      },
      120'000));
  // The recorder asks for no more once it has its frames. In reads of 1,700 that is the 1,695th,
  // at 2,881,500 samples delivered, less than one read past the limit.
  EXPECT_LT(m_mic->delivered.load(), kVoiceFrameLimit + 1700);
  EXPECT_EQ(call("start"), kFailed);  // ended, but not yet stopped
  const ChannelReply reply = call("stop");
  ASSERT_TRUE(reply.isSuccess());
  EXPECT_EQ(reply.value().value("durMs").asInt64(), 60000);
  EXPECT_NEAR(probe(*reply.value().value("path").asText()).seconds, 60, 1024.0 / 48000);
}

TEST_F(VoiceCaptureTest, SilenceHasAFlatWaveformAndASecondStartLeavesTheFirstAlone) {
  m_mic->sample = [](uint64_t) { return int16_t(0); };
  m_mic->total = 48000;
  EXPECT_EQ(call("start"), ChannelReply::success());
  // The refusal comes before start resets anything, so the first recording still answers its full
  // 1,000 ms below.
  EXPECT_EQ(call("start"), kFailed);
  waitForDrain();
  EXPECT_EQ(call("level"), ChannelReply::success(0.0));
  const ChannelReply reply = call("stop");
  ASSERT_TRUE(reply.isSuccess());
  EXPECT_EQ(reply.value().value("durMs").asInt64(), 1000);
  // Silence is 60 zero bytes, and Base64 writes each three of them as four A's.
  EXPECT_EQ(reply.value().value("waveform"), ChannelValue(QString(80, 'A')));
}

TEST_F(VoiceCaptureTest, TheLevelIsTheLatestWindowsLoudness) {
  // A constant signal's root mean square is its own size: 16384 / 32768 = 0.5.
  m_mic->sample = [](uint64_t) { return int16_t(16384); };
  // Three whole windows, which reads of 1,700 samples do not line up with, so the meter has to
  // carry sums from one read to the next.
  m_mic->total = 2400 * 3;
  EXPECT_EQ(call("start"), ChannelReply::success());
  waitForDrain();
  EXPECT_EQ(call("level"), ChannelReply::success(0.5));
  EXPECT_EQ(call("cancel"), ChannelReply::success());
  EXPECT_TRUE(recordings().isEmpty());
  EXPECT_EQ(call("level"), ChannelReply::success(0.0));
}

TEST_F(VoiceCaptureTest, FailuresGiveTheirCodeAndLeaveNoFile) {
  const ChannelReply noDevice =
      ChannelReply::error("no_device", "无法录音，请检查麦克风及其隐私设置");
  // The microphone's stream ends during the recording.
  m_mic->total = 10000;
  m_mic->after = AfterSamples::EndOfStream;
  EXPECT_EQ(call("start"), ChannelReply::success());
  ASSERT_TRUE(ui::testing::waitUntil([&] { return call("level") == noDevice; }));
  // A recording that failed by itself keeps its file until stop or cancel joins the thread; the
  // stop below answers the failure and deletes it.
  EXPECT_EQ(recordings().size(), 1);
  EXPECT_EQ(call("stop"), noDevice);
  EXPECT_TRUE(recordings().isEmpty());

  const struct {
    VoiceStatus open;
    const char* code;
  } cases[] = {{VoiceStatus::Denied, "denied"},
               {VoiceStatus::NoDevice, "no_device"},
               {VoiceStatus::Failed, "recording_failed"}};
  for (const auto& c : cases) {
    m_mic->openStatus = c.open;
    EXPECT_EQ(call("start"), ChannelReply::error(c.code, "无法录音，请检查麦克风及其隐私设置"));
    EXPECT_TRUE(recordings().isEmpty()) << c.code;
    // The failed start has already joined its thread, so stop finds no recording and answers the
    // general failure whatever the start's code was.
    EXPECT_EQ(call("stop"), kFailed);
  }
}

TEST_F(VoiceCaptureTest, AThreadThatCannotStartIsARefusalNotACrash) {
  // The old host goes first. Assigning over it would build the new one and then run the old
  // destructor, which empties the channel's handler.
  m_host.reset();
  bool refuse = true;
  m_host = makeHost([&](std::function<void()> body) {
    if (refuse)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(body));
  });
  m_mic->total = 4800;
  EXPECT_EQ(call("start"), kFailed);
  refuse = false;
  // The refused start left no joinable thread and no source behind, so the same host can try
  // again.
  EXPECT_EQ(call("start"), ChannelReply::success());
  waitForDrain();
  EXPECT_EQ(call("stop").value().value("durMs").asInt64(), 100);
  m_host.reset();  // before the flag its starter reads goes
}

TEST_F(VoiceCaptureTest, TeardownDuringARecordingDeletesItsFile) {
  m_mic->total = 4800;
  EXPECT_EQ(call("start"), ChannelReply::success());
  waitForDrain();
  EXPECT_EQ(recordings().size(), 1);
  // Teardown has to interrupt a read that is waiting, join the thread and then delete the file;
  // without the interrupt the join would never return.
  m_host.reset();
  EXPECT_TRUE(recordings().isEmpty());
}

TEST_F(VoiceCaptureTest, IdleAnswersAndUnknownMethods) {
  EXPECT_EQ(call("level"), ChannelReply::success(0.0));
  EXPECT_EQ(call("stop"), kFailed);
  EXPECT_EQ(call("cancel"), ChannelReply::success());
  EXPECT_EQ(call("pause"), ChannelReply::notImplemented());
}

}  // namespace
}  // namespace norvalet::desktop
