// The window with the keyboard alone, as a person who does not use a pointer travels it: every
// step is a key sent through the X server (xdotool), the focus ring is checked around what the
// keys reached, and the window's accessible tree is read as a screen reader reads it, over a chat
// of more than 20 messages and the settings window: through Qt's classes on the way, and over
// AT-SPI itself, on the session's accessibility bus, in a road of its own.
#include <QAccessible>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextEdit>
#include <algorithm>

#include "desktop/window_road_test_util.h"
#include "testing/ui/atspi_tree.h"

namespace norvalet::desktop::e2e {
namespace {

QWidget* focused() { return QApplication::focusWidget(); }

// The window's focus ring while it is shown, in the window's coordinates.
std::optional<QRect> ringOf(QWidget* window) {
  for (QWidget* ring : window->findChildren<QWidget*>(QStringLiteral("focus-ring"))) {
    if (ring->isVisible()) return QRect(ring->mapTo(window, QPoint()), ring->size());
  }
  return std::nullopt;
}

// Whether the ring is shown around `box` (window coordinates): it lies just outside it.
::testing::AssertionResult ringAround(QWidget* window, const QRect& box) {
  const std::optional<QRect> ring = ringOf(window);
  if (!ring) return ::testing::AssertionFailure() << "no focus ring";
  if (!ring->contains(box) || ring->width() > box.width() + 8 || ring->height() > box.height() + 8)
    return ::testing::AssertionFailure()
           << "the ring " << ring->x() << "," << ring->y() << " " << ring->width() << "x"
           << ring->height() << " is not around " << box.x() << "," << box.y() << " "
           << box.width() << "x" << box.height();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ringAroundFocus(QWidget* window) {
  QWidget* widget = focused();
  if (!widget || widget->window() != window) return ::testing::AssertionFailure() << "no focus";
  return ringAround(window, QRect(widget->mapTo(window, QPoint()), widget->size()));
}

// Presses `key` until the focus is on a widget `wanted` accepts, at most `limit` times.
bool keyUntil(const WindowDriver& hands, const QString& key,
              const std::function<bool(QWidget*)>& wanted, int limit = 20) {
  for (int i = 0; i < limit; ++i) {
    if (focused() && wanted(focused())) return true;
    QWidget* before = focused();
    if (!hands.key(key)) return false;
    waitFor([&] { return focused() != before; }, 5000);
  }
  return focused() && wanted(focused());
}

bool named(QWidget* widget, const QString& name) { return widget->accessibleName() == name; }

QAccessibleInterface* interfaceOf(QWidget* widget) {
  return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// The message the keys are on: the message list's focused item.
QString currentMessage(QAbstractScrollArea* list) {
  QAccessibleInterface* node = interfaceOf(list);
  QAccessibleInterface* item = node ? node->focusChild() : nullptr;
  return item && item->role() == QAccessible::ListItem ? item->text(QAccessible::Name) : QString();
}

// The message row a reader hears by `name`, shown in the list.
QWidget* rowNamed(QWidget* window, const QString& name) {
  QWidget* chat = shownChat(window);
  if (!chat) return nullptr;
  for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
    if (row->isVisible() && row->accessibleName() == name) return row;
  }
  return nullptr;
}

// The message list's items as a reader meets them, top to bottom.
QStringList spokenRows(QAbstractScrollArea* list) {
  QStringList rows;
  QAccessibleInterface* node = interfaceOf(list);
  for (int i = 0; node && i < node->childCount(); ++i) {
    QAccessibleInterface* item = node->child(i);
    if (item && item->role() == QAccessible::ListItem) rows << item->text(QAccessible::Name);
  }
  return rows;
}

// Every accessible node of the window with a check box's role.
QStringList checkBoxes(QWidget* window) {
  QStringList found;
  ui::testing::walkAccessible(window, [&](const ui::testing::AccessibleNode& item) {
    if (item.node->role() == QAccessible::CheckBox) found << item.path;
  });
  return found;
}

// The shown top-level window titled `title`, other than `except`.
QWidget* shownWindowTitled(const QString& title, const QWidget* except) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != except && top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

class KeyboardRoad : public WindowRoad {};

TEST_F(KeyboardRoad, OpenTypeWalkTheMessagesQuoteFavouriteAndCloseTheSettings) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  // The keyboard is given to the window without a click: from here on, only keys. A fresh window
  // starts on its form, not on the caption's pin button, with the ring around it.
  window->activateWindow();
  auto* username = waitNamed<QLineEdit>(window, QStringLiteral("用户名"));
  ASSERT_NE(username, nullptr);
  ASSERT_TRUE(waitFor([&] { return window->isActiveWindow() && focused(); }));
  EXPECT_NE(focused()->accessibleName(), QStringLiteral("置顶"));
  EXPECT_TRUE(ringAroundFocus(window));
  shoot(window, "keyboard-fresh-window");
  ASSERT_TRUE(keyUntil(hands, "Tab", [&](QWidget* w) { return w == username; }));
  ASSERT_TRUE(hands.type("alice"));
  ASSERT_TRUE(keyUntil(hands, "Tab", [&](QWidget* w) { return named(w, "邀请码"); }));
  ASSERT_TRUE(hands.type(kInvite));
  ASSERT_TRUE(keyUntil(hands, "Tab", [&](QWidget* w) { return named(w, "注册并登录"); }));
  EXPECT_TRUE(ringAroundFocus(window));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); })) << shownTexts(window);
  const std::string aliceId = ui.identity()["userId"];
  ASSERT_FALSE(aliceId.empty());
  startPeer();
  for (int i = 1; i <= 21; ++i) peerSends(aliceId, "第 " + std::to_string(i) + " 条");
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(window, "bob，21条未读"); }))
      << conversationRows(window).join(" | ").toStdString();
  // The row reads what it shows: the last message and its time.
  const QString row = conversationRows(window).filter(QStringLiteral("bob")).value(0);
  EXPECT_TRUE(row.startsWith(QStringLiteral("bob，21条未读，第 21 条，"))) << row.toStdString();
  // The ready window starts the keys in its section, again with the ring.
  ASSERT_TRUE(waitFor([&] { return focused() && focused()->window() == window; }));
  EXPECT_TRUE(ringAroundFocus(window));

  // Tab to the conversation list, Down to bob, Enter: the chat opens with the keys in its
  // composer, and what is typed goes in at once.
  auto* conversations = findNamed<QListView>(window, QStringLiteral("会话列表"));
  ASSERT_NE(conversations, nullptr);
  ASSERT_TRUE(keyUntil(hands, "Tab", [&](QWidget* w) { return w == conversations; }));
  EXPECT_TRUE(ringAroundFocus(window));
  ASSERT_TRUE(hands.key("Down"));
  ASSERT_TRUE(waitFor([&] { return conversations->currentIndex().isValid(); }));
  shoot(window, "keyboard-conversation-list");
  ASSERT_TRUE(hands.key("Return"));
  QTextEdit* composer = nullptr;
  ASSERT_TRUE(waitFor([&] {
    composer = window->findChild<QTextEdit*>(QStringLiteral("composer-editor"));
    return composer && composer->isVisible() && composer->hasFocus();
  })) << (focused() ? focused()->accessibleName().toStdString() : "no focus");
  ASSERT_TRUE(hands.type("hello bob"));
  ASSERT_TRUE(waitFor([&] { return composer->toPlainText() == "hello bob"; }));
  EXPECT_TRUE(ringAroundFocus(window));
  shoot(window, "keyboard-typed-at-once");
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(peerReceivesFromTheInterface());
  ASSERT_TRUE(waitFor([&] { return messageText(window, "hello bob") != nullptr; }));

  // The whole window as a screen reader meets it, over a chat of 22 messages: every control
  // named, the messages in the order the screen shows them, each naming its time once.
  QAbstractScrollArea* list = messageList(window);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("\n").toStdString(), "");
  EXPECT_EQ(checkBoxes(window).join("\n").toStdString(), "") << "no check box in the window";
  const QStringList rows = spokenRows(list);
  ASSERT_GE(rows.size(), 8) << rows.join(" | ").toStdString();
  static const QRegularExpression clock(QStringLiteral("\\d\\d:\\d\\d"));
  static const QRegularExpression number(QStringLiteral("第 (\\d+) 条"));
  std::vector<int> order;
  for (const QString& spoken : rows) {
    EXPECT_EQ(spoken.count(clock), 1) << "the time once: " << spoken.toStdString();
    const QRegularExpressionMatch match = number.match(spoken);
    if (match.hasMatch()) order.push_back(match.captured(1).toInt());
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << rows.join(" | ").toStdString();
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << "each once";
  EXPECT_TRUE(rows.last().startsWith(QStringLiteral("我，hello bob，"))) << rows.last().toStdString();

  // Back to the messages with Shift+Tab; the arrows walk them, the ring around the one the keys
  // are on.
  ASSERT_TRUE(keyUntil(hands, "shift+Tab", [&](QWidget* w) { return w == list; }, 30));
  ASSERT_TRUE(waitFor([&] { return !currentMessage(list).isEmpty(); }));
  EXPECT_TRUE(currentMessage(list).startsWith(QStringLiteral("我，hello bob")))
      << currentMessage(list).toStdString();
  for (int i = 0; i < 3; ++i) {
    const QString before = currentMessage(list);
    ASSERT_TRUE(hands.key("Up"));
    ASSERT_TRUE(waitFor([&] { return currentMessage(list) != before; }));
  }
  const QString third = currentMessage(list);
  EXPECT_TRUE(third.startsWith(QStringLiteral("bob，第 19 条"))) << third.toStdString();
  QWidget* current = nullptr;
  ASSERT_TRUE(waitFor([&] { return (current = rowNamed(window, third)) != nullptr; }));
  ASSERT_TRUE(waitFor([&] {
    return ringAround(window, QRect(current->mapTo(window, QPoint()), current->size()));
  })) << ringAround(window, QRect(current->mapTo(window, QPoint()), current->size())).message();
  shoot(window, "keyboard-message-current");

  // The Menu key opens the message's menu; the arrows and Enter choose "收藏".
  const auto chooseWithKeys = [&](const QString& label) {
    QWidget* menu = nullptr;
    if (!waitFor([&] { return (menu = shownNamed(window, QStringLiteral("菜单"))) != nullptr; }))
      return false;
    return keyUntil(hands, "Down", [&](QWidget* w) { return named(w, label); }, 15) &&
           hands.key("Return") &&
           waitFor([&] { return shownNamed(window, QStringLiteral("菜单")) == nullptr; });
  };
  ASSERT_TRUE(hands.key("Menu"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("菜单")) != nullptr; }));
  ASSERT_TRUE(hands.key("Down"));
  ASSERT_TRUE(waitFor([&] { return focused() && focused()->accessibleName() == "复制"; }));
  EXPECT_TRUE(ringAroundFocus(window));
  shoot(window, "keyboard-message-menu");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("\n").toStdString(), "")
      << "the chat with its menu open";
  ASSERT_TRUE(keyUntil(hands, "Down", [&](QWidget* w) { return named(w, "收藏"); }, 15));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("菜单")) == nullptr; }));
  // The keys are back on the same message, the ring around it.
  ASSERT_TRUE(waitFor([&] { return list->hasFocus() && currentMessage(list) == third; }));
  ASSERT_TRUE(waitFor([&] { return ringOf(window).has_value(); }));

  // Shift+F10 on the message below, "引用": the quote waits in the composer, which has the keys.
  ASSERT_TRUE(hands.key("Down"));
  ASSERT_TRUE(waitFor([&] { return currentMessage(list).startsWith("bob，第 20 条"); }));
  ASSERT_TRUE(hands.key("shift+F10"));
  ASSERT_TRUE(chooseWithKeys(QStringLiteral("引用")));
  ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));
  ASSERT_TRUE(waitFor([&] { return shownNamed(window, QStringLiteral("取消引用")) != nullptr; }));
  EXPECT_TRUE(ringAroundFocus(window));
  shoot(window, "keyboard-quote");
  ASSERT_TRUE(hands.type("quoted"));
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "quoted") != nullptr; }));

  // The favourite, reached with the keys: Tab to the rail's "收藏", Space.
  ASSERT_TRUE(keyUntil(hands, "Tab", [&](QWidget* w) { return named(w, "收藏"); }, 40));
  EXPECT_TRUE(ringAroundFocus(window));
  ASSERT_TRUE(hands.key("space"));
  // The favourites, with the message in them (the chat and its rows gone from the screen).
  ASSERT_TRUE(waitFor([&] {
    return shownChat(window) == nullptr &&
           ui::testing::accessibleNames(window).join('|').contains(QStringLiteral("第 19 条"));
  })) << ui::testing::accessibleNames(window).join('|').toStdString();
  shoot(window, "keyboard-favourites");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("\n").toStdString(), "")
      << "the favourites";

  // The settings: Ctrl+comma opens their window on the main window's screen, the keyboard on its shown
  // tab with the ring; every tab reads without a fault; Escape closes it.
  ASSERT_TRUE(hands.key("ctrl+comma"));
  QWidget* settings = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (settings = shownWindowTitled(QStringLiteral("设置"), window)) != nullptr;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  ASSERT_TRUE(waitFor([&] { return focused() && focused()->window() == settings; }));
  EXPECT_EQ(focused()->accessibleName(), QStringLiteral("账号与存储"));
  EXPECT_TRUE(ringAroundFocus(settings));
  // On the main window's screen, in the middle of its work area.
  const QRect box = settings->frameGeometry();
  const QRect work = window->screen()->availableGeometry();
  // Whole across the screen and from the work area's top (a work area lower than the window's
  // minimum height, as at scale 2 here, leaves its bottom below).
  EXPECT_TRUE(box.left() >= work.left() && box.right() <= work.right() && box.top() >= work.top())
      << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  EXPECT_LE(std::abs(box.center().x() - work.center().x()), box.width() / 8)
      << "work " << work.center().x() << " settings " << box.center().x();
  WindowDriver settingsHands(settings);
  shoot(settings, "keyboard-settings");
  for (const char* tab : {"通用", "关于 Norvalet"}) {
    EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("\n").toStdString(), "")
        << "before " << tab;
    ASSERT_TRUE(keyUntil(settingsHands, "Tab", [&](QWidget* w) { return named(w, tab); }));
    ASSERT_TRUE(settingsHands.key("space"));
    ui::testing::settle();
  }
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("\n").toStdString(), "");
  EXPECT_TRUE(ringAroundFocus(settings));
  shoot(settings, "keyboard-settings-about");
  const QPointer<QWidget> shown(settings);
  ASSERT_TRUE(settingsHands.key("Escape"));
  ASSERT_TRUE(waitFor([&] { return !shown || !shown->isVisible(); }));

  ASSERT_TRUE(ui.closeAndTearDown());
}

// What a screen reader hears over AT-SPI of the shown objects under `nodes`: faults, one a line.
QStringList screenReaderFaults(const std::vector<ui::testing::AtspiNode>& nodes) {
  static const QStringList named = {"push button", "page tab", "list item", "list", "text",
                                    "scroll bar", "progress bar", "check box", "radio button",
                                    "menu item", "slider", "combo box", "image"};
  QStringList faults;
  for (const auto& node : nodes) {
    if (!node.showing) continue;
    const QString name = node.name.trimmed();
    if (!node.name.isEmpty() && name.isEmpty()) faults << "a name of blanks: " + node.path;
    if (named.contains(node.role) && name.isEmpty()) faults << "no name: " + node.path;
    if (node.role == QLatin1String("filler") && !name.isEmpty())
      faults << "a text read as a filler: " + node.path;
    for (const QString& text : {node.name, node.description}) {
      if (ui::testing::looksLikeDeveloperText(text)) faults << "developer text: " + node.path;
    }
  }
  return faults;
}

class ScreenReaderRoad : public WindowRoad {
 protected:
  void SetUp() override {
    WindowRoad::SetUp();
    // Asked before the account's environment moves the session bus away from this process.
    address_ = ui::testing::AtspiReader::busAddress();
    if (!address_) {
      GTEST_SKIP() << "runs under with-accessibility-bus, as desktop_window_road_screen_reader";
    }
  }
  std::optional<QString> address_;
};

TEST_F(ScreenReaderRoad, TheWindowAChatOfTwentyMessagesAndTheSettingsReadOverAtspi) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  const std::string aliceId = aliceMeetsBob(ui, window);
  ASSERT_FALSE(aliceId.empty());
  for (int i = 1; i <= 21; ++i) peerSends(aliceId, "第 " + std::to_string(i) + " 条");
  ASSERT_TRUE(waitFor([&] { return showsConversationRow(window, "bob，21条未读"); }));
  ASSERT_TRUE(openConversation(hands, window, QStringLiteral("bob")));
  ASSERT_TRUE(waitFor([&] { return messageText(window, "第 21 条") != nullptr; }));
  ui::testing::settle();

  ui::testing::AtspiReader reader(*address_);
  ASSERT_TRUE(reader.connected());
  std::optional<ui::testing::AtspiRef> app;
  ASSERT_TRUE(waitFor([&] { return (app = reader.application()).has_value(); }))
      << "the application never registered on the accessibility bus";
  std::vector<ui::testing::AtspiNode> nodes = reader.read(*app);
  QStringList heard;
  for (const auto& node : nodes) {
    if (node.showing) heard << QString(node.depth * 2, ' ') + node.role + " \"" + node.name + "\"";
  }
  std::cout << "heard over AT-SPI:\n" << heard.join('\n').toStdString() << std::endl;
  EXPECT_EQ(screenReaderFaults(nodes).join('\n').toStdString(), "");

  const auto find = [&](const QString& role, const QString& name) {
    return std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) {
      return node.showing && node.role == role && node.name == name;
    });
  };
  EXPECT_NE(find("frame", QStringLiteral("Norvalet — alice")), nodes.end());
  for (const char* section : {"聊天", "通讯录", "收藏", "发现"})
    EXPECT_NE(find("page tab", QString::fromUtf8(section)), nodes.end()) << section;
  EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                          [](const auto& node) { return node.showing && node.role == "check box"; }),
            0);
  // The conversation row reads its last message.
  EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const auto& node) {
    return node.role == "list item" && node.name.startsWith(QStringLiteral("bob，")) &&
           node.name.contains(QStringLiteral("第 21 条"));
  }));
  // The messages: the list's items top to bottom, in the order sent, each naming its time once.
  const auto list = find("list", QStringLiteral("消息列表"));
  ASSERT_NE(list, nodes.end());
  static const QRegularExpression clock(QStringLiteral("\\d\\d:\\d\\d"));
  static const QRegularExpression number(QStringLiteral("第 (\\d+) 条"));
  std::vector<int> order;
  for (auto it = list + 1; it != nodes.end() && it->depth > list->depth; ++it) {
    if (it->depth != list->depth + 1 || it->role != QLatin1String("list item")) continue;
    EXPECT_EQ(it->name.count(clock), 1) << it->name.toStdString();
    const QRegularExpressionMatch match = number.match(it->name);
    ASSERT_TRUE(match.hasMatch()) << it->name.toStdString();
    order.push_back(match.captured(1).toInt());
  }
  ASSERT_GE(order.size(), 8u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  EXPECT_EQ(order.back(), 21);

  // The settings window, a frame of the same application, over AT-SPI too.
  window->activateWindow();
  ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
  ASSERT_TRUE(hands.key("ctrl+comma"));
  QWidget* settings = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (settings = shownWindowTitled(QStringLiteral("设置"), window)) != nullptr;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  ui::testing::settle();
  nodes = reader.read(*app);
  EXPECT_NE(find("frame", QStringLiteral("设置")), nodes.end());
  for (const char* tab : {"账号与存储", "通用", "关于 Norvalet"})
    EXPECT_NE(find("page tab", QString::fromUtf8(tab)), nodes.end()) << tab;
  EXPECT_EQ(screenReaderFaults(nodes).join('\n').toStdString(), "");
  const QPointer<QWidget> shown(settings);
  settings->activateWindow();
  ASSERT_TRUE(waitFor([&] { return settings->isActiveWindow(); }));
  ASSERT_TRUE(WindowDriver(settings).key("Escape"));
  ASSERT_TRUE(waitFor([&] { return !shown || !shown->isVisible(); }));
  ASSERT_TRUE(ui.closeAndTearDown());
}

}  // namespace
}  // namespace norvalet::desktop::e2e
