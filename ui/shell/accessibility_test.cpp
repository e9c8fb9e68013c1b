// The window read through its accessible tree, and driven with the keyboard alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QProgressBar>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <map>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/json_fields.h"
#include "ui/design/accessible_role.h"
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

QWidget* findNamed(QWidget* root, const QString& name) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->isVisible() && widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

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

// The rail's button read by `name` ("更多", "设备").
QAbstractButton* railButton(MainInterface* main, const QString& name) {
  for (auto* button : main->rail()->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name) return button;
  }
  return nullptr;
}

// Messages 1..count of a chat with bob ("第 1 条"...), oldest first, `seconds` apart (a time
// separator above those whose gap is wide enough), every third one the user's own.
std::vector<Shared<MessageSummary>> numberedMessages(int count,
                                                     const std::function<int(int)>& seconds) {
  std::vector<Shared<MessageSummary>> messages;
  qint64 at = 1'767'600'000'000;
  for (int i = 1; i <= count; ++i) {
    auto m = std::make_shared<MessageSummary>();
    m->msgId = QStringLiteral("m%1").arg(i);
    m->body = QStringLiteral("第 %1 条").arg(i);
    m->outgoing = i % 3 == 0;
    m->senderUserId = m->outgoing ? QStringLiteral("u-1") : QStringLiteral("u-2");
    m->senderName = m->outgoing ? QStringLiteral("alice") : QStringLiteral("bob");
    m->state = MessageState::delivered;
    at += qint64(seconds(i)) * 1000;
    m->sentAt = timeFromMillis(at);
    messages.push_back(m);
  }
  return messages;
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
  for (const char* row : {"bob，1条未读", "carol，消息免打扰", "群聊，120条未读"}) {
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

// A fresh window starts the keyboard in its section, not on the caption's pin button; a menu
// opened and closed from the keys gives the focus back with the ring around it, and the ring
// around the message list marks the row the keys are on.
TEST_F(AccessibilityTest, TheKeyboardStartsInTheSectionAndTheRingFollowsItBack) {
  show(AppPhase::ready);
  state->chat().setConversations(makeList<ConversationSummary>({conversation("c1", "bob", 1)}));
  testing::settle();
  auto* list = screenOf<ConversationListView>(*root);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(root->focusWidget(), list->searchField());
  const auto pin = findNamed(root.get(), QStringLiteral("置顶"));
  ASSERT_NE(pin, nullptr);
  EXPECT_NE(root->focusWidget(), pin);

  // Down the keys to the rail's "更多", its menu by Space, Escape: the focus is back, ringed.
  QAbstractButton* more = railButton(screenOf<MainInterface>(*root), QStringLiteral("更多"));
  ASSERT_NE(more, nullptr);
  more->setFocus(Qt::TabFocusReason);
  QTest::keyClick(more, Qt::Key_Space);
  QWidget* popup = nullptr;
  ASSERT_TRUE(testing::waitUntil([&] { return (popup = QApplication::activePopupWidget()); }));
  QTest::keyClick(popup, Qt::Key_Escape);
  ASSERT_TRUE(testing::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  ASSERT_TRUE(testing::waitUntil([&] { return more->hasFocus(); }));
  EXPECT_EQ(FocusRing::shownAround(), more);

  // A click leaves no ring; the first key afterwards brings it back.
  list->searchField()->setFocus(Qt::MouseFocusReason);
  QTest::mouseClick(list->searchField(), Qt::LeftButton);
  EXPECT_EQ(FocusRing::shownAround(), nullptr);
  QTest::keyClick(list->searchField(), Qt::Key_Right);
  EXPECT_EQ(FocusRing::shownAround(), list->searchField());

  // The message list: the ring goes round the current row, not the whole list.
  state->chat().selectConversation(QStringLiteral("c1"));
  state->chat().setMessages(makeList(numberedMessages(5, [](int) { return 60; })));
  testing::settle();
  auto* messageList =
      findNamed(root.get(), QStringLiteral("消息列表"));
  ASSERT_NE(messageList, nullptr);
  // Offscreen has no window manager to give the window back its activation after the menu.
  QApplication::setActiveWindow(root.get());
  messageList->setFocus(Qt::TabFocusReason);
  QTest::keyClick(messageList, Qt::Key_Up);
  ASSERT_EQ(FocusRing::shownAround(), messageList);
  QWidget* row = nullptr;
  for (QWidget* candidate : messageList->findChildren<QWidget*>(QStringLiteral("message-row"))) {
    if (candidate->accessibleName().startsWith(QStringLiteral("bob，第 4 条"))) row = candidate;
  }
  ASSERT_NE(row, nullptr);
  const QRect rowBox(row->mapTo(root.get(), QPoint()), row->size());
  EXPECT_TRUE(FocusRing::shownBox().contains(rowBox));
  EXPECT_LT(FocusRing::shownBox().height(), messageList->height() / 2);
}

// Enter on a conversation opens it with the keys in its composer, so typing goes into the
// message at once, in the wide window and in the narrow one, where the chat replaces the list.
TEST_F(AccessibilityTest, EnterOpensAConversationWithTheKeysInItsComposer) {
  for (const QSize size : {QSize(1100, 760), QSize(700, 600)}) {
    show(AppPhase::ready);
    root->resize(size);
    state->chat().setConversations(makeList<ConversationSummary>(
        {conversation("c1", "bob", 1), conversation("c2", "carol", 0)}));
    testing::settle();
    auto* list = screenOf<ConversationListView>(*root);
    ASSERT_NE(list, nullptr);
    list->list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list->list(), Qt::Key_Down);
    QTest::keyClick(list->list(), Qt::Key_Down);
    QTest::keyClick(list->list(), Qt::Key_Return);
    ASSERT_TRUE(testing::waitUntil([&] {
      QWidget* focused = QApplication::focusWidget();
      return focused && focused->objectName() == QStringLiteral("composer-editor") &&
             focused->isVisible();
    })) << size.width();
    EXPECT_EQ(state->chat().selectedConversationId(), QStringLiteral("c2"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
    EXPECT_EQ(static_cast<QTextEdit*>(QApplication::focusWidget())->toPlainText(), "hi");
  }
}

TEST_F(AccessibilityTest, EscapeClosesTheRailMenu) {
  show(AppPhase::ready);
  auto* main = screenOf<MainInterface>(*root);
  ASSERT_NE(main, nullptr);
  QAbstractButton* more = railButton(main, QStringLiteral("更多"));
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

// The whole main window as a screen reader meets it, with a chat of 20 messages open and then
// the settings over it: the messages in the order the screen shows them, each naming its time
// once, the rail's sections and the settings' tabs as tabs (never check boxes), the conversation
// rows with their last message and time, no note meant for developers, every control named.
TEST_F(AccessibilityTest, AChatOfTwentyMessagesAndTheSettingsReadInScreenOrder) {
  show(AppPhase::ready);
  auto bob = std::const_pointer_cast<ConversationSummary>(conversation("c1", "bob", 1));
  bob->peerUserId = QStringLiteral("u-2");
  bob->lastPreview = QStringLiteral("第 20 条");
  bob->timeLabel = QStringLiteral("10:06");
  state->chat().setConversations(
      makeList<ConversationSummary>({bob, conversation("c2", "carol", 0)}));
  state->chat().selectConversation(QStringLiteral("c1"));
  // Some a few minutes apart (a time separator above them), some close together.
  state->chat().setMessages(
      makeList(numberedMessages(20, [](int i) { return i % 4 == 0 ? 400 : 60; })));
  testing::settle();
  expectNoFaults("chat of 20");

  // The message list's items, top to bottom, as the screen shows them.
  QWidget* listWidget = root->findChild<QWidget*>(QStringLiteral("chat-view"));
  ASSERT_NE(listWidget, nullptr);
  QAccessibleInterface* list = nullptr;
  testing::walkAccessible(root.get(), [&](const testing::AccessibleNode& item) {
    if (item.node->role() == QAccessible::List &&
        item.node->text(QAccessible::Name) == QStringLiteral("消息列表"))
      list = item.node;
  });
  ASSERT_NE(list, nullptr);
  std::vector<int> numbers;
  static const QRegularExpression clock(QStringLiteral("\\d\\d:\\d\\d"));
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* item = list->child(i);
    if (item->role() != QAccessible::ListItem) continue;
    const QString name = item->text(QAccessible::Name);
    const QRegularExpressionMatch number =
        QRegularExpression(QStringLiteral("第 (\\d+) 条")).match(name);
    ASSERT_TRUE(number.hasMatch()) << name.toStdString();
    numbers.push_back(number.captured(1).toInt());
    EXPECT_EQ(name.count(clock), 1) << "the time once: " << name.toStdString();
    // The row is read once, by its name: its texts are not items of their own.
    for (int c = 0; c < item->childCount(); ++c)
      EXPECT_FALSE(name.contains(item->child(c)->text(QAccessible::Name))) << name.toStdString();
  }
  ASSERT_GE(numbers.size(), 8u);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(numbers.back(), 20);
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "each once";

  // The sections are tabs, the shown one selected; nothing of the window reads as a check box.
  std::map<QString, QAccessibleInterface*> byName;
  testing::walkAccessible(root.get(), [&](const testing::AccessibleNode& item) {
    byName[item.node->text(QAccessible::Name)] = item.node;
    EXPECT_NE(item.node->role(), QAccessible::CheckBox) << item.path.toStdString();
  });
  for (const char* section : {"聊天", "通讯录", "收藏", "发现"}) {
    QAccessibleInterface* tab = byName[QString::fromUtf8(section)];
    ASSERT_NE(tab, nullptr) << section;
    EXPECT_EQ(tab->role(), QAccessible::PageTab) << section;
    EXPECT_EQ(tab->state().selected, QString::fromUtf8(section) == QStringLiteral("聊天"));
  }
  // The conversation row reads what it shows.
  EXPECT_TRUE(byName.count(QStringLiteral("bob，1条未读，第 20 条，10:06")));

  // The settings over the window.
  new SettingsDialog(root.get());
  testing::settle();
  expectNoFaults("settings");
  bool dialog = false;
  testing::walkAccessible(root.get(), [&](const testing::AccessibleNode& item) {
    if (item.node->text(QAccessible::Name) == QStringLiteral("设置") &&
        item.node->role() == QAccessible::Dialog)
      dialog = true;
    EXPECT_NE(item.node->role(), QAccessible::CheckBox) << item.path.toStdString();
  });
  EXPECT_TRUE(dialog) << "the settings read as a dialog";
}

// A painted button, as the rail's sections are: Qt reads a checkable one as a check box, the
// tab's interface as a tab that is selected while checked, pressed by the reader's action.
class PaintedButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;

 protected:
  void paintEvent(QPaintEvent*) override {}
};

TEST(AccessibleTabTest, AChoiceOfASetReadsAsATabAndIsPressedByItsAction) {
  QWidget root;
  auto* plain = new PaintedButton(&root);
  plain->setCheckable(true);
  plain->setAccessibleName(QStringLiteral("通讯录"));
  auto* tab = new PaintedButton(&root);
  tab->setCheckable(true);
  tab->setAccessibleName(QStringLiteral("聊天"));
  setAccessibleTab(tab);
  root.show();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(plain)->role(), QAccessible::CheckBox);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
  EXPECT_EQ(node->role(), QAccessible::PageTab);
  EXPECT_FALSE(node->state().selected);
  int pressed = 0;
  QObject::connect(tab, &QAbstractButton::clicked, [&] { ++pressed; });
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(node->state().selected);
}

TEST(AccessibilityWalkTest, FindsBlankNamesPlainTextsDeveloperNotesAndUnnamedProgress) {
  QWidget root;
  auto* blank = new QPushButton(&root);
  blank->setAccessibleName(QStringLiteral(" "));
  auto* filler = new QWidget(&root);
  filler->setAccessibleName(QStringLiteral("正在录音"));
  auto* pending = new QPushButton(QStringLiteral("文件"), &root);
  pending->setAccessibleDescription(QStringLiteral("文件（等 IPC 通道接上后开放）"));
  auto* busy = new QProgressBar(&root);
  root.resize(300, 200);
  root.show();
  QStringList faults = accessibilityFaults(&root);
  EXPECT_EQ(faults.filter("a name of blanks").size(), 1) << faults.join("\n").toStdString();
  EXPECT_EQ(faults.filter("a text read as a plain area").size(), 1);
  EXPECT_EQ(faults.filter("developer text").size(), 1);
  EXPECT_EQ(faults.filter("no name").size(), 1) << "a progress bar without a name";
  EXPECT_EQ(faults.size(), 4);
  blank->setAccessibleName(QStringLiteral("清除"));
  setAccessibleRole(filler, QAccessible::StaticText);
  pending->setAccessibleDescription(QStringLiteral("暂不可用"));
  busy->setAccessibleName(QStringLiteral("正在注册"));
  // The interfaces are made again for the new roles.
  EXPECT_TRUE(accessibilityFaults(&root).isEmpty()) << accessibilityFaults(&root).join("\n").toStdString();
}

// Rows made newest first and placed bottom up, as a list built from the bottom makes them.
TEST(AccessibilityWalkTest, FindsAListReadInAnotherOrderThanShown) {
  QWidget list;
  setAccessibleRole(&list, QAccessible::List);
  list.setAccessibleName(QStringLiteral("列表"));
  list.resize(200, 100);
  for (int i = 0; i < 2; ++i) {
    auto* row = new QWidget(&list);
    setAccessibleRole(row, QAccessible::ListItem);
    row->setAccessibleName(QStringLiteral("第 %1 条").arg(2 - i));
    row->setGeometry(0, 50 - 50 * i, 200, 50);
  }
  list.show();
  testing::settle();
  const QStringList faults = accessibilityFaults(&list);
  ASSERT_EQ(faults.size(), 1) << faults.join("\n").toStdString();
  EXPECT_TRUE(faults[0].startsWith("out of screen order")) << faults[0].toStdString();
}

}  // namespace
}  // namespace norvalet::ui
