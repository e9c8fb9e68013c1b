/*
 * Exercises calls through a real hub and channel while turning the Qt event loop by hand. Tests
 * post a call, and some check what must not have happened yet; spinning then lets the queued call
 * and its queued answer run. Callbacks write to locals by reference, so deliveries have to finish
 * while those locals are alive. The last tests cover the hub's naming and the host's single
 * first-frame signal.
 */
#include "ui/engine/platform_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include "ui/engine/engine_host.h"

namespace norvalet::ui {
namespace {

// A call takes two deliveries, and the answer is posted only while the call is being handled.
// Several rounds leave room for both.
void spin() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

TEST(PlatformChannel, CallsArriveOnALaterTurn) {
  ChannelHub hub;
  PlatformChannel* channel = hub.channel("com.ostrand.norvalet/test");
  std::vector<QString> seen;
  channel->setHandler(ChannelSide::Host, [&](const ChannelCall& call, const ChannelResponder& r) {
    seen.push_back(call.method);
    r.success(call.arguments);
  });
  // Left empty until the callback runs, so a missing answer cannot pass for a received one.
  std::optional<ChannelReply> reply;
  channel->invoke(ChannelSide::Interface, "echo", ChannelValue(qint32(3)),
                  [&](const ChannelReply& r) { reply = r; });
  EXPECT_TRUE(seen.empty()) << "delivered inside the caller";
  spin();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, ChannelReply::success(ChannelValue(qint32(3))));
}

TEST(PlatformChannel, EveryCallIsAnsweredExactlyOnce) {
  ChannelHub hub;
  PlatformChannel* channel = hub.channel("c");
  channel->setHandler(ChannelSide::Host, [](const ChannelCall& call, const ChannelResponder& r) {
    if (call.method == "twice") {
      r.success(ChannelValue(true));
      r.error("late", "第二个回答");  // dropped and logged
    } else if (call.method == "forgotten") {
      // The responder goes away unanswered.
    } else {
      r.notImplemented();
    }
  });
  struct Case {
    const char* method;
    ChannelReply expected;
  } cases[] = {
      {"twice", ChannelReply::success(ChannelValue(true))},
      {"forgotten", ChannelReply::notImplemented()},
      {"other", ChannelReply::notImplemented()},
  };
  for (const Case& c : cases) {
    int answers = 0;
    // Starts out as "not implemented", the same as two of the expected replies, so for those cases
    // it is the counter that proves an answer arrived.
    ChannelReply got;
    channel->invoke(ChannelSide::Interface, c.method, {}, [&](const ChannelReply& r) {
      ++answers;
      got = r;
    });
    spin();
    EXPECT_EQ(answers, 1) << c.method;
    EXPECT_EQ(got, c.expected) << c.method;
  }
}

TEST(PlatformChannel, AnEndWithoutHandlerAnswersNotImplemented) {
  ChannelHub hub;
  PlatformChannel* channel = hub.channel("c");
  // Only the interface end has a handler. The host's call reaches it, while the interface's call
  // goes to the empty host end.
  channel->setHandler(ChannelSide::Interface, [](const ChannelCall&, const ChannelResponder& r) {
    r.success();
  });
  std::optional<ChannelReply> fromUi, fromHost;
  channel->invoke(ChannelSide::Interface, "m", {}, [&](const ChannelReply& r) { fromUi = r; });
  channel->invoke(ChannelSide::Host, "m", {}, [&](const ChannelReply& r) { fromHost = r; });
  spin();
  EXPECT_EQ(fromUi->kind(), ChannelReply::Kind::NotImplemented);
  EXPECT_EQ(fromHost->kind(), ChannelReply::Kind::Success);
}

TEST(PlatformChannel, ARemovedHandlerAnswersQueuedCallsNotImplemented) {
  ChannelHub hub;
  PlatformChannel* channel = hub.channel("c");
  channel->setHandler(ChannelSide::Host, [](const ChannelCall&, const ChannelResponder& r) {
    r.success();
  });
  std::optional<ChannelReply> reply;
  channel->invoke(ChannelSide::Interface, "m", {}, [&](const ChannelReply& r) { reply = r; });
  // The call is already queued here but not delivered, so delivery finds no handler.
  channel->setHandler(ChannelSide::Host, nullptr);
  spin();
  EXPECT_EQ(reply->kind(), ChannelReply::Kind::NotImplemented);
}

TEST(PlatformChannel, AnswersForAGoneContextAreDropped) {
  ChannelHub hub;
  PlatformChannel* channel = hub.channel("c");
  channel->setHandler(ChannelSide::Host, [](const ChannelCall&, const ChannelResponder& r) {
    r.success();
  });
  bool called = false;
  auto* context = new QObject();
  channel->invoke(ChannelSide::Interface, "m", {}, [&](const ChannelReply&) { called = true; },
                  context);
  // The context goes before anything is delivered. The handler still runs and answers; the answer
  // is dropped at the last step, just before the callback.
  delete context;
  spin();
  EXPECT_FALSE(called);
}

// Runs straight through to the co_await and suspends there. Both the channel and the optional
// behind the reference must still exist when the answer resumes it.
QCoro::Task<> awaitReply(PlatformChannel* channel, std::optional<ChannelReply>& out) {
  out = co_await channel->call(ChannelSide::Interface, "getResizeLimits");
}

TEST(PlatformChannel, CoroutinesAwaitTheAnswer) {
  ChannelHub hub;
  PlatformChannel* channel = hub.channel("c");
  channel->setHandler(ChannelSide::Host, [](const ChannelCall&, const ChannelResponder& r) {
    r.error("work_area_unavailable", "无法读取当前屏幕工作区");
  });
  std::optional<ChannelReply> reply;
  // The returned task is discarded; QCoro lets the coroutine carry on without it.
  awaitReply(channel, reply);
  EXPECT_FALSE(reply.has_value());
  spin();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->errorCode(), "work_area_unavailable");
  EXPECT_EQ(reply->errorMessage(), "无法读取当前屏幕工作区");
  // An error reply carries only a code and a message, so its value stays null.
  EXPECT_TRUE(reply->value().isNull());
}

TEST(ChannelHub, OneChannelPerName) {
  ChannelHub hub;
  EXPECT_EQ(hub.channel("a"), hub.channel("a"));
  EXPECT_NE(hub.channel("a"), hub.channel("b"));
  // Asking for "a" repeatedly adds no second entry, and the names come out in the map's sorted
  // order.
  EXPECT_EQ(hub.names(), QStringList({"a", "b"}));
}

TEST(EngineHost, PassesTheFirstFrameOnOnce) {
  ChannelHub hub;
  // The host only stores the window pointer, so null is enough for this test.
  EngineHost host(&hub, nullptr, {"--x"});
  int frames = 0;
  QObject::connect(&host, &EngineHost::firstFrame, [&] { ++frames; });
  host.reportFirstFrame();
  host.reportFirstFrame();
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(host.arguments(), QStringList({"--x"}));
}

}  // namespace
}  // namespace norvalet::ui
