/*
 * Feeds a TypingThrottle with edits on a fake clock and compares the reports it makes, with their
 * times, against exact lists, so that a missing, late or repeated report fails the test. The last
 * test checks the two text helpers alone.
 */
#include "ui/chat/typing_indicator.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/ui/fake_scheduler.h"

namespace norvalet::ui {
namespace {

using testing::FakeScheduler;

// Reports with the fake time they were made at, in milliseconds.
struct Report {
  qint64 atMs;
  bool active;
  bool operator==(const Report&) const = default;
};

class TypingThrottleTest : public ::testing::Test {
 protected:
  qint64 nowMs() const { return m_clock.now().count() / 1000; }

  FakeScheduler m_clock;
  std::vector<Report> m_reports;
  // Declared last, since it takes the clock and its callback writes to m_reports.
  TypingThrottle m_throttle{m_clock, [this](bool active) {
                              m_reports.push_back({nowMs(), active});
                            }};
};

TEST_F(TypingThrottleTest, FiveSecondsOfTypingReportAtZeroTwoAndFourWithoutAStop) {
  // Edits come every 300 ms, so a report falls on the first edit at least 2000 ms after the last
  // one: 2100, then 4200, as no edit falls on 4100. The gaps stay far below the 4000 ms idle
  // timeout.
  for (int ms = 0; ms <= 5000; ms += 300) {
    m_throttle.edited(true);
    m_clock.advance(Millis(300));
  }
  EXPECT_EQ(m_reports, (std::vector<Report>{{0, true}, {2100, true}, {4200, true}}));
}

TEST_F(TypingThrottleTest, APauseOfTheIdleTimeoutGivesOneStopAndTheNextEditReportsAtOnce) {
  m_throttle.edited(true);
  m_clock.advance(Millis(1000));
  m_throttle.edited(true);  // restarts the idle wait
  // The second edit at 1000 moves the stop to 1000 + 4000 = 5000; this advance ends at 4999, just
  // short of it.
  m_clock.advance(Millis(3999));
  EXPECT_EQ(m_reports.size(), 1u);
  m_clock.advance(Millis(1));
  m_clock.advance(Millis(10000));
  EXPECT_EQ(m_reports, (std::vector<Report>{{0, true}, {5000, false}}));
  m_throttle.edited(true);
  EXPECT_EQ(m_reports.back(), (Report{15000, true}));
}

TEST_F(TypingThrottleTest, EmptyTextStopsAtOnceAndStopsOnlyFollowTypingReports) {
  m_throttle.edited(false);
  m_throttle.stop();
  EXPECT_TRUE(m_reports.empty());
  m_throttle.edited(true);
  m_clock.advance(Millis(500));
  m_throttle.edited(false);
  m_throttle.stop();
  m_clock.advance(Millis(10000));
  EXPECT_EQ(m_reports, (std::vector<Report>{{0, true}, {500, false}}));
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(TypingThrottleTest, ASendStopsAndADisposedThrottleNeverReportsAgain) {
  m_throttle.edited(true);
  m_throttle.stop();  // the send
  EXPECT_EQ(m_reports.back(), (Report{0, false}));
  // stop() forgot the last report's time, so this edit reports at once although no time has
  // passed.
  m_throttle.edited(true);
  m_throttle.dispose();
  m_throttle.edited(true);
  m_clock.advance(Millis(10000));
  EXPECT_EQ(m_reports, (std::vector<Report>{{0, true}, {0, false}, {0, true}, {0, false}}));
}

TEST(TypingTextTest, BlankTextAndGroupsReportNothingAndTheTitleReadsTyping) {
  EXPECT_TRUE(typingHasText(QStringLiteral(" a "), false));
  EXPECT_FALSE(typingHasText(QStringLiteral("  \n"), false));
  EXPECT_FALSE(typingHasText(QStringLiteral("hello"), true));
  EXPECT_EQ(typingTitle(true, QStringLiteral("Bob")), QStringLiteral("对方正在输入…"));
  EXPECT_EQ(typingTitle(false, QStringLiteral("Bob")), QStringLiteral("Bob"));
}

}  // namespace
}  // namespace norvalet::ui
