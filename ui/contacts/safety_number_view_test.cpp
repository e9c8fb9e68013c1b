/*
 * Drives the view through fake actions whose answers the tests hold back, so a test decides when a
 * load or a submission finishes and can look at the view in between. open() builds, shows and
 * settles a view; the test then answers calls by index, clicks buttons, and reads the getters and
 * accessible names. The held calls belong to the fixture and keep counting when a second view is
 * opened. The grouping of digits is tested without a widget.
 */
#include "ui/contacts/safety_number_view.h"

#include <gtest/gtest.h>

#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "ui/contacts/contact_controls.h"
#include "ui/contacts/contacts_test_util.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

const QString kThirty = QStringLiteral("12345 67890 12345 67890 12345 67890");

class SafetyNumberViewTest : public ::testing::Test {
 protected:
  SafetyNumberViewTest() { EXPECT_TRUE(AppIconGlyphs::load()); }

  // Passing false leaves that std::function empty, which is how the view learns that the action is
  // not available. The lambdas capture the fixture, not the view, so a held call can still be
  // answered after the view is destroyed.
  SafetyNumberActions actions(bool mark = true, bool ack = true) {
    SafetyNumberActions out;
    out.safetyNumber = [this](const QString& id) {
      asked << id;
      return loads.next();
    };
    if (mark) {
      out.markContactVerified = [this](const QString&) { return marks.next(); };
    }
    if (ack) out.ackIdentityChange = [this](const QString&) { return acks.next(); };
    return out;
  }
  void open(SafetyNumberActions given) {
    view = std::make_unique<SafetyNumberView>(std::move(given), QStringLiteral("Bob"),
                                              QStringLiteral("u1"), [this] { closed = true; });
    view->resize(SafetyNumberView::kWidth, SafetyNumberView::kHeight);
    view->show();
    settle();
  }
  QStringList names() const { return testing::accessibleNames(view.get()); }

  HeldCalls<std::optional<SafetyNumber>> loads;
  HeldCalls<std::optional<QString>> marks;
  HeldCalls<std::optional<QString>> acks;
  QStringList asked;
  bool closed = false;
  // Declared last so that it is destroyed first, while the held calls and the closed flag its
  // callbacks refer to still exist.
  std::unique_ptr<SafetyNumberView> view;
};

TEST(SafetyNumberRowsTest, GroupsThreeToARow) {
  EXPECT_EQ(safetyNumberRows(kThirty),
            (std::vector<QStringList>{{"12345", "67890", "12345"}, {"67890", "12345", "67890"}}));
  // Nine digits without whitespace stay one group: the text is split at whitespace, not cut into
  // fives.
  EXPECT_EQ(safetyNumberRows(QStringLiteral("123456789")),
            (std::vector<QStringList>{{"123456789"}}));
  // Leading, trailing and repeated whitespace, tabs and newlines included, makes no empty groups.
  // Four groups give a row of three and a row of one.
  EXPECT_EQ(safetyNumberRows(QStringLiteral(" 11111\t22222\n\n33333  44444 ")),
            (std::vector<QStringList>{{"11111", "22222", "33333"}, {"44444"}}));
  EXPECT_TRUE(safetyNumberRows(QString()).empty());
}

TEST_F(SafetyNumberViewTest, ALaterLoadWinsAndThePanelReadsTheGroups) {
  open(actions());
  EXPECT_TRUE(view->loading());
  ASSERT_EQ(loads.count(), 1);
  EXPECT_EQ(asked, QStringList{"u1"});
  // A verification reloads; the first load answering late changes nothing.
  loads.answer(0, SafetyNumber{kThirty, false, false});
  view->primaryButton()->click();
  // For a submission an empty answer means success, and it is what starts the second load.
  marks.answer(0, std::nullopt);
  ASSERT_EQ(loads.count(), 2);
  EXPECT_TRUE(view->loading());
  loads.answer(1, SafetyNumber{kThirty, true, false});
  EXPECT_FALSE(view->loading());
  EXPECT_TRUE(view->number()->verified);
  EXPECT_EQ(view->primaryButton(), nullptr) << "nothing undoes a verification here";
  EXPECT_TRUE(names().contains(QStringLiteral("安全码 12345 67890 12345 67890 12345 67890")));
  EXPECT_TRUE(names().contains(QStringLiteral("已核对")));
  // contains() compares whole list entries, so this holds only while no single group is exposed
  // under its own name beside the panel's full reading.
  EXPECT_FALSE(names().contains(QStringLiteral("12345")));
  EXPECT_EQ(testing::accessibilityFaults(view.get()).join("\n").toStdString(), "");
}

TEST_F(SafetyNumberViewTest, TheButtonFollowsTheState) {
  // The "changed" case has both flags set, verified and changed, and still expects the changed
  // status: a change outranks an earlier verification.
  struct Case {
    const char* what;
    SafetyNumber number;
    bool mark;
    bool ack;
    const char* button;  // none: no primary button
    const char* status;
  } const cases[] = {
      {"not verified", {kThirty, false, false}, true, true, "我已当面核对", "尚未核对"},
      {"not verified, action absent", {kThirty, false, false}, false, true, nullptr, "尚未核对"},
      {"changed", {kThirty, true, true}, true, true, "我知道了，已重新核对", "安全码已变更"},
      {"changed, ack absent", {kThirty, false, true}, true, false, nullptr, "安全码已变更"},
      {"verified", {kThirty, true, false}, true, true, nullptr, "已核对"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(actions(c.mark, c.ack));
    // The counter runs on over the views opened in this loop, so the newest load is the last
    // index: 0 in the first case, 4 in the fifth.
    loads.answer(loads.count() - 1, c.number);
    if (c.button) {
      ASSERT_NE(view->primaryButton(), nullptr);
      EXPECT_EQ(view->primaryButton()->accessibleName(), QString::fromUtf8(c.button));
    } else {
      EXPECT_EQ(view->primaryButton(), nullptr);
    }
    EXPECT_TRUE(names().contains(QString::fromUtf8(c.status)));
    EXPECT_TRUE(names().contains(QStringLiteral("关闭")));
  }
}

TEST_F(SafetyNumberViewTest, ADoubleTapSendsOnceAndAFailureKeepsTheDigits) {
  open(actions());
  loads.answer(0, SafetyNumber{kThirty, false, false});
  PrimaryButton* button = view->primaryButton();
  QTest::mouseClick(button, Qt::LeftButton);
  // The button is fetched again instead of reusing the pointer, so the second click goes to
  // whatever button the view holds now.
  QTest::mouseClick(view->primaryButton(), Qt::LeftButton);
  EXPECT_EQ(marks.count(), 1);
  EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("正在提交…"));
  marks.answer(0, QStringLiteral("网络不通"));
  EXPECT_EQ(view->error(), QStringLiteral("网络不通"));
  EXPECT_EQ(view->number()->number, kThirty);
  EXPECT_TRUE(names().contains(QStringLiteral("网络不通")));
  EXPECT_EQ(loads.count(), 1) << "a failure does not reload";
  // The next try clears the failure first.
  view->primaryButton()->click();
  EXPECT_FALSE(view->error());
  EXPECT_EQ(marks.count(), 2);
}

TEST_F(SafetyNumberViewTest, NoNumberAndNoActionShowTheirTextsWithCloseAlone) {
  open(actions());
  loads.answer(0, std::nullopt);
  EXPECT_EQ(view->error(),
            QStringLiteral("算不出这个联系人的安全码，可能是还没拉到对方的身份公钥。"));
  EXPECT_EQ(view->primaryButton(), nullptr);
  // With no safetyNumber action there is nothing to wait for, so loading has ended without any
  // answer being given here.
  open(SafetyNumberActions{});
  EXPECT_FALSE(view->loading());
  EXPECT_EQ(view->error(), QStringLiteral("核心进程还没起来，请稍后再试。"));
  EXPECT_TRUE(names().contains(QStringLiteral("与Bob的安全码")));
  QTest::mouseClick(view->findChildren<DialogTextButton*>().front(), Qt::LeftButton);
  EXPECT_TRUE(closed);
}

TEST_F(SafetyNumberViewTest, ClosingDuringALoadChangesNothingAfterwards) {
  open(actions());
  view.reset();
  loads.answer(0, SafetyNumber{kThirty, false, false});
  EXPECT_EQ(asked, QStringList{"u1"}) << "a load answered after closing asks nothing more";
  EXPECT_FALSE(closed);
  // Closed while a verification runs: its answer reloads nothing and closes nothing.
  open(actions());
  // Index 1, since the first view already took call 0 of the shared counter.
  loads.answer(1, SafetyNumber{kThirty, false, false});
  view->primaryButton()->click();
  ASSERT_EQ(marks.count(), 1);
  view.reset();
  marks.answer(0, std::nullopt);
  // One load for each of the two views; a reload after the verification would make it 3.
  EXPECT_EQ(loads.count(), 2);
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace norvalet::ui
