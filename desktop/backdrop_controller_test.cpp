/*
 * Drives the controller through a real channel hub, with the test acting as the interface side: it
 * sends calls, collects notices and scripts the provider's answer. Replies and notices are awaited
 * with waitUntil and settle before anything is compared. The last two tests cover the Linux
 * provider and the power monitor, which needs no controller.
 */
#include "desktop/backdrop_controller.h"

#include <gtest/gtest.h>

#include "desktop/power_monitor.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelReply;
using ui::ChannelSide;
using ui::ChannelValue;

// The controller owns the provider, so the script works through pointers to the fixture's
// variables: a test can change the answer and read the number of applies after handing the
// provider over.
class ScriptedProvider : public BackdropProvider {
 public:
  explicit ScriptedProvider(bool* answer, int* applies) : m_answer(answer), m_applies(applies) {}
  bool apply(bool) override {
    ++*m_applies;
    return *m_answer;
  }

 private:
  bool* m_answer;
  int* m_applies;
};

class BackdropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel = hub.channel(kWindowBackdropChannel);
    channel->setHandler(ChannelSide::Interface,
                        [this](const ui::ChannelCall& call, const ui::ChannelResponder& r) {
                          notices.push_back(call);
                          r.success();
                        });
    // The last argument reads the fixture's limits at each call, so a test may set them after the
    // controller exists.
    controller = std::make_unique<BackdropController>(
        channel, std::make_unique<ScriptedProvider>(&providerAnswer, &applies),
        [this] { return limits; });
  }

  ChannelReply callHost(const QString& method, ChannelValue args = {}) {
    std::optional<ChannelReply> reply;
    channel->invoke(ChannelSide::Interface, method, std::move(args),
                    [&](const ChannelReply& r) { reply = r; });
    // The callback writes to a local variable, so the wait comes before the return. If no reply
    // arrives, the failure is recorded and a default reply is returned.
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
    return reply.value_or(ChannelReply());
  }

  // Members are destroyed in reverse order, so the controller goes first and can still take its
  // handler off the hub's channel. Keep it declared last.
  ui::ChannelHub hub;
  ui::PlatformChannel* channel = nullptr;
  bool providerAnswer = false;
  int applies = 0;
  std::optional<ResizeLimits> limits;
  std::vector<ui::ChannelCall> notices;
  std::unique_ptr<BackdropController> controller;
};

TEST_F(BackdropTest, SetDarkModeWantsABool) {
  // An integer, a null and the text "true" are all refused: nothing is converted to a bool.
  for (ChannelValue wrong : {ChannelValue(qint32(1)), ChannelValue(), ChannelValue("true")}) {
    EXPECT_EQ(callHost("setDarkMode", wrong),
              ChannelReply::error("invalid_argument", "需要深浅色布尔值"));
  }
  EXPECT_FALSE(controller->backdropRequested());
  EXPECT_FALSE(controller->darkMode());
  EXPECT_FALSE(controller->backdropActive());
  EXPECT_EQ(applies, 0);

  // The reply carries the provider's answer, not the theme: dark mode is accepted although the
  // backdrop is not in force.
  EXPECT_EQ(callHost("setDarkMode", ChannelValue(true)), ChannelReply::success(ChannelValue(false)));
  EXPECT_TRUE(controller->backdropRequested());
  EXPECT_TRUE(controller->darkMode());
}

TEST_F(BackdropTest, AvailabilityChangedOnlyWhenTheAnswerChanges) {
  controller->themeChanged();
  ui::testing::settle();
  EXPECT_EQ(applies, 0) << "theme changes are not looked at before the first setDarkMode";

  // The answers run false, false, true, true, false. Only the third and the fifth differ from the
  // one before, which gives the two notices.
  callHost("setDarkMode", ChannelValue(false));
  controller->themeChanged();  // same answer: nothing sent
  providerAnswer = true;
  controller->themeChanged();  // now available
  controller->themeChanged();  // unchanged
  providerAnswer = false;
  controller->themeChanged();  // unavailable again
  // Without this wait, a notice still on its way would go uncounted.
  ui::testing::settle();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].method, "availabilityChanged");
  EXPECT_EQ(notices[0].arguments, ChannelValue(true));
  EXPECT_EQ(notices[1].arguments, ChannelValue(false));

  controller->detach();
  // The answer would now differ from the last one sent, so only the teardown can keep the notice
  // back.
  providerAnswer = true;
  controller->themeChanged();
  ui::testing::settle();
  EXPECT_EQ(notices.size(), 2u) << "nothing is sent once torn down";
}

TEST_F(BackdropTest, ResizeLimitsAndOtherMethods) {
  EXPECT_EQ(callHost("getResizeLimits"),
            ChannelReply::error("work_area_unavailable", "无法读取当前屏幕工作区"));
  limits = ResizeLimits{800.0, 20.0, 1260.0};
  // The method takes no arguments, and one that is passed changes nothing.
  EXPECT_EQ(callHost("getResizeLimits", ChannelValue("ignored")),
            ChannelReply::success(ChannelValue(ChannelValue::Map{
                {"contentWidth", ChannelValue(800.0)},
                {"frameWidth", ChannelValue(20.0)},
                {"maximumWidth", ChannelValue(1260.0)}})));
  EXPECT_EQ(callHost("setBlur", ChannelValue(true)).kind(), ChannelReply::Kind::NotImplemented);
}

TEST(LinuxBackdropProvider, OffersNoMaterial) {
  LinuxBackdropProvider provider;
  EXPECT_FALSE(provider.apply(true));
  EXPECT_FALSE(provider.apply(false));
}

TEST(PowerMonitor, EveryResumeSendsOneWake) {
  ui::ChannelHub hub;
  ui::PlatformChannel* channel = hub.channel(kPowerEventsChannel);
  std::vector<QString> got;
  channel->setHandler(ChannelSide::Interface,
                      [&](const ui::ChannelCall& call, const ui::ChannelResponder& r) {
                        got.push_back(call.method);
                        EXPECT_TRUE(call.arguments.isNull());
                        r.success();
                      });
  PowerMonitor monitor(channel);
  // Going to sleep sends nothing. Each false sends a wake, even the second one, which has no sleep
  // before it, so two are expected.
  monitor.onPrepareForSleep(true);
  monitor.onPrepareForSleep(false);
  monitor.onPrepareForSleep(false);
  ui::testing::settle();
  EXPECT_EQ(got, (std::vector<QString>{"wake", "wake"}));
  EXPECT_FALSE(channel->hasHandler(ChannelSide::Host)) << "the host answers no call here";
  // After this a resume must no longer reach the channel, so the count stays at 2.
  monitor.detach();
  monitor.onPrepareForSleep(false);
  ui::testing::settle();
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace norvalet::desktop
