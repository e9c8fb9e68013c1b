/*
 * Drives the dialog with simulated input and with actions whose answers the test releases by hand.
 * The fixture's open() wires actions that record their arguments and return a held task from adds
 * or opens; a test looks at the busy state and then calls answer(index, value) to let the waiting
 * coroutine go on. The tests at the end go through showDialog() with no actions set and look at
 * the frame around the view.
 */
#include "ui/contacts/add_friend_dialog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/legibility_check.h"
#include "ui/contacts/contact_controls.h"
#include "ui/contacts/contacts_test_util.h"
#include "ui/design/font_scale.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// Already in lower case, so the ID part of a normalised card equals it.
const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

class AddFriendDialogTest : public ::testing::Test {
 protected:
  // May be called again within a test: the new dialog replaces the old one, while the recorded
  // arguments, the counters and the held calls carry on. Passing false leaves an action unset,
  // which is how the tests reach the branches for a missing action.
  void open(bool withActions = true, bool withOpen = true) {
    AddFriendActions actions;
    if (withActions) {
      actions.addByCard = [this](const QString& card) {
        cards << card;
        return adds.next();
      };
    }
    if (withOpen) {
      actions.openConversationWithPeer = [this](const QString& id) {
        opened << id;
        return opens.next();
      };
    }
    actions.showChats = [this] { ++chats; };
    // Closing is only counted here; the dialog object lives on until reset() or the next open().
    dialog = std::make_unique<AddFriendDialog>(std::move(actions), [this] { ++closes; });
    dialog->resize(AddFriendDialog::kWidth, 300);
    dialog->show();
    settle();
  }
  // Sends key events, so textEdited fires and clears a shown error, which setText() would not do.
  void type(const QString& text) {
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), text);
  }

  HeldCalls<std::optional<QString>> adds;
  HeldCalls<std::optional<QString>> opens;
  QStringList cards;
  QStringList opened;
  int chats = 0;
  int closes = 0;
  // Declared last and so destroyed first, while the members that its callbacks reach through this
  // are still alive.
  std::unique_ptr<AddFriendDialog> dialog;
};

TEST_F(AddFriendDialogTest, AddsTheCanonicalCardOnceThenOpensTheChat) {
  open();
  EXPECT_EQ(testing::accessibilityFaults(dialog.get()).join("\n").toStdString(), "");
  const QStringList names = testing::accessibleNames(dialog.get());
  for (const char* label : {"添加朋友", "从剪贴板粘贴", "添加", "取消", "norvalet-user:1:…"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(label))) << label;
  }
  // Outer blanks and capital digits go in; addByCard must still receive the prefix followed by
  // kId.
  type(QStringLiteral(" 0123456789ABCDEF0123456789abcdef "));
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  // Enter has already started the add, so this click meets m_busy and cards keeps its single
  // entry.
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  EXPECT_EQ(cards, QStringList{QStringLiteral("norvalet-user:1:") + kId});
  EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("正在添加…"));
  adds.answer(0, std::nullopt);
  EXPECT_EQ(dialog->addedUserId(), kId);
  EXPECT_FALSE(dialog->field()->isVisible());
  EXPECT_EQ(dialog->closeButton()->text(), QStringLiteral("完成"));
  EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("发消息"));
  EXPECT_TRUE(testing::accessibleNames(dialog.get()).contains(kId));

  dialog->primaryButton()->click();
  // The first click set m_busy before it returned, so this one adds nothing to opened.
  dialog->primaryButton()->click();
  EXPECT_EQ(opened, QStringList{kId});
  EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("正在打开…"));
  opens.answer(0, std::nullopt);
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(closes, 1);
}

TEST_F(AddFriendDialogTest, RefusalsShowTheirTextsAndEditingClearsThem) {
  open();
  // The field is still empty, which counts as unrecognised and does not reach addByCard.
  dialog->submit();
  EXPECT_EQ(dialog->errorLabel()->text(),
            QStringLiteral("认不出这串内容。请粘贴对方的名片码，或者他的 32 位用户 ID。"));
  EXPECT_TRUE(dialog->errorLabel()->isVisible());
  type(QStringLiteral("x"));
  EXPECT_FALSE(dialog->errorLabel()->isVisible());
  EXPECT_TRUE(cards.isEmpty());

  type(kId);
  dialog->submit();
  adds.answer(0, QStringLiteral("这不是一张有效的联系人名片。"));
  EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("这不是一张有效的联系人名片。"));
  EXPECT_FALSE(dialog->addedUserId());
  EXPECT_FALSE(dialog->busy());

  // Without addByCard a valid ID passes the card check and then meets the missing action.
  open(false);
  type(kId);
  dialog->submit();
  EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("核心进程还没起来，请稍后再试。"));
}

TEST_F(AddFriendDialogTest, AFailedOpenStaysInTheAddedPhaseAndNoOpenActionHidesTheButton) {
  open();
  type(kId);
  dialog->submit();
  adds.answer(0, std::nullopt);
  // In the added phase the same call opens the chat instead of adding again.
  dialog->submit();
  opens.answer(0, QStringLiteral("打不开"));
  EXPECT_EQ(dialog->errorLabel()->text(), QStringLiteral("打不开"));
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(dialog->addedUserId());

  open(true, false);
  type(kId);
  dialog->submit();
  // The add of the first dialog is still counted, so the newest call is the last index, not 0.
  adds.answer(adds.count() - 1, std::nullopt);
  EXPECT_FALSE(dialog->primaryButton()->isVisible());
}

TEST_F(AddFriendDialogTest, PastingTrimsAndAnEmptyClipboardChangesNothing) {
  open();
  type(QStringLiteral("typed"));
  QGuiApplication::clipboard()->setText(QString());
  dialog->paste();
  EXPECT_EQ(dialog->field()->text(), QStringLiteral("typed"));
  QGuiApplication::clipboard()->setText(QStringLiteral("  norvalet-user:1:") + kId + "  ");
  QTest::mouseClick(dialog->pasteButton(), Qt::LeftButton);
  EXPECT_EQ(dialog->field()->text(), QStringLiteral("norvalet-user:1:") + kId);
  EXPECT_TRUE(cards.isEmpty()) << "pasting does not submit";
}

TEST_F(AddFriendDialogTest, AnAnswerAfterTheDialogClosedIsDropped) {
  open();
  type(kId);
  dialog->submit();
  // Destroys the dialog while runAdd() waits. The answer below resumes a coroutine whose QPointer
  // is null, and it returns before touching a member.
  dialog.reset();
  adds.answer(0, std::nullopt);
  EXPECT_TRUE(opened.isEmpty()) << "no chat opens for a dialog that is gone";
  // Closed while the chat opens: the window stays where the person has gone since.
  open();
  type(kId);
  dialog->submit();
  // The first dialog's add took index 0, so this one is 1; the open further down is the first of
  // its kind and has index 0.
  adds.answer(1, std::nullopt);
  dialog->submit();
  ASSERT_EQ(opened, QStringList{kId});
  dialog.reset();
  opens.answer(0, std::nullopt);
  EXPECT_EQ(chats, 0);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(cards.size(), 2);
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

TEST(AddFriendShowDialogTest, OpensWithoutALoopOfItsOwnAndCancelClosesIt) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  // Empty actions are enough, as closing uses only the callback that showDialog() makes itself.
  AddFriendDialog::showDialog(&window, AddFriendActions{});
  auto* frame = window.findChild<ContactDialog*>();
  ASSERT_NE(frame, nullptr) << "showDialog returned while the dialog is open";
  QPointer<ContactDialog> open(frame);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->windowModality(), Qt::WindowModal);
  auto* view = frame->findChild<AddFriendDialog*>();
  ASSERT_NE(view, nullptr);
  view->closeButton()->click();
  // WA_DeleteOnClose leads to a deferred delete, which waits for an event loop. Sending those
  // events by hand destroys the dialog now, so the QPointer can be checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(open.isNull());
}

// The dialog grows with what it shows: an error of two lines, at any text size, is read whole,
// and so is the explanation over it.
TEST(AddFriendShowDialogTest, AnErrorOfTwoLinesIsShownWholeAtEveryTextSize) {
  for (const double scale : {1.0, 1.55}) {
    SCOPED_TRACE(scale);
    setTextScale(scale);
    QWidget window;
    window.resize(900, 700);
    window.show();
    AddFriendDialog::showDialog(&window, AddFriendActions{});
    auto* frame = window.findChild<ContactDialog*>();
    ASSERT_NE(frame, nullptr);
    auto* view = frame->findChild<AddFriendDialog*>();
    ASSERT_NE(view, nullptr);
    settle();
    // Checked once before the error appears and once after, which tells a cut explanation from a
    // cut caused by the added error line.
    EXPECT_EQ(testing::textCutFaults(frame).join("\n").toStdString(), "");
    QTest::keyClicks(view->field(), QStringLiteral("not a card"));
    QTest::keyClick(view->field(), Qt::Key_Return);
    settle();
    bool shown = false;
    for (QLabel* label : frame->findChildren<QLabel*>()) {
      shown |= label->isVisible() && label->text().startsWith(QStringLiteral("认不出这串内容"));
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(testing::textCutFaults(frame).join("\n").toStdString(), "");
    frame->reject();
  }
  // The scale is not tied to the widgets and outlasts them, so it is put back for the tests that
  // follow.
  setTextScale(1);
}

}  // namespace
}  // namespace norvalet::ui
