/*
 * Drives a TrayAttention through its message channel from the interface side, with fakes for the
 * tray, sound, foreground and dock badge, and a clock the tests advance by hand. The fixture hands
 * the fakes to the host and keeps plain pointers to them, so a test can set their state and read
 * what they recorded. Requests go through call, which waits for the reply before the test looks at
 * the effects. What the host sends the other way is gathered as text in m_fromHost.
 */
#include "desktop/tray_attention.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/tray_badge.h"
#include "desktop/tray_fakes_test_util.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelSide;
using ui::ChannelValue;

class TrayAttentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window.create("tray test", QPoint(10, 10), QSize(300, 200));
    m_window.show();
    m_channel = m_hub.channel(kMessageAlertsChannel);
    // Set before the host is built, so a receiver is in place from its first message on. A message
    // is stored as method, colon, argument, such as "foregroundChanged:false" or
    // "exitRequested:null".
    m_channel->setHandler(ChannelSide::Interface,
                          [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) {
                            m_fromHost.push_back(call.method + ":" + call.arguments.debugText());
                            r.success();
                          });
    start();
  }
  // A test that calls this again resets m_host first: the assignment at the end builds the new
  // host before it destroys the old one, and both would then be on the same channel.
  void start(bool trayAvailable = true) {
    m_icon = QImage(32, 32, QImage::Format_ARGB32);
    m_icon.fill(QColor(0, 120, 0));
    TrayAttentionParts parts;
    auto tray = std::make_unique<FakeTray>();
    tray->available = trayAvailable;
    parts.tray = std::move(tray);
    parts.sound = std::make_unique<FakeSound>();
    parts.window = std::make_unique<FakeWindowSide>();
    parts.badge = std::make_unique<FakeBadge>();
    parts.scheduler = &m_clock;
    parts.applicationIcon = m_icon;
    // Taken before parts is moved away. The host owns the fakes, so these pointers are valid only
    // as long as m_host lives.
    m_tray = static_cast<FakeTray*>(parts.tray.get());
    m_sound = static_cast<FakeSound*>(parts.sound.get());
    m_side = static_cast<FakeWindowSide*>(parts.window.get());
    m_badge = static_cast<FakeBadge*>(parts.badge.get());
    m_host = std::make_unique<TrayAttention>(m_channel, &m_window, std::move(parts));
  }
  // The reply may come through the event loop, hence the wait. If it runs out, the test is marked
  // failed and the caller still gets a value to compare.
  ChannelReply call(const QString& method, ChannelValue arguments = {}) {
    std::optional<ChannelReply> reply;
    m_channel->invoke(ChannelSide::Interface, method, std::move(arguments),
                      [&](const ChannelReply& r) { reply = r; });
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
    return reply.value_or(ChannelReply::notImplemented());
  }
  static ChannelValue counts(ChannelValue badge, ChannelValue attention) {
    return ChannelValue::Map{{"badgeCount", badge}, {"attentionCount", attention}};
  }
  static ChannelValue alertOf(bool sound, bool viewing) {
    return ChannelValue::Map{{"sound", sound}, {"viewingConversation", viewing}};
  }

  HostWindow m_window;
  ui::ChannelHub m_hub;
  ui::PlatformChannel* m_channel = nullptr;
  ui::testing::FakeScheduler m_clock;
  QImage m_icon;
  std::vector<QString> m_fromHost;
  FakeTray* m_tray = nullptr;
  FakeSound* m_sound = nullptr;
  FakeWindowSide* m_side = nullptr;
  FakeBadge* m_badge = nullptr;
  // Declared last and so destroyed first, while the window, the hub and the clock that the host
  // was given still exist.
  std::unique_ptr<TrayAttention> m_host;
};

TEST_F(TrayAttentionTest, TheUnreadCountIsCheckedAndDrawnOnTheIcon) {
  EXPECT_TRUE(m_tray->visible);
  EXPECT_EQ(call("setUnread", counts(7, 7)), ChannelReply::success());
  EXPECT_EQ(m_badge->counts.back(), 7);
  EXPECT_EQ(m_tray->icon.pixel(15, 22), qRgba(225, 48, 56, 255));  // the badge
  EXPECT_EQ(m_tray->icon.pixel(2, 2), m_icon.pixel(2, 2));         // the icon beside it
  const ChannelReply refused = ChannelReply::error("invalid_arguments", "未读计数无效");
  // 2^40 does not fit a 32-bit int, and its low 32 bits are zero: cut down, it would pass for a
  // count of 0. It has to be refused instead, as does a map that lacks one of the two counts.
  EXPECT_EQ(call("setUnread", counts(qint64(1) << 40, 1)), refused);
  EXPECT_EQ(call("setUnread", ChannelValue::Map{{"badgeCount", 3}}), refused);
  // Arguments that are not a map are answered as an unknown method is, not with the invalid-count
  // error.
  EXPECT_EQ(call("setUnread", 3), ChannelReply::notImplemented());
  EXPECT_EQ(call("alert"), ChannelReply::notImplemented());
  EXPECT_EQ(call("unknown"), ChannelReply::notImplemented());
  // None of the refused requests above may have touched the count.
  EXPECT_EQ(m_host->unreadCount(), 7);

  m_window.showMinimized();
  // The fake reports the window as not in front unless told otherwise, so this alert starts the
  // blinking.
  call("alert", alertOf(false, false));
  EXPECT_TRUE(m_host->blinking());
  // A negative count is accepted as 0: the dock gets 0 and the tray the plain icon. The attention
  // count of 0 is what ends the blinking.
  EXPECT_EQ(call("setUnread", counts(-3, 0)), ChannelReply::success());
  EXPECT_FALSE(m_host->blinking());
  EXPECT_EQ(m_badge->counts.back(), 0);
  EXPECT_EQ(m_tray->icon, m_icon);
}

TEST_F(TrayAttentionTest, AlertsFollowTheForegroundAndTheOpenConversation) {
  struct Case {
    bool foreground;
    bool sound;
    bool viewing;
    int played;
    bool blinks;
  } cases[] = {
      {true, true, true, 0, false},    // in front, looking at it: nothing
      {true, true, false, 1, false},   // in front, another conversation: the sound only
      {false, false, false, 0, true},  // away, sound off: blink and the urgency hint
      {false, true, true, 1, true},    // away, even on the open conversation
  };
  for (const Case& c : cases) {
    m_sound->played = 0;
    m_side->attention = 0;
    m_side->foreground = c.foreground;
    call("alert", alertOf(c.sound, c.viewing));
    EXPECT_EQ(m_sound->played, c.played) << c.foreground << c.sound << c.viewing;
    EXPECT_EQ(m_host->blinking(), c.blinks) << c.foreground << c.sound << c.viewing;
    EXPECT_EQ(m_side->attention, c.blinks ? 1 : 0);
    // Back to idle, so that blinking seen in the next case was started by that case's own alert.
    call("stopAttention");
  }
  // The last case left the fake's foreground at false.
  EXPECT_EQ(call("isForeground"), ChannelReply::success(false));
}

TEST_F(TrayAttentionTest, TheIconBlinksEveryHalfSecondUntilTheWindowIsInFront) {
  call("setUnread", counts(2, 2));
  const QImage badged = m_tray->icon;
  call("alert", alertOf(true, false));
  m_clock.advance(kBlinkPeriod);
  EXPECT_EQ(m_tray->icon, drawUnreadBadge(0));
  m_clock.advance(kBlinkPeriod);
  EXPECT_EQ(m_tray->icon, badged);
  // The third period ends on the blank icon, so the check after the fourth shows that stopping
  // puts the badged icon back and does not just leave the current one.
  m_clock.advance(kBlinkPeriod);
  m_side->foreground = true;
  m_clock.advance(kBlinkPeriod);
  EXPECT_FALSE(m_host->blinking());
  EXPECT_EQ(m_tray->icon, badged);
  // A stopped blink leaves no timer waiting in the scheduler.
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(TrayAttentionTest, CloseHidesToTheTrayUntilQuitAndTheMenuOnlyAsks) {
  m_window.close();
  EXPECT_FALSE(m_window.isVisible());
  EXPECT_FALSE(m_window.isClosedForGood());
  ASSERT_TRUE(ui::testing::waitUntil([&] {
    return std::count(m_fromHost.begin(), m_fromHost.end(), "foregroundChanged:false") > 0;
  }));
  m_host->showMainWindow();
  EXPECT_TRUE(m_window.isVisible());

  // The menu entry only tells the interface that an exit was asked for. The window stays until the
  // interface answers with quit.
  m_tray->onExit();
  ASSERT_TRUE(ui::testing::waitUntil([&] {
    return std::count(m_fromHost.begin(), m_fromHost.end(), "exitRequested:null") == 1;
  })) << m_fromHost.size();
  EXPECT_TRUE(m_window.isVisible());

  EXPECT_EQ(call("quit"), ChannelReply::success());
  // The reply to quit can arrive before the window has closed, so the close is waited for
  // separately.
  ASSERT_TRUE(ui::testing::waitUntil([&] { return m_window.isClosedForGood(); }));
}

TEST_F(TrayAttentionTest, WithoutATrayTheCloseGoesThrough) {
  m_host.reset();
  start(false);
  EXPECT_FALSE(m_host->iconAdded());
  m_window.close();
  EXPECT_TRUE(m_window.isClosedForGood());
}

}  // namespace
}  // namespace norvalet::desktop
