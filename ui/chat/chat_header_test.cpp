#include "ui/chat/chat_header.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/side_sheet.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// Leaving out `left` makes a member who is still in the group.
GroupMember member(const char* id, std::optional<qint64> left = std::nullopt) {
  GroupMember out;
  out.userId = QString::fromLatin1(id);
  out.leftEpoch = left;
  return out;
}

TEST(ChatHeaderTitleTest, AGroupCountsTheMembersWhoStayAndAOneToOneChatShowsTyping) {
  const std::vector<GroupMember> five = {member("a"), member("b", 3), member("c"), member("d", 4),
                                         member("e")};
  // "b" and "d" carry a leaving epoch, so 5 - 2 = 3 remain.
  EXPECT_EQ(activeMemberCount(five), 3);
  EXPECT_EQ(activeMemberCount({}), 0);

  // Fields a case does not name keep their defaults, so each row states only what matters to its
  // title.
  struct Case {
    const char* what;
    ChatHeaderValues values;
    QString title;
  } const cases[] = {
      {"group with members loaded",
       {.name = "Team", .group = true, .activeMembers = 3},
       QStringLiteral("Team (3)")},
      {"group before its members", {.name = "Team", .group = true}, QStringLiteral("Team")},
      {"a group never shows typing",
       {.name = "Team", .group = true, .peerTyping = true},
       QStringLiteral("Team")},
      {"peer typing", {.name = "Bob", .peerTyping = true}, QStringLiteral("对方正在输入…")},
      {"peer idle", {.name = "Bob"}, QStringLiteral("Bob")},
      {"a count is never shown outside groups",
       {.name = "Bob", .activeMembers = 2},
       QStringLiteral("Bob")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chatHeaderTitle(c.values), c.title);
  }
  // Spells the whole message out, so a change of wording or of the quotes around the name shows up
  // here.
  EXPECT_EQ(clearHistoryMessage(QStringLiteral("Bob")),
            QStringLiteral(
                "这台设备上的「Bob」聊天记录会被删除，且无法恢复。对方设备上的记录不受影响。"));
}

class ChatHeaderRowTest : public ::testing::Test {
 protected:
  // The glyphs are loaded before a test builds its row, because the header's icons are painted
  // from them.
  ChatHeaderRowTest() { EXPECT_TRUE(AppIconGlyphs::load()); }
  ChatHeaderRow* make(bool back) {
    std::function<void()> onBack;
    // When `back` is false the function stays empty, which is how the row is told to have no back
    // button.
    if (back) onBack = [this] { ++backs; };
    m_row = std::make_unique<ChatHeaderRow>(
        onBack, [this] { ++histories; }, [this] { ++infos; });
    m_row->resize(600, ChatHeaderRow::kHeight);
    // Showing the row matters: isVisible() is false for a child of a hidden window, and the
    // position checks need the layout to have run.
    m_row->show();
    return m_row.get();
  }

  // The fixture owns the row, so the pointer from make() is valid until the next make() or the end
  // of the test.
  std::unique_ptr<ChatHeaderRow> m_row;
  int backs = 0, histories = 0, infos = 0;
};

TEST_F(ChatHeaderRowTest, UninstalledActionsAreDisabledStandInsAndInstalledOnesAnswerClicks) {
  ChatHeaderRow* row = make(false);
  EXPECT_EQ(row->backButton(), nullptr);
  row->setValues({.name = "Bob"});
  EXPECT_EQ(row->titleText(), QStringLiteral("Bob"));
  EXPECT_FALSE(row->historyButton()->isEnabled());
  EXPECT_FALSE(row->infoButton()->isEnabled());
  EXPECT_EQ(row->historyButton()->accessibleName(), QStringLiteral("聊天记录"));
  EXPECT_EQ(row->infoButton()->accessibleName(), QStringLiteral("聊天信息"));
  EXPECT_NE(dynamic_cast<PendingAction*>(row->infoButton()), nullptr);

  row->setValues({.name = "Bob", .infoAvailable = true});
  EXPECT_TRUE(row->infoButton()->isEnabled());
  EXPECT_TRUE(row->infoButton()->isVisible());
  EXPECT_EQ(row->infoButton()->size(), QSize(28, 28));
  EXPECT_FALSE(row->historyButton()->isEnabled());
  QTest::mouseClick(row->infoButton(), Qt::LeftButton);
  EXPECT_EQ(infos, 1);

  row->setValues({.name = "Bob", .historyAvailable = true, .infoAvailable = true});
  QTest::mouseClick(row->historyButton(), Qt::LeftButton);
  EXPECT_EQ(histories, 1);
  EXPECT_EQ(row->historyButton()->toolTip(), QStringLiteral("聊天记录"));
}

TEST_F(ChatHeaderRowTest, TheBackButtonLeadsTheRowAndTheTitleFollowsTyping) {
  ChatHeaderRow* row = make(true);
  row->setValues({.name = "Bob", .peerTyping = true});
  ASSERT_NE(row->backButton(), nullptr);
  EXPECT_EQ(row->backButton()->accessibleName(), QStringLiteral("返回会话列表"));
  EXPECT_EQ(row->backButton()->size(), QSize(28, 32));
  EXPECT_EQ(row->backButton()->x(), 16);
  // Left margin 16, button width 28 and spacing 8 put the title at 52.
  EXPECT_EQ(row->title()->x(), 16 + 28 + 8);
  EXPECT_EQ(row->titleText(), QStringLiteral("对方正在输入…"));
  QTest::mouseClick(row->backButton(), Qt::LeftButton);
  EXPECT_EQ(backs, 1);
  row->setValues({.name = "Bob"});
  EXPECT_EQ(row->titleText(), QStringLiteral("Bob"));
  EXPECT_EQ(row->title()->font().weight(), QFont::Normal);
  // Comparing the joined faults with an empty string makes a failure print the faults themselves.
  EXPECT_EQ(testing::accessibilityFaults(row).join("\n").toStdString(), "");
  // Installing both actions shows different widgets, so the accessibility walk is repeated for
  // them.
  row->setValues({.name = "Bob", .historyAvailable = true, .infoAvailable = true});
  EXPECT_EQ(testing::accessibilityFaults(row).join("\n").toStdString(), "");
  EXPECT_TRUE(testing::accessibleNames(row).contains(QStringLiteral("聊天信息")));
}

TEST(ChatInfoSheetTest, TheSheetIsLabelledAndItsDimmedAreaCloses) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  window.activateWindow();
  // Keyboard focus is only given in an active window, and the focus check below depends on it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* panel = new QWidget;
  panel->setFixedWidth(260);
  auto* inside = new QPushButton(QStringLiteral("静音"), panel);
  QPointer<SideSheetLayer> layer = openChatInfoSheet(&window, panel);
  EXPECT_EQ(layer->barrier()->accessibleName(), QStringLiteral("关闭聊天信息"));
  EXPECT_EQ(testing::accessibilityFaults(&window).join("\n").toStdString(), "");
  // Opening the sheet moves focus to the panel's only button, so the keyboard starts inside the
  // sheet.
  EXPECT_EQ(QApplication::focusWidget(), inside);
  layer->barrier()->click();
  EXPECT_TRUE(layer->closed().isDone());
}

class ClearHistoryFlowTest : public ::testing::Test {
 protected:
  ClearHistorySteps steps(bool answer) {
    ClearHistorySteps out;
    // Stands in for the modal dialog, which would block the test, and keeps the message it was
    // asked with.
    out.confirm = [this, answer](QWidget*, const QString& message) {
      asked.push_back(message);
      return answer;
    };
    out.clear = [this](const QString& convId) {
      cleared.push_back(convId);
      // The returned task stays pending until the test answers or fails it by its index in call
      // order.
      return calls.next();
    };
    out.banner = [this](const QString& text) { banners.push_back(text); };
    return out;
  }
  std::shared_ptr<testing::Outcome<bool>> run(ClearHistorySteps s) {
    return testing::probe(
        clearHistoryFlow(pane, QStringLiteral("c1"), QStringLiteral("Bob"), std::move(s)));
  }

  // The flow gets its own weak pointer to this widget, so deleting it in a test is seen by the
  // flow.
  QPointer<QWidget> pane = new QWidget;
  QStringList asked, cleared, banners;
  HeldCalls<std::optional<QString>> calls;

  // A test may have deleted the pane already; the QPointer is then null and deleting null does
  // nothing.
  ~ClearHistoryFlowTest() override { delete pane; }
};

TEST_F(ClearHistoryFlowTest, CancellingAsksAndClearsNothing) {
  auto done = run(steps(false));
  settle();
  EXPECT_EQ(asked, QStringList{clearHistoryMessage(QStringLiteral("Bob"))});
  // A refusal must stop the flow before the clear step is ever called.
  EXPECT_TRUE(cleared.isEmpty());
  EXPECT_FALSE(*done->value);
}

TEST_F(ClearHistoryFlowTest, AFailureIsABannerAndAThrownOneIsDescribed) {
  auto first = run(steps(true));
  settle();
  EXPECT_EQ(cleared, QStringList{QStringLiteral("c1")});
  calls.answer(0, QStringLiteral("清空失败"));
  EXPECT_EQ(banners, QStringList{QStringLiteral("清空失败")});
  EXPECT_FALSE(*first->value);

  auto second = run(steps(true));
  settle();
  // Index 1 is the second clear, since the three runs share one `calls` and count on from each
  // other.
  calls.fail(1, "disk full");
  // Only the number of banners is checked, as the wording of a thrown error comes from
  // describeError.
  EXPECT_EQ(banners.size(), 2);
  EXPECT_FALSE(*second->value);

  auto third = run(steps(true));
  settle();
  calls.answer(2, std::nullopt);
  // Still the two from the failures above: a success adds no banner.
  EXPECT_EQ(banners.size(), 2);
  EXPECT_TRUE(*third->value);
}

TEST_F(ClearHistoryFlowTest, APaneClosedBeforeTheAnswerShowsNoBanner) {
  auto done = run(steps(true));
  settle();
  // The pane goes while the clear is pending, after the flow's earlier pane checks have passed.
  delete pane;
  calls.answer(0, QStringLiteral("清空失败"));
  EXPECT_TRUE(banners.isEmpty());
  // The flow still runs to its end without a pane; it is not left suspended.
  EXPECT_TRUE(done->done);
}

}  // namespace
}  // namespace norvalet::ui
