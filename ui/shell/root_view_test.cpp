#include "ui/shell/root_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"
#include "ui/sections/conversation_list.h"
#include "ui/sections/onboarding.h"
#include "ui/shell/banner_host.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/window_caption.h"

namespace norvalet::ui {
namespace {

class NoWindowCaption : public WindowCaptionController {
 public:
  QCoro::Task<> initialize() override { co_return; }
  QCoro::Task<> minimize() override { co_return; }
  QCoro::Task<> maximize() override { co_return; }
  QCoro::Task<> unmaximize() override { co_return; }
  QCoro::Task<> close() override { co_return; }
  QCoro::Task<> setAlwaysOnTop(bool) override { co_return; }
  void startDragging() override {}
};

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
  EXPECT_EQ(root.bannerHost()->geometry(), QRect(0, 32, 919, 771));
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
  QTest::mouseClick(main->rail()->sectionButton(AppSection::contacts), Qt::LeftButton);
  EXPECT_EQ(state.section(), AppSection::contacts);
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
  state.setConversations(makeList<ConversationSummary>({row}));
  EXPECT_EQ(lists[0]->model().rowOfKey(QStringLiteral("conv-c1")), 0);
  // A tap on the row selects the conversation in the state.
  QListView* list = lists[0]->list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(lists[0]->model().index(0)).center());
  EXPECT_EQ(state.selectedConversationId(), QStringLiteral("c1"));
}

}  // namespace
}  // namespace norvalet::ui
