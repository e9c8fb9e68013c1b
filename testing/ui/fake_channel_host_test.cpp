#include "testing/ui/fake_channel_host.h"

#include <gtest/gtest.h>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui::testing {
namespace {

TEST(FakeChannelHost, ScriptsHoldsAndRecords) {
  ChannelHub hub;
  FakeChannelHost host(hub);
  host.answer("c", "m", ChannelReply::success(ChannelValue(qint32(5))));
  host.hold("c", "slow");
  PlatformChannel* channel = hub.channel("c");
  std::vector<ChannelReply> replies;
  auto record = [&](const ChannelReply& r) { replies.push_back(r); };
  channel->invoke(ChannelSide::Interface, "m", ChannelValue(true), record);
  channel->invoke(ChannelSide::Interface, "slow", {}, record);
  channel->invoke(ChannelSide::Interface, "other", {}, record);
  settle();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], ChannelReply::success(ChannelValue(qint32(5))));
  EXPECT_EQ(replies[1].kind(), ChannelReply::Kind::NotImplemented);
  host.answerHeld(0, ChannelReply::error("busy", "忙"));
  settle();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2].errorCode(), "busy");
  EXPECT_EQ(host.callsTo("c", "m").at(0).arguments, ChannelValue(true));
  EXPECT_EQ(host.calls().size(), 3u);
}

TEST(FakeChannelHost, CallsTheInterface) {
  ChannelHub hub;
  FakeChannelHost host(hub);
  hub.channel("s")->setHandler(ChannelSide::Interface,
                               [](const ChannelCall& call, const ChannelResponder& r) {
                                 r.success(call.arguments);
                               });
  auto reply = host.invokeInterface("s", "stateChanged", ChannelValue("x"));
  EXPECT_FALSE(reply->has_value());
  settle();
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ((*reply)->value(), ChannelValue("x"));
}

}  // namespace
}  // namespace norvalet::ui::testing
