/*
 * Drives a ContactsView through its controls and checks what it asks of its owner. The fixture
 * feeds the view from a snapshot that a test may edit in place, writes every callback as a line in
 * one shared log, and holds each asynchronous answer until the test gives it. A test fills the
 * snapshot, opens the view, acts and answers the held calls by index. Comparing the whole log then
 * checks the order of the calls as well as their arguments.
 */
#include "ui/contacts/contacts_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "ui/contacts/contacts_test_util.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"

namespace norvalet::ui {
namespace {

using testing::testContact;

using testing::HeldCalls;
using testing::settle;

class ContactsViewTest : public ::testing::Test {
 protected:
  ContactsViewTest() { EXPECT_TRUE(AppIconGlyphs::load()); }

  // The four asynchronous actions draw from the same `answers`, so an index counts calls across
  // all of them in the order they were made, not per action.
  ContactsActions actions() {
    ContactsActions out;
    out.openConversationWithPeer = [this](const QString& id) {
      log << "open " + id;
      return answers.next();
    };
    out.openFileTransferAssistant = [this] {
      log << "assistant";
      return answers.next();
    };
    out.setContactStarred = [this](const QString& id, bool starred) {
      // The bool goes through arg as a number: starring logs 1, unstarring 0.
      log << QStringLiteral("star %1 %2").arg(id).arg(starred);
      return answers.next();
    };
    out.setContactNote = [this](const QString& id, const QString& note) {
      log << QStringLiteral("note %1 [%2]").arg(id, note);
      return answers.next();
    };
    out.openAddFriend = [this](QWidget*) { log << "add friend"; };
    out.openSafetyNumber = [this](QWidget*, const QString& name, const QString& id) {
      log << "safety " + name + " " + id;
    };
    out.showChats = [this] { log << "chats"; };
    out.showBanner = [this](const QString& text) { log << "banner " + text; };
    out.showSuccess = [this](const QString& text) { log << "success " + text; };
    return out;
  }
  // The source reads the fixture's snapshot on each call, so a test changes `snapshot` and then
  // calls refresh() to bring the view up to date. The layout comes from `narrow`, not from the
  // width set here: 900 is above kNarrowWidth in both cases.
  void open(ContactsActions given, bool narrow = false) {
    view = std::make_unique<ContactsView>([this] { return snapshot; }, std::move(given), narrow);
    // Stands in for the modal dialog, which would block the test. `noteAnswer` is read when the
    // dialog is asked for, so it may be set after open().
    view->setNoteDialog([this](QWidget*, const QString&) { return noteAnswer; });
    view->resize(900, 600);
    view->show();
    settle();
  }
  // visualRect answers in viewport coordinates, so the click must go to the viewport and not to
  // the list itself. The row has to be scrolled into view for its centre to lie inside.
  void clickRow(int row) {
    const QRect box = view->list()->visualRect(view->model().index(row, 0));
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, box.center());
    settle();
  }

  ContactsSnapshot snapshot;
  HeldCalls<std::optional<QString>> answers;
  QStringList log;
  std::optional<QString> noteAnswer;
  // Declared last and so destroyed first: the view's callbacks refer to the snapshot, the answers
  // and the log above.
  std::unique_ptr<ContactsView> view;
};

// With empty ContactsActions the controls are present but disabled. The star button is called 星标朋友
// here; once the action exists, its name says what a click would do, as in 设为星标朋友.
TEST_F(ContactsViewTest, BeforeTheActionsEveryControlWaitsWithItsTooltip) {
  snapshot.contacts = {testContact("a", "Ann")};
  open(ContactsActions{});
  view->select(QStringLiteral("a"));
  settle();
  for (const char* name : {"添加朋友", "设置备注", "星标朋友", "核对安全码", "发消息"}) {
    QAbstractButton* control = view->control(QString::fromUtf8(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_FALSE(control->isEnabled()) << name;
    EXPECT_TRUE(control->toolTip().contains(QString::fromUtf8(name) +
                                            QStringLiteral("（等 IPC 通道接上后开放）")))
        << name;
    // A screen reader hears the state, not the note for developers.
    EXPECT_EQ(control->accessibleDescription(), QStringLiteral("暂不可用")) << name;
  }
  EXPECT_EQ(testing::accessibilityFaults(view.get()).join("\n").toStdString(), "");
}

// Without an identity there is no assistant row, and without contacts there are no section
// headers, so the count is 0. Adding a friend depends on neither.
TEST_F(ContactsViewTest, NoContactsAndNoIdentityLeaveAnEmptyList) {
  open(actions());
  EXPECT_EQ(view->model().rowCount(), 0);
  EXPECT_TRUE(view->control(QStringLiteral("添加朋友"))->isEnabled());
  view->control(QStringLiteral("添加朋友"))->click();
  EXPECT_EQ(log, QStringList{"add friend"});
  EXPECT_TRUE(testing::accessibleNames(view.get()).contains(QStringLiteral("未选择联系人")));
}

TEST_F(ContactsViewTest, TheDetailOffersTheContactsActions) {
  snapshot.hasIdentity = true;
  snapshot.contacts = {testContact("a", "Ann"), testContact("b", "Bob", true)};
  open(actions());
  ASSERT_EQ(view->model().rowCount(), 5);  // 星标朋友, Bob, 联系人, assistant, Ann
  clickRow(4);
  EXPECT_EQ(view->selectedUserId(), QStringLiteral("a"));
  EXPECT_EQ(testing::accessibilityFaults(view.get()).join("\n").toStdString(), "");
  EXPECT_TRUE(testing::accessibleNames(view.get()).contains(QStringLiteral("Ann的头像")));
  // Held call 0. A text as the answer is a failure and reaches the banner.
  view->control(QStringLiteral("设为星标朋友"))->click();
  answers.answer(0, QStringLiteral("星标失败"));
  view->control(QStringLiteral("核对安全码"))->click();
  // An empty note is still an answer and is saved, logged as "note a []"; std::nullopt would mean
  // that the dialog gave no note.
  noteAnswer = QString();
  view->control(QStringLiteral("设置备注"))->click();
  settle();
  answers.answer(1, std::nullopt);
  view->control(QStringLiteral("复制用户 ID"))->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a"));
  view->control(QStringLiteral("发消息"))->click();
  // Held call 2, after the star (0) and the note (1). Only success leads on to the chats: the
  // failed assistant call below logs its banner and no "chats".
  answers.answer(2, std::nullopt);
  clickRow(3);
  answers.answer(3, QStringLiteral("打不开"));
  EXPECT_EQ(log, (QStringList{"star a 1", "banner 星标失败", "safety Ann a", "note a []",
                              "success 已复制", "open a", "chats", "assistant", "banner 打不开"}));
}

TEST_F(ContactsViewTest, ASelectionOutlivesTheFilterAndTheContactsAbsence) {
  snapshot.contacts = {testContact("a", "Ann"), testContact("b", "Bob")};
  open(actions());
  view->select(QStringLiteral("a"));
  QTest::keyClicks(view->searchField()->input(), QStringLiteral("bo"));
  settle();
  // A query drops the section headers, so Bob's row is the only one.
  EXPECT_EQ(view->model().rowCount(), 1);
  EXPECT_TRUE(view->showsDetail()) << "a hidden selected contact stays in the detail";
  snapshot.contacts = {testContact("b", "Bob")};
  // Ann is now missing from the contacts themselves, not just filtered out, and that is what takes
  // the detail away. When she returns, no new select() is needed.
  view->refresh();
  EXPECT_FALSE(view->showsDetail());
  snapshot.contacts = {testContact("a", "Ann"), testContact("b", "Bob")};
  view->refresh();
  EXPECT_TRUE(view->showsDetail());
  EXPECT_EQ(view->selectedUserId(), QStringLiteral("a"));
}

TEST_F(ContactsViewTest, TheNarrowLayoutShowsTheListOrTheDetail) {
  snapshot.contacts = {testContact("a", "Ann")};
  open(actions(), true);
  // The query makes row 0 Ann's own row; without it a section header would come first.
  QTest::keyClicks(view->searchField()->input(), QStringLiteral("an"));
  settle();
  EXPECT_TRUE(view->showsList());
  clickRow(0);
  EXPECT_FALSE(view->showsList());
  EXPECT_TRUE(view->showsDetail());
  // Going back clears the selection, which brings the list forward again, but leaves the query in
  // place.
  view->control(QStringLiteral("返回通讯录列表"))->click();
  settle();
  EXPECT_TRUE(view->showsList());
  EXPECT_FALSE(view->selectedUserId());
  EXPECT_EQ(view->searchField()->input()->text(), QStringLiteral("an"));
}

}  // namespace
}  // namespace norvalet::ui
