// The window read through its accessible tree, and driven with the keyboard alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/conversations/conversation_list.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/popup_menu.h"
#include "ui/onboarding/onboarding.h"
#include "ui/shell/focus_ring.h"
#include "ui/shell/keyboard_activation.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/no_caption_test_util.h"
#include "ui/shell/root_view.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/window_caption.h"

namespace norvalet::ui {
namespace {

using testing::accessibilityFaults;
using testing::accessibleNames;

using shell_test::NoCaption;

template <typename T>
T* screenOf(QWidget& root) {
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    if (auto* screen = dynamic_cast<T*>(widget)) return screen;
  }
  return nullptr;
}

Shared<ConversationSummary> conversation(const QString& id, const QString& title, qint64 unread,
                                         bool muted = false) {
  auto row = std::make_shared<ConversationSummary>();
  row->convId = id;
  row->title = title;
  row->unreadCount = unread;
  row->muted = muted;
  return row;
}

// Tab from `start` until focus comes back round (or 40 steps); the widgets focus visited.
std::vector<QWidget*> tabRound(QWidget* start) {
  std::vector<QWidget*> visited;
  start->setFocus(Qt::TabFocusReason);
  for (int step = 0; step < 40; ++step) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) break;
    QTest::keyClick(focused, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    if (!next || next == start) break;
    visited.push_back(next);
  }
  return visited;
}

bool reaches(const std::vector<QWidget*>& visited, QWidget* target) {
  for (QWidget* widget : visited) {
    if (widget == target || target->isAncestorOf(widget)) return true;
  }
  return false;
}

class AccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(AppIconGlyphs::load());
    KeyboardActivation::install();
  }

  void show(AppPhase phase) {
    state = std::make_unique<AppState>(
        clock, std::make_shared<const Identity>(Identity{"u-1", "alice", {}, {}}), phase);
    root = std::make_unique<RootView>(*state, nullptr, new NoCaption);
    root->resize(1100, 760);
    root->show();
    // Focus and Tab need the active window; offscreen has no window manager to give it.
    QApplication::setActiveWindow(root.get());
    testing::settle();
  }

  void expectNoFaults(const char* where) {
    const QStringList faults = accessibilityFaults(root.get());
    EXPECT_TRUE(faults.isEmpty()) << where << ":\n" << faults.join("\n").toStdString();
  }

  testing::FakeScheduler clock;
  std::unique_ptr<AppState> state;
  std::unique_ptr<RootView> root;
};

TEST_F(AccessibilityTest, OnboardingReadsWithItsLabelsAndWorksFromTheKeyboard) {
  show(AppPhase::onboarding);
  QStringList registrations;
  state->actions().registerAccount = [&](const QString& code,
                                         const QString& name) -> ReportAnswer {
    registrations << name + "/" + code;
    co_return std::nullopt;
  };
  state->notifyListeners();
  testing::settle();
  expectNoFaults("onboarding");
  const QStringList names = accessibleNames(root.get());
  for (const char* label : {"注册并登录", "用户名", "邀请码", "置顶", "最小化", "最大化", "关闭"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(label))) << label;
  }

  auto* onboarding = screenOf<OnboardingView>(*root);
  ASSERT_NE(onboarding, nullptr);
  onboarding->usernameField()->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(onboarding->usernameField(), "alice");
  QTest::keyClick(onboarding->usernameField(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), onboarding->inviteField());
  QTest::keyClicks(onboarding->inviteField(), "ABCDE-FGHIJ-KLMNO-PQRST");
  QTest::keyClick(onboarding->inviteField(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), onboarding->submitButton());
  // Enter presses the focused button.
  QTest::keyClick(onboarding->submitButton(), Qt::Key_Return);
  ASSERT_TRUE(testing::waitUntil([&] { return registrations.size() == 1; }));
  EXPECT_EQ(registrations[0], "alice/ABCDE-FGHIJ-KLMNO-PQRST");
}

TEST_F(AccessibilityTest, TheMainInterfaceReadsWithItsLabels) {
  show(AppPhase::ready);
  state->chat().setConversations(makeList<ConversationSummary>(
      {conversation("c1", "bob", 1), conversation("c2", "carol", 0, true),
       conversation("c3", "群聊", 120)}));
  testing::settle();
  expectNoFaults("list");
  const QStringList names = accessibleNames(root.get());
  for (const char* label : {"聊天", "通讯录", "收藏", "发现", "会话列表", "个人信息", "更多"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(label))) << label;
  }
  // Each conversation reads as a list item with its title in its name.
  int rows = 0;
  testing::walkAccessible(root.get(), [&](const testing::AccessibleNode& item) {
    if (item.node->role() != QAccessible::ListItem) return;
    ++rows;
    EXPECT_FALSE(item.node->text(QAccessible::Name).isEmpty()) << item.path.toStdString();
  });
  EXPECT_EQ(rows, 3);
  // The badge is read with the title.
  for (const char* row : {"bob，1条未读", "carol", "群聊，120条未读"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(row))) << row;
  }

  // With a conversation open the chat pane is walked too, whatever it holds.
  state->chat().selectConversation(QStringLiteral("c1"));
  testing::settle();
  expectNoFaults("chat");

  // Narrow: one pane at a time, still every control named.
  root->resize(700, 600);
  testing::settle();
  expectNoFaults("narrow chat");
  EXPECT_TRUE(accessibleNames(root.get()).contains(QStringLiteral("返回会话列表")));

  // The settings dialog over the window.
  new SettingsDialog(root.get());
  testing::settle();
  expectNoFaults("settings dialog");
  EXPECT_TRUE(accessibleNames(root.get()).contains(QStringLiteral("关闭设置")));
}

TEST_F(AccessibilityTest, TabReachesTheSearchAndTheListAndSpacePressesTheRail) {
  show(AppPhase::ready);
  state->chat().setConversations(makeList<ConversationSummary>({conversation("c1", "bob", 1)}));
  testing::settle();
  auto* list = screenOf<ConversationListView>(*root);
  ASSERT_NE(list, nullptr);
  auto* main = root->phaseScreen()->findChild<MainInterface*>();
  ASSERT_NE(main, nullptr);
  QAbstractButton* chats = main->rail()->sectionButton(AppSection::chats);
  const std::vector<QWidget*> visited = tabRound(chats);
  EXPECT_TRUE(reaches(visited, list->searchField()));
  EXPECT_TRUE(reaches(visited, list->list()));

  QAbstractButton* contacts = main->rail()->sectionButton(AppSection::contacts);
  contacts->setFocus(Qt::TabFocusReason);
  QTest::keyClick(contacts, Qt::Key_Space);
  ASSERT_TRUE(testing::waitUntil([&] { return state->section() == AppSection::contacts; }));
  chats->setFocus(Qt::TabFocusReason);
  QTest::keyClick(chats, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(testing::waitUntil([&] { return state->section() == AppSection::chats; }));
}

TEST_F(AccessibilityTest, AFocusRingMarksWhatTheKeyboardReachedAndNotWhatWasClicked) {
  show(AppPhase::ready);
  auto* main = screenOf<MainInterface>(*root);
  ASSERT_NE(main, nullptr);
  QWidget* chats = main->rail()->sectionButton(AppSection::chats);
  QWidget* discover = main->rail()->sectionButton(AppSection::discover);
  chats->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(FocusRing::shownAround(), chats);
  QTest::keyClick(chats, Qt::Key_Tab);
  QWidget* next = QApplication::focusWidget();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(FocusRing::shownAround(), next);
  // The ring lies around its control, over the window.
  QWidget* ring = root->findChild<QWidget*>(QStringLiteral("focus-ring"));
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->geometry().contains(QRect(next->mapTo(root.get(), QPoint()), next->size())));
  ASSERT_NE(next, discover);
  discover->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(FocusRing::shownAround(), nullptr);
}

TEST_F(AccessibilityTest, EscapeClosesTheRailMenu) {
  show(AppPhase::ready);
  auto* main = root->phaseScreen()->findChild<MainInterface*>();
  ASSERT_NE(main, nullptr);
  QAbstractButton* more = nullptr;
  for (auto* button : main->rail()->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == "更多") more = button;
  }
  ASSERT_NE(more, nullptr);
  more->setFocus(Qt::TabFocusReason);
  QTest::keyClick(more, Qt::Key_Space);
  QWidget* popup = nullptr;
  ASSERT_TRUE(testing::waitUntil([&] {
    popup = QApplication::activePopupWidget();
    return popup != nullptr;
  }));
  expectNoFaults("menu");
  QTest::keyClick(popup, Qt::Key_Escape);
  EXPECT_TRUE(testing::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

TEST_F(AccessibilityTest, EveryPhaseScreenIsNamed) {
  for (AppPhase phase : {AppPhase::loading, AppPhase::signedOut, AppPhase::revoked,
                         AppPhase::locked, AppPhase::failed}) {
    show(phase);
    expectNoFaults("phase");
  }
  show(AppPhase::signedOut);
  EXPECT_TRUE(accessibleNames(root.get()).contains("登录"));
  show(AppPhase::revoked);
  EXPECT_TRUE(accessibleNames(root.get()).contains("扫码重新登入"));
}

TEST(AccessibilityWalkTest, FindsUnnamedControlsAndControlsWithoutTheirRole) {
  QWidget root;
  auto* named = new QPushButton(QStringLiteral("发送"), &root);
  auto* unnamed = new QPushButton(&root);
  auto* field = new QLineEdit(&root);
  auto* fakeButton = new QWidget(&root);
  fakeButton->setCursor(Qt::PointingHandCursor);
  fakeButton->setObjectName(QStringLiteral("painted"));
  auto* hidden = new QPushButton(&root);
  hidden->hide();
  root.resize(300, 200);
  root.show();
  (void)named;
  QStringList faults = accessibilityFaults(&root);
  EXPECT_EQ(faults.size(), 3) << faults.join("\n").toStdString();
  EXPECT_EQ(faults.filter("no name").size(), 2);
  EXPECT_EQ(faults.filter("without its role").size(), 1);
  EXPECT_TRUE(faults.filter("without its role")[0].contains("painted"));
  unnamed->setAccessibleName(QStringLiteral("清除"));
  field->setAccessibleName(QStringLiteral("搜索"));
  fakeButton->unsetCursor();
  EXPECT_TRUE(accessibilityFaults(&root).isEmpty());
}

// The chat pane's own labels, and Tab reaching the composer.
TEST_F(AccessibilityTest, TheChatPaneReadsWithItsLabels) {
  show(AppPhase::ready);
  state->chat().setConversations(makeList<ConversationSummary>({conversation("c1", "bob", 1)}));
  state->chat().selectConversation(QStringLiteral("c1"));
  testing::settle();
  QWidget* chat = root->findChild<QWidget*>(QStringLiteral("chat-view"));
  ASSERT_NE(chat, nullptr);
  // The "回到最新消息" pill shows only in a history window; its name is the chat view's own test.
  const QStringList names = accessibleNames(chat);
  EXPECT_TRUE(names.contains("消息列表")) << names.join(" | ").toStdString();
  EXPECT_TRUE(names.contains("输入消息")) << names.join(" | ").toStdString();
  QWidget* composer = root->findChild<QWidget*>(QStringLiteral("composer-editor"));
  ASSERT_NE(composer, nullptr);
  const std::vector<QWidget*> visited = tabRound(
      screenOf<ConversationListView>(*root)->searchField());
  EXPECT_TRUE(reaches(visited, composer));
}

}  // namespace
}  // namespace norvalet::ui
