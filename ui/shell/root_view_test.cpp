#include "ui/shell/root_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/chat/chat_view.h"
#include "ui/conversations/conversation_list.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/avatar.h"
#include "ui/onboarding/onboarding.h"
#include "ui/shell/banner_host.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/no_caption_test_util.h"
#include "ui/shell/window_caption.h"

namespace norvalet::ui {
namespace {

using NoWindowCaption = shell_test::NoCaption;

TEST(RootViewTest, PhaseTable) {
  struct Case {
    AppPhase phase;
    std::optional<QString> failure;
    const char* title;
    const char* message;
  } const cases[] = {
      {AppPhase::loading, std::nullopt, "正在载入…", ""},
      {AppPhase::onboarding, std::nullopt, "", ""},
      {AppPhase::signedOut, std::nullopt, "已退出登录", ""},
      {AppPhase::revoked, std::nullopt, "本机已被移除", ""},
      {AppPhase::ready, std::nullopt, "", ""},
      {AppPhase::locked, std::nullopt, "账号已锁定", ""},
      {AppPhase::failed, std::nullopt, "无法启动", "未知原因"},
      {AppPhase::failed, QStringLiteral(""), "无法启动", "未知原因"},
      {AppPhase::failed, QStringLiteral("核心未找到"), "无法启动", "核心未找到"},
  };
  for (const Case& c : cases) {
    const PhaseScreenText text = phaseScreenText(c.phase, c.failure);
    EXPECT_EQ(text.title, QString::fromUtf8(c.title));
    EXPECT_EQ(text.message, QString::fromUtf8(c.message));
  }
  EXPECT_FALSE(isNarrowWidth(780));
  EXPECT_TRUE(isNarrowWidth(779));
}

TEST(RootViewTest, LayersAndTheReadyPhase) {
  ASSERT_TRUE(AppIconGlyphs::load());
  testing::FakeScheduler clock;
  AppState state(clock);
  RootView root(state, nullptr, new NoWindowCaption);
  root.resize(919, 803);
  root.show();
  EXPECT_EQ(root.shownPhase(), AppPhase::loading);
  EXPECT_EQ(root.caption()->geometry(), QRect(0, 0, 919, 32));
  // The banner host lies over the whole window with the screens as its child; its banners stand
  // under the caption.
  EXPECT_EQ(root.bannerHost()->geometry(), QRect(0, 0, 919, 803));
  bool found = false;
  for (QLabel* label : root.phaseScreen()->findChildren<QLabel*>()) {
    found |= label->text() == "正在载入…";
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_TRUE(found);

  state.setPhase(AppPhase::ready);
  testing::settle();
  EXPECT_EQ(root.shownPhase(), AppPhase::ready);
  auto* main = root.phaseScreen()->findChild<MainInterface*>();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->rail()->geometry(), QRect(0, 0, 60, 803));
  // A click at window coordinates, hit-tested by the window as a person's click is.
  QWidget* contacts = main->rail()->sectionButton(AppSection::contacts);
  const QPoint at = contacts->mapTo(&root, contacts->rect().center());
  EXPECT_EQ(root.childAt(at), contacts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, at);
  EXPECT_EQ(state.section(), AppSection::contacts);
  // With a notice up, clicks outside its bar still reach the screens, and its own close button
  // takes its clicks.
  state.showBanner(QStringLiteral("网络断开"));
  testing::settle();
  QWidget* chats = main->rail()->sectionButton(AppSection::chats);
  const QPoint chatsAt = chats->mapTo(&root, QPoint(chats->width() / 2, chats->height() - 2));
  EXPECT_EQ(root.childAt(chatsAt), chats);
  QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, chatsAt);
  EXPECT_EQ(state.section(), AppSection::chats);
}

// The own profile card opens over the whole window, beside the root view: its avatar finds the
// pictures the window was given and shows the own picture, as the rail's avatar does.
TEST(RootViewTest, TheOwnCardOverTheWindowShowsTheOwnPicture) {
  ASSERT_TRUE(AppIconGlyphs::load());
  QTemporaryDir dir;
  QImage red(160, 160, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QString path = dir.filePath(QStringLiteral("me.png"));
  ASSERT_TRUE(red.save(path));
  testing::FakeScheduler clock;
  AppState state(clock, std::make_shared<const Identity>(Identity{"u-me", "alice", {}, {}}),
                 AppPhase::ready);
  state.actions().profileAssetPath = [&](const QString& userId,
                                         const QString&) -> QCoro::Task<std::optional<QString>> {
    co_return userId == QLatin1String("u-me") ? std::optional<QString>(path) : std::nullopt;
  };
  QWidget window;
  auto* root = new RootView(state, nullptr, new NoWindowCaption, &window);
  window.resize(919, 803);
  root->resize(919, 803);
  window.show();
  testing::settle();
  auto* main = root->phaseScreen()->findChild<MainInterface*>();
  ASSERT_NE(main, nullptr);
  QAbstractButton* own = nullptr;
  for (QAbstractButton* button : main->rail()->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == QStringLiteral("个人信息")) own = button;
  }
  ASSERT_NE(own, nullptr);
  QTest::mouseClick(own, Qt::LeftButton);
  // The kit's avatar has no meta-object of its own: found by its C++ type.
  const auto cardShowsPicture = [&] {
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      auto* avatar = dynamic_cast<Avatar*>(widget);
      if (!avatar || !avatar->isVisible() || root->isAncestorOf(avatar)) continue;
      avatar->grab();
      if (avatar->showsPicture()) return true;
    }
    return false;
  };
  EXPECT_TRUE(testing::waitUntil(cardShowsPicture, 5000));
}

// The screens carry no meta-object of their own, so they are found by their C++ type.
template <typename T>
std::vector<T*> screensOf(QWidget& root) {
  std::vector<T*> found;
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    if (auto* screen = dynamic_cast<T*>(widget)) found.push_back(screen);
  }
  return found;
}

TEST(RootViewTest, OnboardingAndTheConversationListTakeTheirPlaces) {
  ASSERT_TRUE(AppIconGlyphs::load());
  testing::FakeScheduler clock;
  AppState state(clock, nullptr, AppPhase::onboarding);
  RootView root(state, nullptr, new NoWindowCaption);
  root.resize(919, 803);
  root.show();
  EXPECT_EQ(screensOf<OnboardingView>(root).size(), 1u);

  state.setPhase(AppPhase::ready);
  EXPECT_TRUE(screensOf<OnboardingView>(root).empty());
  const auto lists = screensOf<ConversationListView>(root);
  ASSERT_EQ(lists.size(), 1u);
  auto row = std::make_shared<ConversationSummary>();
  row->convId = QStringLiteral("c1");
  row->title = QStringLiteral("bob");
  state.chat().setConversations(makeList<ConversationSummary>({row}));
  EXPECT_EQ(lists[0]->model().rowOfKey(QStringLiteral("conv-c1")), 0);
  // A tap on the row selects the conversation in the state.
  QListView* list = lists[0]->list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(lists[0]->model().index(0)).center());
  EXPECT_EQ(state.chat().selectedConversationId(), QStringLiteral("c1"));
}

// The main interface in the ready phase with two conversations, at a width.
struct ReadyWindow {
  testing::FakeScheduler clock;
  AppState state{clock, nullptr, AppPhase::ready};
  RootView root{state, nullptr, new NoWindowCaption};

  explicit ReadyWindow(int width) {
    EXPECT_TRUE(AppIconGlyphs::load());
    std::vector<Shared<ConversationSummary>> rows;
    for (const char* id : {"c1", "c2"}) {
      auto row = std::make_shared<ConversationSummary>();
      row->convId = id;
      row->title = id;
      rows.push_back(row);
    }
    state.chat().setConversations(makeList<ConversationSummary>(std::move(rows)));
    root.resize(width, 700);
    root.show();
    testing::settle();
  }
  MainInterface* main() { return root.phaseScreen()->findChild<MainInterface*>(); }
  ConversationListView* list() {
    const auto lists = screensOf<ConversationListView>(root);
    EXPECT_EQ(lists.size(), 1u);
    return lists.empty() ? nullptr : lists[0];
  }
  ChatView* chat() {
    const auto chats = screensOf<ChatView>(root);
    return chats.empty() ? nullptr : chats[0];
  }
  bool listShown() { return list() && list()->isVisible(); }
  bool chatShown() { return chat() && chat()->isVisible(); }
  void tapConversation(int row) {
    QListView* view = list()->list();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(list()->model().index(row)).center());
    testing::settle();
  }
};

TEST(RootViewTest, ANarrowWindowShowsTheListOrTheChatWithTheWayBack) {
  // The main interface has the whole window; the content starts 61 from its left edge.
  ReadyWindow w(779);
  ASSERT_NE(w.main(), nullptr);
  EXPECT_TRUE(w.main()->narrow());
  // No conversation selected: the list alone, the full width.
  EXPECT_TRUE(w.listShown());
  EXPECT_FALSE(w.chatShown());
  EXPECT_EQ(w.list()->width(), 779 - 61);

  w.tapConversation(0);
  EXPECT_EQ(w.state.chat().selectedConversationId(), QStringLiteral("c1"));
  EXPECT_FALSE(w.listShown());
  ASSERT_TRUE(w.chatShown());
  EXPECT_EQ(w.chat()->width(), 779 - 61);
  ASSERT_NE(w.chat()->backButton(), nullptr);
  EXPECT_EQ(w.chat()->backButton()->accessibleName(), "返回会话列表");
  EXPECT_EQ(w.chat()->backButton()->size(), QSize(28, 32));

  // Back shows the list alone; the selection stays.
  QTest::mouseClick(w.chat()->backButton(), Qt::LeftButton);
  testing::settle();
  EXPECT_TRUE(w.main()->listRequested());
  EXPECT_TRUE(w.listShown());
  EXPECT_FALSE(w.chatShown());
  EXPECT_EQ(w.state.chat().selectedConversationId(), QStringLiteral("c1"));

  // Selecting the same conversation shows its chat again, and so does another one.
  w.tapConversation(0);
  EXPECT_FALSE(w.main()->listRequested());
  ASSERT_TRUE(w.chatShown());
  EXPECT_EQ(w.chat()->conversationId(), QStringLiteral("c1"));
  QTest::mouseClick(w.chat()->backButton(), Qt::LeftButton);
  testing::settle();
  w.tapConversation(1);
  ASSERT_TRUE(w.chatShown());
  EXPECT_EQ(w.chat()->conversationId(), QStringLiteral("c2"));
  EXPECT_FALSE(w.listShown());

  // Tapping the chats section again in the rail asks for the list as well.
  QTest::mouseClick(w.main()->rail()->sectionButton(AppSection::chats), Qt::LeftButton);
  testing::settle();
  EXPECT_TRUE(w.listShown());
  EXPECT_FALSE(w.chatShown());
}

TEST(RootViewTest, AWideWindowShowsBothWithoutAWayBackAndKeepsARequestForLater) {
  ReadyWindow w(919);
  EXPECT_FALSE(w.main()->narrow());
  w.tapConversation(0);
  EXPECT_TRUE(w.listShown());
  ASSERT_TRUE(w.chatShown());
  EXPECT_EQ(w.chat()->backButton(), nullptr);
  // Re-selecting the section in a wide window requests nothing.
  QTest::mouseClick(w.main()->rail()->sectionButton(AppSection::chats), Qt::LeftButton);
  testing::settle();
  EXPECT_FALSE(w.main()->listRequested());

  // Narrowing shows the chat of the selection; the request made there survives widening but
  // only counts while narrow.
  w.root.resize(700, 700);
  testing::settle();
  EXPECT_TRUE(w.main()->narrow());
  ASSERT_TRUE(w.chatShown());
  EXPECT_FALSE(w.listShown());
  QTest::mouseClick(w.chat()->backButton(), Qt::LeftButton);
  testing::settle();
  EXPECT_TRUE(w.listShown());
  w.root.resize(919, 700);
  testing::settle();
  EXPECT_TRUE(w.main()->listRequested());
  EXPECT_TRUE(w.listShown());
  EXPECT_TRUE(w.chatShown());
  w.root.resize(700, 700);
  testing::settle();
  EXPECT_TRUE(w.listShown());
  EXPECT_FALSE(w.chatShown());
  // Another section clears the request.
  QTest::mouseClick(w.main()->rail()->sectionButton(AppSection::contacts), Qt::LeftButton);
  QTest::mouseClick(w.main()->rail()->sectionButton(AppSection::chats), Qt::LeftButton);
  testing::settle();
  EXPECT_FALSE(w.main()->listRequested());
  EXPECT_TRUE(w.chatShown());
}

}  // namespace
}  // namespace norvalet::ui
