/*
 * Drives the reminder presets, the scheduler and the reminder dialog on a fake clock, so weeks of
 * waiting pass at once and firing times can be compared to the millisecond. The scheduler fixture
 * starts at 19:45 on 15 December 2026 and records what reaches the sink; the dialog fixture builds
 * on it and adds a scripted time picker. Dialog tests start the coroutine through a probe, let the
 * event loop settle, click the modal dialog's buttons, then advance the clock to see what was
 * really scheduled. The window test goes through AppState instead and reads the banner.
 */
#include "ui/chat/message_reminders.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/app/app_state.h"
#include "ui/chat/message_reminder_dialog.h"

namespace norvalet::ui {
namespace {

using testing::FakeScheduler;

// Local time on purpose: 20:00 and 09:00 in the presets are hours of the user's own day, so inputs
// and expectations are built in the same zone.
QDateTime local(int y, int m, int d, int h, int min) {
  return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// The fake clock takes microseconds while Qt gives milliseconds, hence the factor 1000;
// TimerReminderScheduler divides by the same factor when it reads the wall clock.
qint64 wallMicrosAt(const QDateTime& at) { return at.toMSecsSinceEpoch() * 1000; }

// The cases sit on the edges: 20:00 sharp no longer counts as ahead, 31 January rolls into
// February, and 31 December rolls into the next year. Tomorrow's preset must stay last in the
// list, because its time is read with back().
TEST(ReminderPresetsTest, TonightOnlyWhileTwentyLiesAheadAndTomorrowCrossesTheMonth) {
  const struct {
    QDateTime now;
    QStringList captions;
    QDateTime last;
  } cases[] = {
      {local(2026, 12, 15, 19, 45),
       {"30 分钟后", "1 小时后", "今晚 20:00", "明天 09:00"},
       local(2026, 12, 16, 9, 0)},
      {local(2026, 12, 15, 20, 0), {"30 分钟后", "1 小时后", "明天 09:00"}, local(2026, 12, 16, 9, 0)},
      {local(2026, 1, 31, 21, 0), {"30 分钟后", "1 小时后", "明天 09:00"}, local(2026, 2, 1, 9, 0)},
      {local(2026, 12, 31, 8, 0),
       {"30 分钟后", "1 小时后", "今晚 20:00", "明天 09:00"},
       local(2027, 1, 1, 9, 0)},
  };
  for (const auto& c : cases) {
    const auto presets = reminderPresets(c.now);
    QStringList captions;
    for (const auto& p : presets) captions << p.caption;
    EXPECT_EQ(captions, c.captions) << c.now.toString().toStdString();
    EXPECT_EQ(presets.back().time, c.last);
  }
  // Presets keep a fixed order and are not sorted by time: at 19:45 the third one, tonight at
  // 20:00, is due before the first, which falls at 20:15.
  const auto at1945 = reminderPresets(local(2026, 12, 15, 19, 45));
  EXPECT_EQ(at1945[0].time, local(2026, 12, 15, 20, 15));
  EXPECT_EQ(at1945[1].time, local(2026, 12, 15, 20, 45));
  EXPECT_EQ(at1945[2].time, local(2026, 12, 15, 20, 0));
  EXPECT_EQ(reminderShortDate(local(2026, 12, 15, 20, 0)), "Tue, Dec 15");
  EXPECT_EQ(reminderLongDate(local(2026, 12, 15, 20, 0)), "Tuesday, December 15, 2026");
}

// One call of the sink, with the fake time at which it came. The defaulted comparison covers all
// four fields, so a reminder with the right text at the wrong moment fails too.
struct Shown {
  QString title;
  QString body;
  QString conversationId;
  qint64 atMs;
  bool operator==(const Shown&) const = default;
};

// Member order matters here. The scheduler keeps a reference to m_clock and its sink writes to
// m_shown, so both are declared before it and therefore outlive it.
class ReminderSchedulerTest : public ::testing::Test {
 protected:
  QDateTime now() const { return m_scheduler.now(); }
  qint64 elapsedMs() const { return m_clock.now().count() / 1000; }

  FakeScheduler m_clock{wallMicrosAt(local(2026, 12, 15, 19, 45))};
  std::vector<Shown> m_shown;
  TimerReminderScheduler m_scheduler{
      [this](const QString& t, const QString& b, const QString& c) {
        m_shown.push_back({t, b, c, elapsedMs()});
      },
      m_clock};
};

// Covers both sides of the limit: one second ago is refused, now itself is accepted. Even when
// already due, the reminder must wait for runDue, so a caller of schedule is never re-entered by
// its own banner.
TEST_F(ReminderSchedulerTest, APastTimeIsRefusedAndAZeroDelayFiresOnALaterTurn) {
  const auto refused = m_scheduler.schedule(now().addSecs(-1), "b", "c", "消息提醒");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().contains(QStringLiteral("必须是未来时间")));
  ASSERT_TRUE(m_scheduler.schedule(now(), "b", "c", "消息提醒"));
  EXPECT_TRUE(m_shown.empty()) << "never inside the caller";
  m_clock.runDue();
  EXPECT_EQ(m_shown, (std::vector<Shown>{{"消息提醒", "b", "c", 0}}));
}

TEST_F(ReminderSchedulerTest, RemindersFireOnceInDeadlineOrderAndADeadlineWeeksAwayIsKept) {
  // 2,592,000,000 ms, above the int maximum of 2,147,483,647. The LL on the first factor makes the
  // whole product 64-bit.
  const qint64 days30 = 30LL * 24 * 3600 * 1000;  // beyond a timer's int milliseconds
  // The later deadline is scheduled first, so firing in order of insertion would fail the test.
  ASSERT_TRUE(m_scheduler.schedule(now().addMSecs(days30), "far", "c1", "消息提醒"));
  ASSERT_TRUE(m_scheduler.schedule(now().addSecs(30 * 60), "soon", "c2", "消息提醒"));
  for (Millis delay : m_clock.pendingDelays()) EXPECT_LE(delay, TimerReminderScheduler::kLongestWait);
  m_clock.advance(Millis(30 * 60 * 1000));
  EXPECT_EQ(m_shown, (std::vector<Shown>{{"消息提醒", "soon", "c2", 30 * 60 * 1000}}));
  // Stops one millisecond short of the 30 days, counting the 30 minutes already advanced; the
  // single millisecond that follows must then fire the reminder.
  m_clock.advance(Millis(days30 - 30 * 60 * 1000 - 1));
  EXPECT_EQ(m_shown.size(), 1u);
  m_clock.advance(Millis(1));
  ASSERT_EQ(m_shown.size(), 2u);
  EXPECT_EQ(m_shown[1], (Shown{"消息提醒", "far", "c1", days30}));
  // Another 30 days bring no repeat, and with nothing pending no timer may stay armed on the
  // clock.
  m_clock.advance(Millis(days30));
  EXPECT_EQ(m_shown.size(), 2u);
  EXPECT_EQ(m_scheduler.pendingCount(), 0);
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(ReminderSchedulerTest, AWallClockThatJumpedPastTheDeadlineFiresOnRecheck) {
  // A machine that slept: the wall clock moves on without the monotonic timers.
  FakeScheduler slept(wallMicrosAt(local(2026, 12, 15, 21, 0)));
  std::vector<QString> bodies;
  TimerReminderScheduler scheduler(
      [&](const QString&, const QString& b, const QString&) { bodies.push_back(b); }, slept);
  ASSERT_TRUE(scheduler.schedule(scheduler.now().addSecs(3600), "x", "c", "消息提醒"));
  // The deadline is still an hour ahead, so a recheck at this point must neither fire the reminder
  // nor lose it.
  scheduler.recheck();
  EXPECT_TRUE(bodies.empty());
  slept.advance(Millis(3600 * 1000));
  EXPECT_EQ(bodies, std::vector<QString>{"x"});
}

// The scheduler belongs to the application state, so a second call of `of` gives the same object,
// and the reminder outlives the pane destroyed at the end of the inner block. The banner joins
// title and body with a full-width colon.
TEST(WindowRemindersTest, AReminderShowsItsBannerWhateverPaneIsOpen) {
  FakeScheduler clock;
  AppState state(clock);
  TimerReminderScheduler& scheduler = TimerReminderScheduler::of(state, clock);
  EXPECT_EQ(&TimerReminderScheduler::of(state, clock), &scheduler);
  {
    // The pane that asked for it goes away, as it does on every switch of conversation.
    QWidget pane;
    ASSERT_TRUE(scheduler.schedule(scheduler.now().addSecs(120), QStringLiteral("发送者：Li：hi"),
                                   "conv-1", QStringLiteral("消息提醒")));
  }
  clock.advance(Millis(120 * 1000));
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_EQ(state.banner()->text, QStringLiteral("消息提醒：发送者：Li：hi"));
}

class ReminderDialogTest : public ReminderSchedulerTest {
 protected:
  // Stands in for the real picker: it records the arguments the dialog passed and answers at once
  // with m_pick. That is read on each call, so a test can change the answer between two clicks; an
  // empty m_pick plays a cancelled picker.
  ReminderTimePicker picker() {
    return [this](QWidget*, QDateTime initial, QDate minDate,
                  QDate maxDate) -> QCoro::Task<std::optional<QDateTime>> {
      m_pickerInitial = initial;
      m_pickerRange = {minDate, maxDate};
      co_return m_pick;
    };
  }
  std::optional<QDateTime> m_pick;
  QDateTime m_pickerInitial;
  std::pair<QDate, QDate> m_pickerRange;
};

// Follows one preset from the click to the banner: the first row gives 19:45 plus 30 minutes, the
// dialog returns 20:15, and the sink gets the body with the sender's name put before it.
TEST_F(ReminderDialogTest, APresetSchedulesTheSendersTextAndClosesWithItsTime) {
  auto result = testing::probe(showMessageReminderDialog(nullptr, "conv-1", "see you", m_scheduler,
                                                         QStringLiteral("Li"), picker()));
  testing::settle();
  auto* dialog = qobject_cast<MessageReminderDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(testing::accessibilityFaults(dialog).isEmpty())
      << testing::accessibilityFaults(dialog).join("\n").toStdString();
  const QStringList names = testing::accessibleNames(dialog);
  for (const char* name : {"30 分钟后", "1 小时后", "今晚 20:00", "明天 09:00", "自定义时间",
                           "在此时间提醒", "取消"})
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  // The four presets of 19:45 plus the custom time row.
  ASSERT_EQ(dialog->rows().size(), 5);
  dialog->rows()[0]->click();
  ASSERT_TRUE(testing::waitUntil([&] { return result->done; }));
  // The first star unwraps the probe's value, the second the optional time the dialog returned,
  // which is empty after a cancel.
  EXPECT_EQ(**result->value, local(2026, 12, 15, 20, 15));
  m_clock.advance(Millis(30 * 60 * 1000));
  EXPECT_EQ(m_shown, (std::vector<Shown>{{"消息提醒", "发送者：Li：see you", "conv-1",
                                          30 * 60 * 1000}}));
}

TEST_F(ReminderDialogTest, ACustomTimeThatPassedShowsTheErrorAndKeepsTheDialogOpen) {
  auto result = testing::probe(
      showMessageReminderDialog(nullptr, "conv-1", "p", m_scheduler, std::nullopt, picker()));
  testing::settle();
  auto* dialog = qobject_cast<MessageReminderDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(dialog, nullptr);
  // Before anything is picked the custom time stands one hour after now, and the picker opens on
  // that same value.
  EXPECT_EQ(dialog->customTime(), local(2026, 12, 15, 20, 45));
  // 09:30 today lies within the picker's range, which is bounded by dates only, yet it is more
  // than ten hours past. So the refusal comes after the picking, when the reminder is asked for.
  m_pick = local(2026, 12, 15, 9, 30);
  dialog->customRow()->click();
  testing::settle();
  EXPECT_EQ(m_pickerInitial, local(2026, 12, 15, 20, 45));
  EXPECT_EQ(m_pickerRange, (std::pair{QDate(2026, 12, 15), QDate(2031, 1, 1)}));
  EXPECT_EQ(dialog->customTime(), local(2026, 12, 15, 9, 30));
  dialog->remindAtCustomButton()->click();
  testing::settle();
  EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("必须是未来时间")));
  EXPECT_FALSE(result->done);
  m_pick = std::nullopt;  // a cancelled picker leaves the time as it was
  dialog->customRow()->click();
  testing::settle();
  EXPECT_EQ(dialog->customTime(), local(2026, 12, 15, 9, 30));
  dialog->cancelButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return result->done; }));
  // Cancelling ends the dialog without a time, and the refused attempt has left nothing in the
  // scheduler.
  EXPECT_FALSE(result->value->has_value());
  EXPECT_EQ(m_scheduler.pendingCount(), 0);
}

// Without a sender's name the body carries a fixed placeholder in its place. The second row is the
// one-hour preset, hence the advance of 3600 seconds.
TEST_F(ReminderDialogTest, AnUnknownSenderIsNamedSo) {
  auto result = testing::probe(
      showMessageReminderDialog(nullptr, "c", "p", m_scheduler, std::nullopt, picker()));
  testing::settle();
  auto* dialog = qobject_cast<MessageReminderDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(dialog, nullptr);
  dialog->rows()[1]->click();
  ASSERT_TRUE(testing::waitUntil([&] { return result->done; }));
  m_clock.advance(Millis(3600 * 1000));
  ASSERT_EQ(m_shown.size(), 1u);
  EXPECT_EQ(m_shown[0].body, QStringLiteral("发送者：未知发送人：p"));
}

}  // namespace
}  // namespace norvalet::ui
