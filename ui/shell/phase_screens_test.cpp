/*
 * Covers the phase screens on two levels. The first test puts a state into a RootView, checks
 * which texts or view each phase brings up, and follows one root through phase changes. The other
 * two drive a PhaseActionButton alone; a promise serves as a gate that keeps the action pending
 * until the test completes it, so the busy state can be inspected in between.
 */
#include "ui/shell/phase_screens.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"
#include "ui/onboarding/onboarding.h"
#include "ui/shell/no_caption_test_util.h"
#include "ui/shell/root_view.h"
#include "ui/shell/window_caption.h"

namespace norvalet::ui {
namespace {

using shell_test::NoCaption;

// Gathers label and button texts from the whole tree, hidden widgets included. Empty labels are
// skipped, such as the unused error label of an action button. Each label must be plain text, so
// that a name containing markup is shown literally.
QStringList labelsOf(QWidget* screen) {
  QStringList texts;
  for (QLabel* label : screen->findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    if (!label->text().isEmpty()) texts << label->text();
  }
  for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) texts << button->text();
  return texts;
}

// dynamic_cast also recognises classes that do not declare Q_OBJECT, which findChildren<T> cannot
// tell from their base.
template <typename T>
bool holds(QWidget* screen) {
  for (QWidget* widget : screen->findChildren<QWidget*>()) {
    if (dynamic_cast<T*>(widget)) return true;
  }
  return false;
}

TEST(PhaseScreensTest, EveryPhaseShowsItsScreen) {
  ASSERT_TRUE(AppIconGlyphs::load());
  struct Case {
    AppPhase phase;
    bool withIdentity;
    QStringList texts;
  };
  // The listed texts must be present, but a screen may show more. The two signedOut rows cover the
  // name: Norvalet stands in without an identity, alice comes from it.
  const std::vector<Case> cases = {
      {AppPhase::loading, false, {"正在载入…"}},
      {AppPhase::signedOut, false, {"Norvalet", "已退出登录", "登录"}},
      {AppPhase::signedOut, true, {"alice", "已退出登录", "登录"}},
      {AppPhase::revoked, true,
       {"本机已被移除",
        "本机已在你的其他设备上被移除，无法继续收发消息。扫码重新登入同一账号后，本机保留的聊天记录会接回。",
        "扫码重新登入"}},
      {AppPhase::locked, false, {"账号已锁定"}},
      {AppPhase::failed, false, {"无法启动", "未知原因"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    testing::FakeScheduler clock;
    AppState state(clock,
                   c.withIdentity
                       ? std::make_shared<const Identity>(Identity{"u-1", "alice", {}, {}})
                       : nullptr,
                   c.phase);
    // Declared after the clock and the state, so it is destroyed before them.
    RootView root(state, nullptr, new NoCaption);
    root.resize(919, 803);
    root.show();
    ASSERT_EQ(root.shownPhase(), c.phase);
    const QStringList shown = labelsOf(root.phaseScreen());
    for (const QString& text : c.texts) EXPECT_TRUE(shown.contains(text)) << text.toStdString();
    // Every screen but the main interface sits in the window-content frame.
    EXPECT_EQ(root.phaseScreen()->findChild<QWidget*>("window-content") != nullptr, true);
  }
  testing::FakeScheduler clock;
  AppState state(clock, nullptr, AppPhase::loading);
  RootView root(state, nullptr, new NoCaption);
  root.resize(780, 600);
  root.show();
  EXPECT_TRUE(holds<ProgressRing>(root.phaseScreen()));
  // The root has to swap its screen within this call. phaseScreen() is asked again each time,
  // since the previous screen may be gone.
  state.setPhase(AppPhase::onboarding);
  EXPECT_TRUE(holds<OnboardingView>(root.phaseScreen()));
  state.setPhase(AppPhase::ready);
  auto* main = root.phaseScreen()->findChild<MainInterface*>();
  ASSERT_NE(main, nullptr);
  // 780 logical pixels available to the main interface is still wide.
  main->resize(780, 600);
  EXPECT_FALSE(main->narrow());
  // One pixel less tips it over: narrow() goes by the main interface's own width, with 780 the
  // first wide value.
  main->resize(779, 600);
  EXPECT_TRUE(main->narrow());
}

TEST(PhaseScreensTest, TheActionRunsOnceWhileBusyAndItsErrorStaysUntilTheNextPress) {
  int runs = 0;
  auto gate = std::make_shared<SharedPromise<std::optional<QString>>>();
  PhaseActionButton button(QStringLiteral("登录"), [&]() -> QCoro::Task<std::optional<QString>> {
    ++runs;
    // Each run takes the future of the gate in place at that moment, so the gate can be exchanged
    // between presses.
    const auto future = gate->future();
    co_return co_await future;
  });
  button.show();
  EXPECT_EQ(button.button()->accessibleName(), "登录");
  QTest::mouseClick(button.button(), Qt::LeftButton);
  // The second click meets a disabled button, which emits no click; `runs` therefore stays 1.
  QTest::mouseClick(button.button(), Qt::LeftButton);
  EXPECT_TRUE(button.busy());
  EXPECT_FALSE(button.button()->isEnabled());
  gate->complete(QStringLiteral("登录失败：网络不可用"));
  ASSERT_TRUE(testing::waitUntil([&] { return !button.busy(); }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(button.errorLabel()->text(), "登录失败：网络不可用");
  EXPECT_FALSE(button.errorLabel()->isHidden());
  // The first promise is already completed and would let the second run finish without waiting,
  // hence a new gate before the press.
  gate = std::make_shared<SharedPromise<std::optional<QString>>>();
  QTest::mouseClick(button.button(), Qt::LeftButton);
  // The old error goes away at the press, while the action is still pending, and not only when the
  // new answer arrives.
  EXPECT_TRUE(button.errorLabel()->isHidden());
  gate->complete(std::nullopt);
  ASSERT_TRUE(testing::waitUntil([&] { return !button.busy(); }));
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(button.errorLabel()->isHidden());
}

// The braces make an empty std::function, which `actionable` reads as false.
TEST(PhaseScreensTest, WithoutAnActionTheButtonIsDisabled) {
  PhaseActionButton button(QStringLiteral("扫码重新登入"), {});
  EXPECT_FALSE(button.button()->isEnabled());
  QTest::mouseClick(button.button(), Qt::LeftButton);
  EXPECT_FALSE(button.busy());
}

}  // namespace
}  // namespace norvalet::ui
