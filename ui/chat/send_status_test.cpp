/*
 * Drives SendStatus, its indicator and its spinner with a fake clock and a transmit callback that
 * answers after 100 ms, so delays can be checked to the millisecond without real waiting. The
 * fixture makes messages of a chosen kind, state and age; a test hands a changed message to
 * update() and then reads view(), the widgets or the number of waiting timers. The last two tests
 * open a real window, because the spinner steps only while it is on screen.
 */
#include "ui/chat/send_status.h"

#include <gtest/gtest.h>

#include <memory>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "ui/icons/app_icon.h"

#include "testing/ui/fake_scheduler.h"

namespace norvalet::ui {
namespace {

using testing::FakeScheduler;
using V = SendStatusView;

// Must outlive the statuses it makes: they hold a reference to clock, and their callbacks hold the
// fixture's address.
struct Fixture {
  FakeScheduler clock;
  int transmits = 0;
  QStringList banners;
  std::optional<QString> answer;

  SendStatus::Transmit transmit() {
    return [this](const QString&) -> ReportAnswer {
      // Counted before the wait, so a test can tell how many sends started while one is still
      // running.
      ++transmits;
      co_await clock.sleep(Millis(100));
      // A copy: the task's result is moved out of what co_return names.
      std::optional<QString> copy = answer;
      co_return copy;
    };
  }
  SendStatus::ShowBanner banner() {
    return [this](const QString& text) { banners.append(text); };
  }
  // A message stored `age` ago.
  Shared<MessageSummary> message(const char* kind, MessageState state, Millis age) {
    auto m = std::make_shared<MessageSummary>();
    m->msgId = "m1";
    m->outgoing = true;
    m->kind = kind;
    m->state = state;
    m->sentAt = TimePoint(Micros(clock.wallClockMicros()) - age);
    return m;
  }
  std::unique_ptr<SendStatus> status(Shared<MessageSummary> m, bool withTransmit = true) {
    return std::make_unique<SendStatus>(
        std::move(m), clock, withTransmit ? transmit() : SendStatus::Transmit(), banner());
  }
};

TEST(SendStatusTest, TextShowsSpinnerAtOnceIconOnFailureNothingWhenSent) {
  Fixture f;
  const struct {
    MessageState state;
    SendStatusView view;
  } cases[] = {{MessageState::pending, V::spinner},
               {MessageState::failed, V::failureIcon},
               {MessageState::sent, V::nothing},
               {MessageState::delivered, V::nothing}};
  for (const auto& c : cases) {
    EXPECT_EQ(f.status(f.message("text", c.state, Millis(0)))->view(), c.view);
  }
  EXPECT_EQ(f.clock.pendingCount(), 0);
  EXPECT_FALSE(f.status(f.message("text", MessageState::failed, Millis(0)), false)->canRetry());
}

TEST(SendStatusTest, PendingLabelWaitsUntilOneAndAHalfSecondsAfterStoring) {
  Fixture f;
  // 1000 ms old, so 500 ms are left: nothing at 499, the line one millisecond later.
  auto young = f.status(f.message("image", MessageState::pending, Millis(1000)));
  EXPECT_EQ(young->view(), V::nothing);
  f.clock.advance(Millis(499));
  EXPECT_EQ(young->view(), V::nothing);
  f.clock.advance(Millis(1));
  EXPECT_EQ(young->view(), V::pendingLine);

  // Already past the delay, so the line shows without the clock moving.
  auto old = f.status(f.message("image", MessageState::pending, Millis(2000)));
  EXPECT_EQ(old->view(), V::pendingLine);
}

TEST(SendStatusTest, SentNoticeOnlyAfterAFailureAndForTwoSeconds) {
  Fixture f;
  auto failed = f.status(f.message("file", MessageState::failed, Millis(5000)));
  EXPECT_EQ(failed->view(), V::failedLine);
  failed->update(f.message("file", MessageState::sent, Millis(5000)));
  EXPECT_EQ(failed->view(), V::sentNotice);
  f.clock.advance(Millis(1999));
  EXPECT_EQ(failed->view(), V::sentNotice);
  f.clock.advance(Millis(1));
  EXPECT_EQ(failed->view(), V::nothing);

  // Old enough to show the pending line, but it never failed, so delivery brings no notice.
  auto never = f.status(f.message("file", MessageState::pending, Millis(5000)));
  never->update(f.message("file", MessageState::delivered, Millis(5000)));
  EXPECT_EQ(never->view(), V::nothing);
}

TEST(SendStatusTest, TwoQuickPressesSendOneRetryAndItsErrorIsABanner) {
  Fixture f;
  f.answer = QString("重发失败");
  auto s = f.status(f.message("text", MessageState::failed, Millis(0)));
  // The first call runs at once up to the sleep inside transmit; the second finds m_retrying set
  // and returns without sending.
  QCoro::Task<> first = s->retry();
  QCoro::Task<> second = s->retry();
  EXPECT_EQ(s->view(), V::spinner);
  EXPECT_EQ(f.transmits, 1);
  f.clock.advance(Millis(100));
  EXPECT_TRUE(first.isReady());
  EXPECT_EQ(f.banners, QStringList{"重发失败"});
  // No update() came, so the message is still failed and the icon returns once the retry ends.
  EXPECT_EQ(s->view(), V::failureIcon);
}

TEST(SendStatusTest, LineRetryReportsErrorsOnlyForFailedMessages) {
  Fixture f;
  f.answer = QString("不行");
  auto pending = f.status(f.message("image", MessageState::pending, Millis(3000)));
  // This send answers with the error too, but the message was pending when pressed, so no banner
  // appears. The count of 2 at the end shows that it was really sent.
  QCoro::Task<> quiet = pending->retryFromLine();
  f.clock.advance(Millis(100));
  EXPECT_TRUE(f.banners.isEmpty());
  auto failed = f.status(f.message("image", MessageState::failed, Millis(3000)));
  QCoro::Task<> loud = failed->retryFromLine();
  f.clock.advance(Millis(100));
  EXPECT_EQ(f.banners, QStringList{"不行"});
  EXPECT_EQ(f.transmits, 2);
}

TEST(SendStatusTest, EndingTheStatusCancelsItsTimer) {
  Fixture f;
  auto s = f.status(f.message("image", MessageState::pending, Millis(0)));
  EXPECT_EQ(f.clock.pendingCount(), 1);
  s.reset();
  EXPECT_EQ(f.clock.pendingCount(), 0);
}

// Gives the texts of the labels now in the indicator, checking on the way that each is plain text.
// Replaced labels are detached in rebuild(), so they are not found even before their deletion; the
// retry button is no QLabel and is left out.
QStringList lineTexts(const QWidget& indicator) {
  QStringList out;
  for (const QLabel* label : indicator.findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    out.append(label->text());
  }
  return out;
}

TEST(SendStatusTest, TheIndicatorFollowsTheStatusOnTheFakeClock) {
  ASSERT_TRUE(AppIconGlyphs::load().has_value());
  Fixture f;
  auto text = f.status(f.message("text", MessageState::pending, Millis(0)));
  SendStatusIndicator spinner(text.get());
  EXPECT_EQ(spinner.shown(), V::spinner);
  ASSERT_EQ(spinner.findChildren<QWidget*>().size(), 1);
  EXPECT_EQ(spinner.findChildren<QWidget*>()[0]->accessibleName(), kSendingLabel);
  EXPECT_EQ(spinner.findChildren<QWidget*>()[0]->size(), QSize(28, 28));

  // The failure icon: enabled with the retry action, and two quick presses send once.
  text->update(f.message("text", MessageState::failed, Millis(0)));
  EXPECT_EQ(spinner.shown(), V::failureIcon);
  auto* icon = qobject_cast<QAbstractButton*>(spinner.retryControl());
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isEnabled());
  EXPECT_EQ(icon->toolTip(), kRetryTooltip);
  // The press rebuilds the indicator from within the click and hands this button to deleteLater(),
  // so icon must not be used from here on.
  icon->click();
  EXPECT_EQ(spinner.shown(), V::spinner);
  EXPECT_EQ(spinner.retryControl(), nullptr);
  f.clock.advance(Millis(100));
  EXPECT_EQ(f.transmits, 1);
  EXPECT_EQ(spinner.shown(), V::failureIcon);
  auto unavailable = f.status(f.message("text", MessageState::failed, Millis(0)), false);
  SendStatusIndicator disabled(unavailable.get());
  EXPECT_FALSE(disabled.retryControl()->isEnabled());

  // Other kinds: the line under the content, "发送中…" after its delay, "已发送" for 2 s.
  auto image = f.status(f.message("image", MessageState::pending, Millis(1000)));
  SendStatusIndicator line(image.get());
  EXPECT_EQ(line.shown(), V::nothing);
  EXPECT_TRUE(line.isHidden());
  // 1000 + 500 reaches the 1500 ms delay; the status then signals and the hidden indicator fills
  // itself.
  f.clock.advance(Millis(500));
  EXPECT_EQ(lineTexts(line), QStringList{kPendingLine});
  ASSERT_NE(line.retryControl(), nullptr);
  image->update(f.message("image", MessageState::failed, Millis(1000)));
  EXPECT_EQ(lineTexts(line), QStringList{kFailedLine});
  // Sent follows failed directly, which is what starts the notice.
  image->update(f.message("image", MessageState::sent, Millis(1000)));
  EXPECT_EQ(lineTexts(line), QStringList{kSentNotice});
  f.clock.advance(Millis(2000));
  EXPECT_EQ(line.shown(), V::nothing);
}

// The spinner of a pending text inside a shown window; only its turn schedules steps.
struct SpinnerWindow {
  Fixture f;
  // Members are built in this order and destroyed in reverse: the window goes first and takes the
  // indicator and its ring with it, while the status and the clock on which they cancel their
  // timers still exist.
  std::unique_ptr<SendStatus> status = f.status(f.message("text", MessageState::pending, Millis(0)));
  QWidget window;
  SendStatusIndicator* indicator = new SendStatusIndicator(status.get(), &window);

  SpinnerWindow() {
    window.resize(200, 100);
    window.show();
    // The spinner schedules a step only when some of it can be seen, so the tests wait for the
    // window to be exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  SendingSpinner* spinner() const { return indicator->spinner(); }
};

TEST(SendStatusTest, TheSpinnerTurnsOnceASecondWhileOnScreen) {
  SpinnerWindow w;
  ASSERT_NE(w.spinner(), nullptr);
  EXPECT_EQ(w.spinner()->accessibleName(), kSendingLabel);
  EXPECT_TRUE(w.spinner()->turning());
  // The advances add up to 0, 250, 500, 875, 1000 and 2100 ms. The last is 100 ms into the third
  // turn: 100 * 360 / 1000 = 36 degrees.
  const struct {
    int advanceMs;
    double angle;
  } steps[] = {{0, 0}, {250, 90}, {250, 180}, {375, 315}, {125, 0}, {1100, 36}};
  for (const auto& step : steps) {
    w.f.clock.advance(Millis(step.advanceMs));
    EXPECT_NEAR(w.spinner()->angle(), step.angle, 1e-9) << step.advanceMs;
    // One step waits at a time, however long the clock ran.
    EXPECT_EQ(w.f.clock.pendingCount(), 1);
  }
}

TEST(SendStatusTest, NoSpinnerStepIsLeftForARingThatCannotBeSeen) {
  SpinnerWindow w;
  ASSERT_TRUE(w.spinner()->turning());

  // Scrolled out of its parent's area: the next step finds it unseen and schedules no other.
  w.indicator->move(500, 0);
  w.f.clock.advance(Millis(SendingSpinner::kStepMs));
  EXPECT_FALSE(w.spinner()->turning());
  EXPECT_EQ(w.f.clock.pendingCount(), 0);
  // Back in view, its next paint turns it again.
  w.indicator->move(0, 0);
  // repaint() paints before it returns, so the step is there at once.
  w.window.repaint();
  EXPECT_TRUE(w.spinner()->turning());

  // Hidden with its window: the step is cancelled at once; shown again, it turns.
  w.window.hide();
  EXPECT_EQ(w.f.clock.pendingCount(), 0);
  w.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
  EXPECT_TRUE(w.spinner()->turning());

  // The send goes through: the ring goes, and so does its step.
  w.status->update(w.f.message("text", MessageState::sent, Millis(0)));
  EXPECT_EQ(w.indicator->spinner(), nullptr);
  // The ring's widget is only deleted later; hiding it in rebuild() has already cancelled the
  // step.
  EXPECT_EQ(w.f.clock.pendingCount(), 0);
}

}  // namespace
}  // namespace norvalet::ui
