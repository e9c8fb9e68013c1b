/*
 * Runs the recorder against a scripted channel host and a clock moved by hand, so that a minute of
 * recording needs no waiting. A test sets the host's answer before the call that asks for it,
 * starts the coroutine with probe and lets pending answers arrive with settle or untilIdle. Files
 * are real ones in the private temporary root, as deletion is part of what is checked. The last
 * two tests cover the bar geometry and the bar widget, which shares the fixture's recorder.
 */
#include "ui/composer/voice_recorder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/app/private_temp_root.h"
#include "ui/composer/voice_record_bar.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;
using testing::probe;
using testing::settle;

const QString kChannel = QString::fromLatin1(kVoiceChannelName);

// A file where the desktop program records, so that deletion can be seen.
QString recordedFile(const QString& name = QStringLiteral("voice-{AB12}.m4a")) {
  // Needs an existing private root: the optional is read unchecked.
  const QString path = *privateTempRoot() + QLatin1Char('/') + name;
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write("m4a");
  return path;
}

// The waveform's content is arbitrary, since the recorder looks at its decoded size alone.
ChannelReply stopAnswer(const QString& path, double durMs, int waveformBytes = 120) {
  return ChannelReply::success(ChannelValue(ChannelValue::Map{
      {"path", path},
      {"durMs", durMs},
      {"waveform", QString::fromLatin1(QByteArray(waveformBytes, '\x07').toBase64())}}));
}

class VoiceRecorderTest : public ::testing::Test {
 protected:
  // "stop" has no default answer, so a test that finishes a recording sets its own.
  VoiceRecorderTest() {
    m_host.answer(kChannel, "start", ChannelReply::success());
    m_host.answer(kChannel, "level", ChannelReply::success(ChannelValue(0.5)));
    m_host.answer(kChannel, "cancel", ChannelReply::success());
  }

  VoiceRecorder::OnRecorded collect() {
    // Completes without waiting, so the file is deleted right after the recording was noted.
    return [this](VoiceRecording recording) -> QCoro::Task<> {
      m_sent.push_back(recording);
      co_return;
    };
  }
  // The ASSERT ends this helper, not the test that called it.
  void startRecording() {
    probe(m_recorder.start(collect()));
    settle();
    ASSERT_TRUE(m_recorder.recording());
  }
  void advance(int ms) {
    // Goes tick by tick, because a sample is skipped while the previous one is unanswered: a
    // single jump would yield fewer levels. advance(600) makes 12 ticks.
    for (int done = 0; done < ms; done += 50) {
      m_clock.advance(Millis(50));
      settle();
    }
  }
  // Every step of a finish or cancel crosses the channel twice; waits until it has ended.
  void untilIdle() { ASSERT_TRUE(testing::waitUntil([&] { return !m_recorder.busy(); })); }
  int calls(const char* method) const { return int(m_host.callsTo(kChannel, method).size()); }

  ChannelHub m_hub;
  FakeChannelHost m_host{m_hub};
  testing::FakeScheduler m_clock;
  QStringList m_reports;
  // Declared after the hub, the clock and the report list: it uses them from its constructor on,
  // and its destructor may still send a "cancel".
  VoiceRecorder m_recorder{m_hub.channel(kChannel),
                           [this](const QString& text) { m_reports.push_back(text); }, m_clock};
  std::vector<VoiceRecording> m_sent;
};

TEST_F(VoiceRecorderTest, ADoublePressStartsOnceAndTheRecordingIsHandedOverThenDeleted) {
  probe(m_recorder.start(collect()));
  // Comes before any answer was let through, so the first start is still pending and its busy flag
  // turns this one away.
  probe(m_recorder.start(collect()));
  EXPECT_TRUE(m_recorder.starting());
  settle();
  EXPECT_EQ(calls("start"), 1);
  advance(2000);
  EXPECT_EQ(m_recorder.elapsedMs(), 2000);
  // 2000 ms are 40 ticks of 50 ms, with one level for each.
  EXPECT_EQ(m_recorder.levels().size(), 40);
  EXPECT_DOUBLE_EQ(m_recorder.levels().back(), 0.5);
  const QString path = recordedFile();
  // The fraction shows that the duration is cut, not rounded: 2000.7 is handed over as 2000.
  m_host.answer(kChannel, "stop", stopAnswer(path, 2000.7));
  probe(m_recorder.finish());
  untilIdle();
  ASSERT_EQ(m_sent.size(), 1u);
  EXPECT_EQ(m_sent[0].path, path);
  EXPECT_EQ(m_sent[0].durMs, 2000);
  EXPECT_EQ(m_sent[0].waveform.size(), 120);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(m_recorder.busy());
  EXPECT_TRUE(m_reports.isEmpty());
}

// Differs from the test above in two ways: the duration is an integer value, not a double, and the
// waveform has the shorter accepted size.
TEST_F(VoiceRecorderTest, TheDesktopProgramsAnswerOfWholeMillisecondsAnd60BytesIsTaken) {
  startRecording();
  advance(1500);
  const QString path = recordedFile();
  // The desktop program answers an integer count, as its recorder counts samples.
  m_host.answer(kChannel, "stop",
                ChannelReply::success(ChannelValue(ChannelValue::Map{
                    {"path", path},
                    {"durMs", qint64(1500)},
                    {"waveform", QString::fromLatin1(QByteArray(60, '\x07').toBase64())}})));
  probe(m_recorder.finish());
  untilIdle();
  ASSERT_EQ(m_sent.size(), 1u) << m_reports.join(", ").toStdString();
  EXPECT_EQ(m_sent[0].durMs, 1500);
  EXPECT_EQ(m_sent[0].waveform.size(), 60);
  EXPECT_TRUE(m_reports.isEmpty());
}

TEST_F(VoiceRecorderTest, SixTenthsOfASecondIsTooShortSendsNothingAndLeavesNoFile) {
  startRecording();
  advance(600);
  const QString path = recordedFile();
  m_host.answer(kChannel, "stop", stopAnswer(path, 600));
  probe(m_recorder.finish());
  untilIdle();
  EXPECT_TRUE(m_sent.empty());
  // Comparing the whole list also proves that no second report followed.
  EXPECT_EQ(m_reports, QStringList{QStringLiteral("说话时间太短")});
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(m_recorder.busy());
}

TEST_F(VoiceRecorderTest, ARecordingLeftRunningEndsByItselfAtOneMinute) {
  startRecording();
  m_host.answer(kChannel, "stop", stopAnswer(recordedFile(), 60000));
  // 1199 ticks, one short of the limit; the next one stops the recording without a call to finish
  // from here.
  advance(59950);
  EXPECT_EQ(calls("stop"), 0);
  advance(50);
  untilIdle();
  EXPECT_EQ(calls("stop"), 1);
  ASSERT_EQ(m_sent.size(), 1u);
  EXPECT_EQ(m_sent[0].durMs, 60000);
  // Far more levels than 60 came in over the minute; the oldest were dropped.
  EXPECT_EQ(m_recorder.levels().size(), VoiceRecorder::kLevelCount);
  // The last tick must not have armed another timer.
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(VoiceRecorderTest, AnInvalidStopAnswerIsReportedCancelledAndItsFileDeleted) {
  const struct {
    const char* name;
    std::function<ChannelReply(const QString&)> answer;
    QString report;
  } cases[] = {
      {"waveform of 119 bytes", [](const QString& p) { return stopAnswer(p, 3000, 119); },
       QStringLiteral("语音发送失败：录音数据无效")},
      {"over a minute", [](const QString& p) { return stopAnswer(p, 60001); },
       QStringLiteral("语音发送失败：录音数据无效")},
      {"no path", [](const QString&) { return stopAnswer({}, 3000); },
       QStringLiteral("语音发送失败：录音文件不可用")},
      {"host failure",
       [](const QString&) { return ChannelReply::error("recording_failed", "编码失败"); },
       QStringLiteral("录音失败：编码失败")},
  };
  for (const auto& c : cases) {
    m_reports.clear();
    // All cases share one recorder and host, so cancels are counted as a difference. That the next
    // case can start at all shows the failure left the recorder idle.
    const int cancelsBefore = calls("cancel");
    startRecording();
    const QString path = recordedFile();
    m_host.answer(kChannel, "stop", c.answer(path));
    probe(m_recorder.finish());
    untilIdle();
    EXPECT_EQ(m_reports, QStringList{c.report}) << c.name;
    // A failed finish also tells the host to drop its recording, hence exactly one more call.
    EXPECT_EQ(calls("cancel"), cancelsBefore + 1) << c.name;
    EXPECT_TRUE(m_sent.empty()) << c.name;
    EXPECT_FALSE(m_recorder.busy()) << c.name;
    // In the other two cases the answer names no path, so the recorder cannot delete the file and
    // the line below does it.
    if (c.report.endsWith(QStringLiteral("录音数据无效"))) EXPECT_FALSE(QFile::exists(path)) << c.name;
    QFile::remove(path);
  }
}

TEST_F(VoiceRecorderTest, OnlyTheHostsOwnVoiceFilesInThePrivateRootAreDeleted) {
  const QString root = *privateTempRoot();
  const struct {
    QString path;
    bool ours;
  } cases[] = {
      {root + "/voice-{AB}.m4a", true},
      {root + "/voice-{AB}.txt", false},
      {root + "/drafts/voice-{AB}.m4a", false},
      {root + "/../voice-{AB}.m4a", false},
      {"voice-{AB}.m4a", false},
      {"/home/someone/voice-{AB}.m4a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRecordedVoicePath(c.path, root), c.ours) << c.path.toStdString();

  const QString elsewhere = root + QStringLiteral("/kept.m4a");
  QFile file(elsewhere);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  startRecording();
  // The right folder with the wrong name: finish gets a valid answer, yet the file it names must
  // survive.
  m_host.answer(kChannel, "stop", stopAnswer(elsewhere, 3000));
  probe(m_recorder.finish());
  untilIdle();
  EXPECT_TRUE(QFile::exists(elsewhere));
  QFile::remove(elsewhere);
}

TEST_F(VoiceRecorderTest, StartRefusalsGiveTheirTextsAndLeaveTheRecorderIdle) {
  const struct {
    ChannelReply reply;
    QString text;
  } cases[] = {
      {ChannelReply::error("denied", "x"), QString::fromUtf8(kMicrophoneDeniedText)},
      {ChannelReply::error("no_device", "x"), QStringLiteral("未找到可用的麦克风")},
      {ChannelReply::error("recording_failed", ""), QStringLiteral("录音失败：recording_failed")},
  };
  for (const auto& c : cases) {
    m_reports.clear();
    m_host.answer(kChannel, "start", c.reply);
    // The same recorder is used throughout, so a refusal that left it busy would make the next
    // case fail.
    probe(m_recorder.start(collect()));
    settle();
    EXPECT_EQ(m_reports, QStringList{c.text});
    EXPECT_FALSE(m_recorder.recording());
    EXPECT_FALSE(m_recorder.busy());
  }
  EXPECT_TRUE(QString::fromUtf8(kMicrophoneDeniedText).contains(QStringLiteral("系统")));
}

TEST_F(VoiceRecorderTest, ACancelWhileStartIsPendingDropsTheLateAnswer) {
  m_host.hold(kChannel, "start");
  probe(m_recorder.start(collect()));
  settle();
  // Overtakes the unanswered start and moves the generation on.
  probe(m_recorder.cancel());
  untilIdle();
  // The host agrees to start after all. The answer belongs to an older generation, so it may set
  // no flag and arm no timer.
  m_host.answerHeld(0, ChannelReply::success());
  settle();
  EXPECT_FALSE(m_recorder.recording());
  EXPECT_FALSE(m_recorder.busy());
  EXPECT_EQ(m_clock.pendingCount(), 0);
  EXPECT_EQ(calls("cancel"), 1);
}

TEST_F(VoiceRecorderTest, AFailingLevelReportsAndCancels) {
  startRecording();
  m_host.answer(kChannel, "level", ChannelReply::error("recording_failed", "设备已断开"));
  // One tick is enough: it asks for a level, gets the error, reports it once and cancels.
  advance(50);
  untilIdle();
  EXPECT_EQ(m_reports, QStringList{QStringLiteral("录音失败：设备已断开")});
  EXPECT_FALSE(m_recorder.recording());
  EXPECT_EQ(calls("cancel"), 1);
}

TEST_F(VoiceRecorderTest, AfterDisposeNothingIsReportedAndTheHostIsCancelled) {
  startRecording();
  // An error on purpose: before dispose it would be reported, so the empty list below means
  // something.
  m_host.answer(kChannel, "cancel", ChannelReply::error("recording_failed", "x"));
  // Attached once the recording runs, so the count covers just what dispose and later steps emit.
  QSignalSpy changes(&m_recorder, &VoiceRecorder::changed);
  m_recorder.dispose();
  settle();
  // Would be four ticks if the timer were still armed.
  advance(200);
  EXPECT_EQ(calls("cancel"), 1);
  EXPECT_TRUE(m_reports.isEmpty());
  EXPECT_EQ(changes.count(), 0);
  probe(m_recorder.start(collect()));
  settle();
  // Still the call from startRecording: a disposed recorder refuses to start again.
  EXPECT_EQ(calls("start"), 1);
}

TEST(LevelMeterTest, BarsEndAtTheRightEdgeWithTheNewestLevelRightmost) {
  // No levels at all still give the full row of bars, as many as the width holds.
  EXPECT_EQ(levelBars(100, 32, {}).size(), 25);
  EXPECT_EQ(levelBars(1000, 32, {}).size(), 60);
  EXPECT_EQ(levelBars(3, 32, {}).size(), 0);
  const QVector<QRectF> bars = levelBars(100, 32, {0.0, 0.5, 1.0});
  // Three levels fill bars 22 to 24; the 22 before them have no level and stay at the minimum
  // height.
  for (int i = 0; i < 22; ++i) EXPECT_DOUBLE_EQ(bars[i].height(), 2) << i;
  EXPECT_DOUBLE_EQ(bars[22].height(), 2);
  // 0.5 * (32 - 2) + 2 = 17.
  EXPECT_DOUBLE_EQ(bars[23].height(), 17);
  EXPECT_DOUBLE_EQ(bars[24].height(), 32);
  // The last slot covers 96 to 100, so its bar is centred at 98, and vertically at half of 32.
  EXPECT_DOUBLE_EQ(bars[24].center().x(), 98);
  EXPECT_DOUBLE_EQ(bars[24].center().y(), 16);
}

TEST_F(VoiceRecorderTest, TheBarShowsTheTimeDisablesSendUntilStartedAndEscapeCancels) {
  EXPECT_EQ(voiceElapsedText(7999), "00:07");
  EXPECT_EQ(voiceElapsedText(60000), "01:00");
  QWidget window;
  // Owned by the window, which is destroyed before the fixture's recorder.
  auto* bar = new VoiceRecordBar(m_recorder, &window);
  window.resize(480, 60);
  window.show();
  // Keeps the recorder in its starting state long enough to see the send button disabled.
  m_host.hold(kChannel, "start");
  probe(m_recorder.start(collect()));
  settle();
  EXPECT_FALSE(bar->sendButton()->isEnabled());
  m_host.answerHeld(0, ChannelReply::success());
  settle();
  EXPECT_TRUE(bar->sendButton()->isEnabled());
  // 140 ticks, each of which updates the label through the `changed` signal.
  advance(7000);
  EXPECT_EQ(bar->elapsedText(), "00:07");
  EXPECT_TRUE(testing::accessibilityFaults(&window).isEmpty())
      << testing::accessibilityFaults(&window).join("\n").toStdString();
  const QStringList names = testing::accessibleNames(&window);
  for (const char* name : {"正在录音", "麦克风实时波形", "取消", "发送"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  // Sent to the bar itself, so this covers its own key handling and not the way a key takes from a
  // button.
  QTest::keyClick(bar, Qt::Key_Escape);
  untilIdle();
  EXPECT_FALSE(m_recorder.recording());
  EXPECT_EQ(calls("cancel"), 1);
  EXPECT_TRUE(m_sent.empty());
}

}  // namespace
}  // namespace norvalet::ui
