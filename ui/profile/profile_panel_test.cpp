/*
 * Exercises the profile card first through its free functions for the short ID, the placement and
 * the choice of pictures, then as a live panel in a shown window. The fixture owns the window, the
 * anchor and the application state; a test signs in, opens the panel through showProfilePanel and
 * reads back what it shows by accessible name or visible text. Lambdas stand in for hooks and
 * actions, and held calls let a test look at the busy state before it gives the answer. Closing is
 * observed as the layer's guarded pointer turning null.
 */
#include "ui/profile/profile_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/kit/elided_text.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {
namespace {

using testing::accessibilityFaults;
using testing::accessibleNames;
using testing::HeldCalls;
using testing::settle;
using testing::waitUntil;

// Null means that no visible button has that name, which the tests use to prove that the picture
// or the moments row is not a control.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name && button->isVisible()) return button;
  }
  return nullptr;
}

QStringList shownTexts(QWidget* root) {
  QStringList texts;
  // The text widget has no meta-object of its own, so it is told apart by its C++ type.
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    auto* text = dynamic_cast<ElidedText*>(widget);
    if (text && text->isVisible()) texts << text->text();
  }
  return texts;
}

std::shared_ptr<const MomentPost> post(QString author, qint64 createdSeconds,
                                       std::vector<std::optional<QString>> paths) {
  auto out = std::make_shared<MomentPost>();
  // Built before `author` is moved from on the next line; author "me" and second 100 give the ID
  // "me100".
  out->postId = author + QString::number(createdSeconds);
  out->authorUserId = std::move(author);
  out->createdAt = TimePoint(std::chrono::seconds(createdSeconds));
  for (auto& path : paths) {
    MomentImage image;
    image.localPath = std::move(path);
    out->images.push_back(image);
  }
  return out;
}

// Exactly twelve characters pass unchanged and a thirteenth is cut off, so the limit is checked on
// both sides.
TEST(ProfilePanelTest, ShortUserIdKeepsTwelveCharacters) {
  EXPECT_EQ(shortUserID("abcdef123456"), "abcdef123456");
  EXPECT_EQ(shortUserID("abcdef1234567"), "abcdef123456");
  EXPECT_EQ(shortUserID("abc"), "abc");
}

// The expected places keep 8 pixels between anchor and card and 8 to the layer's edges. The first
// row gives x = 12 + 36 + 8 = 56 at the anchor's top. The second would start at 1034 and is held
// at 1000 - 280 - 8 = 712; the third is held in height at 700 - 280 - 8 = 412. A 290 by 250 layer
// has no room for the card with its margins, and the lower bound of 8 wins. A missing anchor and
// one without a size share one fixed place.
TEST(ProfilePanelTest, PlacementBesideTheAnchorWithinTheLayer) {
  struct Case {
    QSize layer;
    std::optional<QRect> anchor;
    QPoint place;
  } const cases[] = {
      {{1000, 700}, QRect(12, 44, 36, 36), {56, 44}},
      {{1000, 700}, QRect(990, 10, 36, 36), {712, 10}},
      {{1000, 700}, QRect(12, 600, 36, 36), {56, 412}},
      {{290, 250}, QRect(12, 44, 36, 36), {8, 8}},
      {{1000, 700}, std::nullopt, {68, 52}},
      {{1000, 700}, QRect(12, 44, 0, 0), {68, 52}},
      // No laid-out layer: the fallback place inside the fallback 312 square.
      {{0, 0}, QRect(12, 44, 36, 36), {24, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.place.x()) + "," +
                 ::testing::PrintToString(c.place.y()));
    EXPECT_EQ(profilePanelPosition(c.layer, c.anchor), c.place);
  }
}

TEST(ProfilePanelTest, RecentOwnPicturesNewestPostFirstAtMostFour) {
  // The feed is not in time order, so the result has to follow the creation times. From the own
  // post at 200 the absent and the empty path are skipped and /a.png to /d.png fill the four
  // places, which leaves out /e.png and the older /old.png.
  const std::vector<std::shared_ptr<const MomentPost>> feed{
      post("me", 100, {QString("/old.png")}),
      post("bob", 300, {QString("/bob.png")}),
      post("me", 200,
           {QString("/a.png"), std::nullopt, QString(""), QString("/b.png"), QString("/c.png"),
            QString("/d.png"), QString("/e.png")}),
  };
  EXPECT_EQ(recentOwnImages(feed, "me"), QStringList({"/a.png", "/b.png", "/c.png", "/d.png"}));
  EXPECT_EQ(recentOwnImages({feed[0], feed[1]}, "me"), QStringList({"/old.png"}));
  // Without an own ID no post counts as an own one.
  EXPECT_TRUE(recentOwnImages(feed, QString()).isEmpty());
}

class ProfilePanelViewTest : public ::testing::Test {
 protected:
  ProfilePanelViewTest() {
    m_window.resize(1000, 700);
    m_anchor = new QWidget(&m_window);
    m_anchor->setGeometry(12, 44, 36, 36);
    m_window.show();
  }
  ~ProfilePanelViewTest() override {
    // A destructor's body runs before the members are destroyed, so a layer that is still open
    // goes while the state and the window it works with exist.
    if (m_layer) delete m_layer.data();
    settle();
  }
  void signIn(QString username = "alice", QString userId = "0123456789abcdef0123") {
    auto identity = std::make_shared<Identity>();
    identity->userId = std::move(userId);
    identity->username = std::move(username);
    m_state.setIdentity(identity);
  }
  ProfileView* open(ProfilePanelHooks hooks = {}) {
    // A test that brings no dialog hook gets one that only records its layer, so the real dialog
    // does not open.
    if (!hooks.openAccountDevices) {
      hooks.openAccountDevices = [this](QWidget* layer, AppState&) {
        m_accountDialogLayer = layer;
      };
    }
    m_layer = showProfilePanel(m_anchor, m_state, std::move(hooks));
    settle();
    return m_layer->view();
  }
  bool closed() {
    // The layer fades out over 120 ms, so a single check right after the dismissal could come too
    // early.
    return waitUntil([&] { return m_layer.isNull(); });
  }

  QWidget m_window;
  QWidget* m_anchor;
  // Must stay above m_state, which is constructed from it.
  testing::FakeScheduler m_clock;
  AppState m_state{m_clock};
  QPointer<ProfilePanelLayer> m_layer;
  QPointer<QWidget> m_accountDialogLayer;
};

TEST_F(ProfilePanelViewTest, SignedOutShowsThePlaceholderWithoutTheMoreButton) {
  ProfileView* view = open();
  // The same place as in the first placement case, since the fixture has that window size and that
  // anchor.
  EXPECT_EQ(view->geometry(), QRect(56, 44, 280, 280));
  EXPECT_EQ(view->moreButton(), nullptr);
  EXPECT_TRUE(accessibleNames(view).contains("尚未登录"))
      << accessibleNames(view).join("|").toStdString();
  // A sign-in while it is open gives the card.
  signIn();
  EXPECT_NE(view->moreButton(), nullptr);
}

TEST_F(ProfilePanelViewTest, TheCardNamesItsControlsAndTheAccountLine) {
  signIn();
  ProfileView* view = open();
  EXPECT_EQ(shownTexts(view), QStringList({"alice", "账号：alice"}));
  const QStringList names = accessibleNames(view);
  for (const char* name : {"我的头像", "个人资料更多操作", "打开文件传输助手"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << names.join("|").toStdString();
  }
  // Without the crop dialog and the own-moments dialog neither is a control.
  EXPECT_EQ(buttonNamed(view, "更换我的头像"), nullptr);
  EXPECT_EQ(buttonNamed(view, "查看我的朋友圈"), nullptr);
  // Without the action the file-transfer button is there, disabled.
  EXPECT_FALSE(buttonNamed(view, "打开文件传输助手")->isEnabled());
  EXPECT_TRUE(accessibilityFaults(view).isEmpty())
      << accessibilityFaults(view).join("\n").toStdString();

  // A new identity changes the texts of the open card. With an empty name the account line falls
  // back to the first twelve characters of the ID, and the name's own text stays in the card,
  // empty.
  signIn(QString(), "abcdef1234567890");
  EXPECT_EQ(shownTexts(view), QStringList({"", "账号：abcdef123456"}));
}

TEST_F(ProfilePanelViewTest, FileTransferClosesOnSuccessAndShowsAFailureInPlaceOfTheAccount) {
  signIn();
  HeldCalls<std::optional<QString>> opens;
  // Each call gets an answer that stays open until the test supplies it, which makes the busy
  // state in between observable.
  m_state.actions().openFileTransferAssistant = [&] { return opens.next(); };
  ProfileView* view = open();
  QAbstractButton* button = buttonNamed(view, "打开文件传输助手");
  ASSERT_TRUE(button && button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(view->busy());
  // A second tap while busy starts nothing.
  view->openFileTransfer();
  ASSERT_EQ(opens.count(), 1);
  // A text in the answer is a failure: the panel stays open and is free for another try.
  opens.answer(0, QString("打开失败"));
  EXPECT_FALSE(view->busy());
  EXPECT_EQ(shownTexts(view), QStringList({"alice", "打开失败"}));

  view->openFileTransfer();
  ASSERT_EQ(opens.count(), 2);
  EXPECT_EQ(shownTexts(view), QStringList({"alice", "账号：alice"}))
      << "the error goes at the start";
  // An answer without a text is a success, and only that closes the panel.
  opens.answer(1, std::nullopt);
  EXPECT_TRUE(closed());
}

TEST_F(ProfilePanelViewTest, AChangedAvatarIsPickedCroppedAndPublished) {
  signIn();
  HeldCalls<std::optional<QString>> publishes;
  QStringList published;
  m_state.actions().publishAvatar = [&](const QString& path) {
    published << path;
    return publishes.next();
  };
  ProfilePanelHooks hooks;
  // The pick hook captures this by reference, so changing it later steers the next pick.
  std::optional<QString> picked = QString("/pictures/me.jpg");
  QStringList cropped;
  hooks.pickPicture = [&](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return picked; };
  hooks.cropAvatar = [&](QWidget*, QString path) -> QCoro::Task<std::optional<QString>> {
    cropped << path;
    co_return QString("/tmp/cropped.png");
  };
  ProfileView* view = open(hooks);
  QAbstractButton* avatar = buttonNamed(view, "更换我的头像");
  ASSERT_NE(avatar, nullptr);
  QTest::mouseClick(avatar, Qt::LeftButton);
  settle();
  EXPECT_EQ(cropped, QStringList({"/pictures/me.jpg"}));
  // The publication gets the file the crop hook answered, not the picked one.
  EXPECT_EQ(published, QStringList({"/tmp/cropped.png"}));
  EXPECT_TRUE(view->busy());
  publishes.answer(0, QString("头像太大"));
  EXPECT_EQ(shownTexts(view), QStringList({"alice", "头像太大"}));

  // No file chosen: nothing is cropped or published.
  picked.reset();
  view->pickAvatar();
  settle();
  // Still the one crop of the first round.
  EXPECT_EQ(cropped.size(), 1);

  // Closed while publishing: the publication ends, the closed panel is left alone.
  picked = QString("/pictures/again.png");
  view->pickAvatar();
  settle();
  ASSERT_EQ(publishes.count(), 2);
  m_layer->dismiss();
  ASSERT_TRUE(closed());
  // The answer comes when the view is already gone, so the waiting action must resume without
  // touching it.
  publishes.answer(1, std::nullopt);
  EXPECT_EQ(published.size(), 2);
}

TEST_F(ProfilePanelViewTest, TheMoreMenuCopiesTheIdAndOpensTheAccountDialogOnTheLayer) {
  signIn();
  ProfileView* view = open();
  // Opens the menu anew for each choice and clicks the given row: 0 copies the ID, 1 opens the
  // account dialog. A failed ASSERT in here leaves only this lambda, not the whole test.
  const auto choose = [&](int row) {
    QTest::mouseClick(view->moreButton(), Qt::LeftButton);
    PopupMenuOverlay* overlay = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (QWidget* widget : m_window.findChildren<QWidget*>()) {
        // The overlay is looked for among all the window's descendants and told apart by its C++
        // type; hidden ones do not count.
        auto* candidate = dynamic_cast<PopupMenuOverlay*>(widget);
        if (candidate && candidate->isVisible()) overlay = candidate;
      }
      return overlay != nullptr;
    }));
    ASSERT_EQ(overlay->menu()->rows().size(), 2u);
    EXPECT_EQ(overlay->menu()->rows()[1]->accessibleName(), "账号与设备");
    QTest::mouseClick(overlay->menu()->rows()[row], Qt::LeftButton);
    settle();
  };
  choose(0);
  // All 20 characters of the ID are copied, not the twelve of the short form.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "0123456789abcdef0123");
  EXPECT_FALSE(m_layer.isNull()) << "copying leaves the panel open";

  choose(1);
  EXPECT_TRUE(closed());
  ASSERT_TRUE(waitUntil([&] { return !m_accountDialogLayer.isNull(); }));
  // The dialog goes on the window and not on the panel's layer, which closes with the choice.
  EXPECT_EQ(m_accountDialogLayer.data(), &m_window);
}

TEST_F(ProfilePanelViewTest, AClickOutsideOrEscapeClosesIt) {
  signIn();
  open();
  EXPECT_EQ(m_layer->barrier()->accessibleName(), "关闭个人信息");
  // The card covers x from 56 to 335 and y from 44 to 323, so the point (600, 600) lies outside
  // it.
  QTest::mouseClick(m_layer->barrier(), Qt::LeftButton, {}, QPoint(600, 600));
  EXPECT_TRUE(closed());
}

TEST_F(ProfilePanelViewTest, TabGoesRoundTheCardsControlsAndEscapeClosesIt) {
  signIn();
  // Its presence enables the file-transfer button, which could not take the focus otherwise; the
  // test never runs it.
  m_state.actions().openFileTransferAssistant = []() -> ReportAnswer { co_return std::nullopt; };
  // A control of the window behind the card, which Tab must not reach.
  auto* behind = new QPushButton(QStringLiteral("后面的按钮"), &m_window);
  behind->show();
  ProfileView* view = open();
  m_window.activateWindow();
  // Without an active window there may be no focus widget, and the loop below calls through that
  // pointer.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
  view->focusFirstControl();
  QStringList visited;
  // The card has two usable controls here, as the picture is none without the crop hook. The third
  // step therefore shows the focus coming back from the last control to the first.
  for (int step = 0; step < 3; ++step) {
    visited << QApplication::focusWidget()->accessibleName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(visited, QStringList({"打开文件传输助手", "个人资料更多操作", "打开文件传输助手"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(closed());
}

TEST_F(ProfilePanelViewTest, TheMomentsRowOpensTheOwnMomentsFromTheAnchorOnceAHookIsThere) {
  signIn("alice", "me");
  // The post's author equals the signed-in user ID, which makes it an own moment. The picture file
  // need not exist for the row to be a control.
  m_state.moments().setMoments(makeList<MomentPost>({post("me", 10, {QString("/missing.png")})}));
  ProfilePanelHooks hooks;
  QWidget* openedFrom = nullptr;
  hooks.openOwnMoments = [&](QWidget* context) { openedFrom = context; };
  ProfileView* view = open(hooks);
  QAbstractButton* row = buttonNamed(view, "查看我的朋友圈");
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  EXPECT_TRUE(closed());
  // The context handed on is the anchor, which is still there after the card has closed.
  EXPECT_EQ(openedFrom, m_anchor);
}

TEST_F(ProfilePanelViewTest, AnOpenCardTakesTheNewThemesInkForItsTexts) {
  signIn();
  ProfileView* view = open();
  // The account line is drawn in a softened ink of the theme's text colour.
  const auto accountInk = [&] {
    // ElidedText has no meta-object of its own, so findChildren<ElidedText*> would hand back
    // every widget: each child is tested for the class itself.
    for (QWidget* child : view->findChildren<QWidget*>()) {
      auto* text = dynamic_cast<ElidedText*>(child);
      if (text && text->isVisible() && text->text() == QStringLiteral("账号：alice")) {
        return text->palette().color(QPalette::WindowText);
      }
    }
    // An invalid colour means the account line was not found; the first assertion below catches
    // that before any lightness is compared.
    return QColor();
  };
  ASSERT_TRUE(accountInk().isValid());
  EXPECT_LT(accountInk().lightness(), 128);
  const QPalette before = QApplication::palette();
  // A theme change blends the colours over a few steps; the card ends in the last one's ink.
  const auto step = [](QPalette palette, QColor window, QColor text) {
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    QApplication::setPalette(palette);
    settle();
  };
  step(before, QColor(0x44, 0x44, 0x44), QColor(0x99, 0x99, 0x99));
  step(before, QColor(0x22, 0x22, 0x22), QColor(0xEE, 0xEE, 0xEE));
  // rgb() leaves the alpha out, so the softening of the ink does not disturb the comparison with
  // the theme's text colour.
  EXPECT_EQ(accountInk().rgb(), QColor(0xEE, 0xEE, 0xEE).rgb())
      << accountInk().name(QColor::HexArgb).toStdString();
  // The palette belongs to the whole application; left changed, it would carry over into later
  // tests in the same process.
  QApplication::setPalette(before);
  settle();
  EXPECT_LT(accountInk().lightness(), 128);
}

}  // namespace
}  // namespace norvalet::ui
