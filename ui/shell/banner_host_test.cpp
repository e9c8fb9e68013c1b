/*
 * Checks banner keys, line elision and the banner host against an AppState whose time is a fake
 * clock. Each host test shows a message through the state and then reads the host's key, content
 * widget or transition flag straight away. Banner timeouts pass by advancing the clock, while the
 * cross-fade runs in real time and is waited for. The fixture builds the state from the clock and
 * the host from the state, and takes them down in the opposite order.
 */
#include "ui/shell/banner_host.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/elided_text.h"

namespace norvalet::ui {
namespace {

TEST(BannerKeyTest, KindAndTextMakeTheKey) {
  EXPECT_EQ(bannerKey(std::nullopt), "banner-none");
  // Success has its own short prefix, while the other two kinds spell out the enumerator. Because
  // the kind is in the key, the same text turning from notice to danger counts as new content.
  EXPECT_EQ(bannerKey(AppBanner{"已复制", AppBannerKind::success}), "success|已复制");
  EXPECT_EQ(bannerKey(AppBanner{"网络断开", AppBannerKind::notice}),
            "AppBannerKind.notice|网络断开");
  EXPECT_EQ(bannerKey(AppBanner{"网络断开", AppBannerKind::danger}),
            "AppBannerKind.danger|网络断开");
}

TEST(ElidedTextTest, TextIsCutWithAnEllipsisOnTheLastAllowedLine) {
  QFont font;
  font.setPixelSize(13);
  const QString word = QStringLiteral("word ");
  const QString longText = word.repeated(200);
  for (int maxLines : {3, 5}) {
    SCOPED_TRACE(maxLines);
    const QStringList lines = elidedLines(longText, font, 200, maxLines);
    ASSERT_EQ(lines.size(), maxLines);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    EXPECT_FALSE(lines.front().endsWith(QChar(0x2026)));
  }
  // Text that fits keeps its single line without an ellipsis, a line feed starts a new line, and
  // an empty string gives no lines rather than one empty line.
  EXPECT_EQ(elidedLines(QStringLiteral("short"), font, 200, 3), QStringList{"short"});
  EXPECT_EQ(elidedLines(QStringLiteral("a\nb"), font, 200, 3), (QStringList{"a", "b"}));
  EXPECT_TRUE(elidedLines(QString(), font, 200, 3).isEmpty());
}

class BannerHostTest : public ::testing::Test {
 protected:
  BannerHostTest() : m_state(m_clock), m_below(new QPushButton(QStringLiteral("below"))) {
    EXPECT_TRUE(AppIconGlyphs::load());
    m_host = new BannerHost(m_state, m_below);
    m_host->resize(800, 600);
    m_host->show();
    QObject::connect(m_below, &QPushButton::clicked, [this] { ++m_clicksBelow; });
  }
  // The destructor body runs before members are destroyed, so the host goes while the state and
  // clock still exist.
  ~BannerHostTest() override { delete m_host; }

  testing::FakeScheduler m_clock;
  AppState m_state;
  QPushButton* m_below;
  BannerHost* m_host;
  int m_clicksBelow = 0;
};

TEST_F(BannerHostTest, ANewTextCrossFadesAndTheSameBannerDoesNotAnimate) {
  m_state.showBanner(QStringLiteral("第一条"));
  QWidget* first = m_host->currentContent();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(m_host->transitionRunning());
  EXPECT_NE(first->findChild<QWidget*>("banner-surface"), nullptr);
  m_state.showBanner(QStringLiteral("第二条"));
  QWidget* second = m_host->currentContent();
  EXPECT_NE(second, first);
  EXPECT_EQ(m_host->currentKey(), "AppBannerKind.notice|第二条");
  // The pointer must be taken while the old content is still fading out; it turns null when that
  // widget is deleted.
  QPointer<QWidget> old(first);
  EXPECT_TRUE(testing::waitUntil([&] { return old.isNull() && !m_host->transitionRunning(); }));
  m_state.showBanner(QStringLiteral("第二条"));
  EXPECT_EQ(m_host->currentContent(), second);
  EXPECT_FALSE(m_host->transitionRunning());
}

TEST_F(BannerHostTest, CloseButtonDismissesAndNoticesLeaveAfterSixSeconds) {
  m_state.showBanner(QStringLiteral("出错了"), true);
  auto* close = m_host->currentContent()->findChild<QAbstractButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->accessibleName(), "关闭提示");
  EXPECT_EQ(close->toolTip(), "关闭");
  m_clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(m_host->currentKey(), "AppBannerKind.danger|出错了") << "a danger banner stays";
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(m_host->currentKey(), "banner-none");
  EXPECT_EQ(m_host->currentContent(), nullptr);

  m_state.showBanner(QStringLiteral("提示"));
  // The two steps pin the limit: still shown at 5999 ms, gone at exactly 6000 ms.
  m_clock.advance(std::chrono::milliseconds(5999));
  EXPECT_EQ(m_host->currentKey(), "AppBannerKind.notice|提示");
  m_clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(m_host->currentKey(), "banner-none");
}

TEST_F(BannerHostTest, ClicksOnASuccessToastReachTheScreenBelow) {
  m_state.showSuccess(QStringLiteral("已保存"));
  QWidget* toast = m_host->currentContent();
  ASSERT_NE(toast, nullptr);
  QWidget* surface = toast->findChild<QWidget*>("success-toast-surface");
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->accessibleName(), "已保存");
  const QPoint centre = toast->mapTo(m_host, toast->rect().center());
  // The host is 800 by 600, so its middle is (400, 300). One pixel of slack covers integer
  // rounding: a 120 px wide toast at x = 340 has its centre at 399.
  EXPECT_LT(std::abs(centre.x() - 400), 2);
  EXPECT_LT(std::abs(centre.y() - 300), 2);
  EXPECT_GE(surface->width(), 120);
  EXPECT_GE(surface->height(), 120);
  EXPECT_LE(surface->width(), 280);
  // QTest sends the click to the widget it is given, so the receiver is looked up first. childAt
  // skips widgets that are transparent for the mouse, which makes it find what a real click would
  // hit.
  QTest::mouseClick(
      m_host->childAt(centre) ? m_host->childAt(centre) : m_host, Qt::LeftButton, {},
      m_host->childAt(centre) ? m_host->childAt(centre)->mapFrom(m_host, centre) : centre);
  EXPECT_EQ(m_clicksBelow, 1);
  m_clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(m_host->currentKey(), "banner-none");
}

}  // namespace
}  // namespace norvalet::ui
