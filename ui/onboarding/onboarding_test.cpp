/*
 * Drives the registration screen with simulated key presses, clicks and a paste, and checks both
 * what it shows and what it asks of the application state. The fixture attaches a state whose
 * registration action records its arguments and returns a future that the test completes itself. A
 * test can therefore look at the busy form first, then complete the promise, let the event loop
 * run and look at the outcome. Tests that submit again put a fresh promise in place beforehand, or
 * the new request would meet the old answer.
 */
#include "ui/onboarding/onboarding.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/contacts/link_device_view.h"
#include "ui/app/app_state.h"
#include "ui/app/app_state_scope.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using Answer = std::optional<QString>;

TEST(UsernameRuleTest, FilterAndPattern) {
  struct Case {
    QString typed;
    QString kept;
    bool valid;
  };
  // The rows sit on the limits: "a" is kept but too short, "ab" is just long enough, and 33
  // letters are cut to 32 and then pass. In the mixed row the space, the Chinese character and the
  // "!" drop out, which leaves "alice".
  const Case cases[] = {
      {QString(), QString(), false},
      {QStringLiteral("a"), QStringLiteral("a"), false},
      {QStringLiteral("ab"), QStringLiteral("ab"), true},
      {QStringLiteral("al 张!ice"), QStringLiteral("alice"), true},
      {QStringLiteral("a_b-9"), QStringLiteral("a_b-9"), true},
      {QString(33, QLatin1Char('x')), QString(32, QLatin1Char('x')), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filterUsername(c.typed), c.kept) << c.typed.toStdString();
    EXPECT_EQ(usernameLooksValid(filterUsername(c.typed)), c.valid) << c.typed.toStdString();
  }
  // Asked of raw text on purpose: the filter would have removed the space, so this shows that the
  // pattern refuses it without the filter's help.
  EXPECT_FALSE(usernameLooksValid(QStringLiteral("ab c")));
}

class OnboardingTest : public ::testing::Test {
 protected:
  // The view is given nothing but a parent, so the state is attached to the root and its action
  // installed before the view is made.
  OnboardingTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    AppStateScope::attach(&m_root, &m_state);
    // m_answer is read when the action is called, not when it is installed; assigning a new
    // promise to it therefore takes effect for the next submission.
    m_state.actions().registerAccount = [this](const QString& invite, const QString& username) {
      m_calls.push_back({invite, username});
      return m_answer.future().task();
    };
    m_view = new OnboardingView(&m_root);
    m_root.resize(800, 700);
    // isVisible() is false for a child of a hidden window, so the visibility checks below need the
    // root shown.
    m_root.show();
  }

  // One round may post events for the next, so a single pass may not reach the end of a resumed
  // coroutine. The fixed count keeps the wait bounded.
  void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Types character by character, so the filter meets a series of small edits, unlike setText(),
  // which replaces the whole text at once.
  void typeUsername(const QString& text) {
    m_view->usernameField()->clear();
    QTest::keyClicks(m_view->usernameField(), text);
  }

  // The order of these members matters: m_state is built from m_scheduler, and as members are
  // destroyed in reverse, m_root takes the view down while m_state still exists.
  testing::FakeScheduler m_scheduler;
  AppState m_state{m_scheduler, nullptr, AppPhase::onboarding};
  QWidget m_root;
  OnboardingView* m_view;
  std::vector<std::pair<QString, QString>> m_calls;
  SharedPromise<Answer> m_answer;
};

TEST_F(OnboardingTest, TypedAndPastedNamesKeepOnlyAllowedCharacters) {
  typeUsername(QStringLiteral("ab !cd"));
  EXPECT_EQ(m_view->usernameField()->text(), QStringLiteral("abcd"));
  m_view->usernameField()->clear();
  // A paste arrives as one edit with good and bad characters mixed, so it takes another path than
  // typing: "Li 张 Wei!" has to come out as "LiWei".
  QApplication::clipboard()->setText(QStringLiteral("Li 张 Wei!"));
  m_view->usernameField()->paste();
  EXPECT_EQ(m_view->usernameField()->text(), QStringLiteral("LiWei"));
  typeUsername(QString(33, QLatin1Char('y')));
  EXPECT_EQ(m_view->usernameField()->text().size(), 32);
}

TEST_F(OnboardingTest, HintAndSubmitFollowTheRule) {
  struct Case {
    QString username;
    QString invite;
    bool hint;
    bool enabled;
  };
  // An empty name blocks submission without a hint, while a single letter brings the hint up. A
  // code of blanks counts as empty once trimmed, so the third row stays disabled although its name
  // is valid.
  const Case cases[] = {
      {QString(), QStringLiteral("CODE"), false, false},
      {QStringLiteral("a"), QStringLiteral("CODE"), true, false},
      {QStringLiteral("alice"), QStringLiteral("   "), false, false},
      {QStringLiteral("alice"), QStringLiteral("  CODE-1  "), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username.toStdString() + "/" + c.invite.toStdString());
    typeUsername(c.username);
    m_view->inviteField()->setText(c.invite);
    EXPECT_EQ(m_view->usernameHint()->isVisible(), c.hint);
    EXPECT_EQ(m_view->submitButton()->isEnabled(), c.enabled);
  }
  // Without the action (no core link yet) submission stays off.
  m_state.actions().registerAccount = nullptr;
  // The name is still "alice" from the last row, and the code changes from "  CODE-1  " to "CODE",
  // so the form judges itself again and the absent action is all that can block it.
  m_view->inviteField()->setText(QStringLiteral("CODE"));
  EXPECT_FALSE(m_view->submitButton()->isEnabled());
}

TEST_F(OnboardingTest, RegisterGetsTheTrimmedCodeFirstAndShowsBusy) {
  typeUsername(QStringLiteral("alice"));
  m_view->inviteField()->setText(QStringLiteral("  ABCDE-12345  "));
  QTest::mouseClick(m_view->submitButton(), Qt::LeftButton);
  ASSERT_EQ(m_calls.size(), 1u);
  EXPECT_EQ(m_calls[0].first, QStringLiteral("ABCDE-12345"));
  EXPECT_EQ(m_calls[0].second, QStringLiteral("alice"));
  // The promise is still open here, which holds the form in its busy state for the checks that
  // follow.
  EXPECT_TRUE(m_view->busy());
  EXPECT_FALSE(m_view->usernameField()->isEnabled());
  EXPECT_FALSE(m_view->inviteField()->isEnabled());
  EXPECT_FALSE(m_view->submitButton()->isEnabled());
  EXPECT_EQ(m_view->submitButton()->accessibleName(), QStringLiteral("注册并登录"));
  // A second submission while busy sends nothing.
  QTest::keyClick(m_view->inviteField(), Qt::Key_Return);
  EXPECT_EQ(m_calls.size(), 1u);

  // An answer that holds text is a refusal, and that text is what the error label shows.
  m_answer.complete(Answer(QStringLiteral("邀请码无效")));
  drain();
  EXPECT_FALSE(m_view->busy());
  EXPECT_TRUE(m_view->errorLabel()->isVisible());
  EXPECT_EQ(m_view->errorLabel()->text(), QStringLiteral("邀请码无效"));
  EXPECT_EQ(m_view->usernameField()->text(), QStringLiteral("alice"));
  // The error stays while editing and goes when the next submission starts.
  QTest::keyClicks(m_view->usernameField(), QStringLiteral("x"));
  EXPECT_TRUE(m_view->errorLabel()->isVisible());
  // The first promise already has its answer; a new one keeps the second registration pending
  // while the label is checked.
  m_answer = {};
  QTest::mouseClick(m_view->submitButton(), Qt::LeftButton);
  EXPECT_FALSE(m_view->errorLabel()->isVisible());
  EXPECT_EQ(m_calls.size(), 2u);
}

TEST_F(OnboardingTest, AfterAnErrorTheFocusIsOnTheFieldItNames) {
  // hasFocus() is true only for the application's focus widget, which requires an active window.
  QApplication::setActiveWindow(&m_root);
  // Sent with Enter from the code field, which the busy form disables meanwhile.
  const struct {
    const char* answer;
    // The third message names neither field, and the focus then goes back to the code field.
    bool onInvite;
  } cases[] = {{"邀请码无效", true}, {"用户名已被占用", false}, {"网络不可用", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    m_answer = {};
    typeUsername(QStringLiteral("alice"));
    m_view->inviteField()->setText(QStringLiteral("ABCDE"));
    m_view->inviteField()->setFocus();
    QTest::keyClick(m_view->inviteField(), Qt::Key_Return);
    ASSERT_TRUE(m_view->busy());
    m_answer.complete(Answer(QString::fromUtf8(c.answer)));
    drain();
    EXPECT_TRUE((c.onInvite ? m_view->inviteField() : m_view->usernameField())->hasFocus());
  }
}

TEST_F(OnboardingTest, EnterMovesToTheCodeAndSubmitsOnlyWhenAllowed) {
  m_view->usernameField()->setFocus();
  QTest::keyClicks(m_view->usernameField(), QStringLiteral("a"));
  QTest::keyClick(m_view->usernameField(), Qt::Key_Return);
  // Enter moves on even though "a" is too short; the rule is applied at submission. focusWidget()
  // of the root gives the focus inside that window, whether or not it is active.
  EXPECT_EQ(m_root.focusWidget(), m_view->inviteField());
  QTest::keyClicks(m_view->inviteField(), QStringLiteral("CODE"));
  QTest::keyClick(m_view->inviteField(), Qt::Key_Return);
  EXPECT_TRUE(m_calls.empty());
  QTest::keyClicks(m_view->usernameField(), QStringLiteral("b"));
  // The keypad's Enter is a key code of its own, so it is tried here beside Return.
  QTest::keyClick(m_view->inviteField(), Qt::Key_Enter);
  ASSERT_EQ(m_calls.size(), 1u);
  EXPECT_EQ(m_calls[0].second, QStringLiteral("ab"));
}

TEST_F(OnboardingTest, AnswerAfterTheViewIsGoneChangesNothing) {
  typeUsername(QStringLiteral("alice"));
  m_view->inviteField()->setText(QStringLiteral("CODE"));
  QTest::mouseClick(m_view->submitButton(), Qt::LeftButton);
  ASSERT_EQ(m_calls.size(), 1u);
  // Deleted while the registration is pending, so the coroutine resumes without its view. The
  // destructor also takes the view out of the root's children, so the root does not delete it
  // again.
  delete m_view;
  m_answer.complete(Answer(QStringLiteral("late")));
  drain();
  // The refusal has nowhere to show: nothing comes back on screen, no banner stands in for it,
  // nothing takes the focus and no second request starts.
  EXPECT_TRUE(m_root.findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(m_root.focusWidget(), nullptr);
  EXPECT_FALSE(m_state.banner());
  EXPECT_EQ(m_state.phase(), AppPhase::onboarding);
  EXPECT_EQ(m_calls.size(), 1u);
}

TEST_F(OnboardingTest, NoteSaysWhereTheKeysLiveAndTheCodeIsMonospace) {
  EXPECT_TRUE(m_view->note()->text().contains(QStringLiteral("系统密钥环")));
  EXPECT_FALSE(m_view->note()->text().contains(QStringLiteral("DPAPI")));
  EXPECT_EQ(m_view->note()->textFormat(), Qt::PlainText);
  // The last family is the one reached when none before it is installed, so the generic name has
  // to stand at the end.
  EXPECT_EQ(m_view->inviteField()->font().families().last(), QStringLiteral("monospace"));
}

TEST_F(OnboardingTest, PreservedHistoryReplacesTheFormUntilCleared) {
  std::vector<bool> answers = {false, true};
  int confirms = 0;
  // Answers in turn: the first click is refused, the second confirmed.
  m_view->preservedView()->setConfirmClear([&](QWidget*) { return answers[confirms++]; });
  int clears = 0;
  SharedPromise<Answer> cleared;
  m_state.actions().clearLocalData = [&] {
    ++clears;
    return cleared.future().task();
  };
  m_state.setHasPreservedData(true);
  EXPECT_FALSE(m_view->showsForm());
  QPushButton* link = m_view->preservedView()->clearLink();
  EXPECT_TRUE(link->isEnabled());
  // A cancelled confirmation clears nothing.
  link->click();
  EXPECT_EQ(clears, 0);
  link->click();
  EXPECT_EQ(clears, 1);
  // While the clearing runs the link is disabled, so a further click cannot start another.
  EXPECT_FALSE(link->isEnabled());
  // The stubbed action clears nothing, so the test lowers the flag itself before it completes the
  // answer with no error.
  m_state.setHasPreservedData(false);
  cleared.complete(Answer());
  drain();
  EXPECT_TRUE(m_view->showsForm());
}

TEST_F(OnboardingTest, ClearingLinkIsInertWithoutItsAction) {
  m_state.setHasPreservedData(true);
  EXPECT_FALSE(m_view->preservedView()->clearLink()->isEnabled());
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

TEST_F(OnboardingTest, TheLinkEntryShowsTheLinkPageAndLeavingBringsTheTypedFormBack) {
  drain();
  EXPECT_FALSE(m_view->linkEntry()->isVisible()) << "without the link slots there is no entry";
  int begun = 0;
  SharedPromise<LinkStart> offer;
  m_state.actions().beginDeviceLink = [&]() {
    ++begun;
    return offer.future().task();
  };
  // Assigning an action tells nobody; the view learns of the new slot through this notification.
  m_state.notifyListeners();
  drain();
  ASSERT_TRUE(m_view->linkEntry()->isVisible());
  EXPECT_EQ(m_view->linkEntry()->accessibleName(), QStringLiteral("用已登录的设备扫码登录"));
  typeUsername(QStringLiteral("alice"));
  QTest::mouseClick(m_view->linkEntry(), Qt::LeftButton);
  drain();
  ASSERT_NE(m_view->linkView(), nullptr);
  EXPECT_TRUE(m_view->linkView()->isVisible());
  EXPECT_FALSE(m_view->showsForm());
  testing::settle();
  EXPECT_EQ(begun, 1);
  offer.complete(LinkStart{.qr = QStringLiteral("offer")});
  testing::settle();

  // The page may offer either "返回" or "取消" depending on its stage, so a visible button with either
  // name will do.
  QAbstractButton* leave = nullptr;
  for (QAbstractButton* b : m_view->linkView()->findChildren<QAbstractButton*>()) {
    if (b->isVisible() && (b->accessibleName() == QStringLiteral("返回") ||
                           b->accessibleName() == QStringLiteral("取消")))
      leave = b;
  }
  ASSERT_NE(leave, nullptr);
  leave->click();
  // processEvents() called outside a running event loop leaves deferred deletions pending, so they
  // are carried out explicitly before the page is expected to be gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  drain();
  EXPECT_TRUE(m_view->showsForm());
  EXPECT_EQ(m_view->linkView(), nullptr);
  // The form was covered and not rebuilt, so what was typed before is still there.
  EXPECT_EQ(m_view->usernameField()->text(), QStringLiteral("alice"));
}

}  // namespace
}  // namespace norvalet::ui
