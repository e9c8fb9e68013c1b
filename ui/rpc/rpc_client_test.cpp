/*
 * Runs the client against a fake core in a child process, with the client's timers on a fake
 * clock. The fixture starts a client for each of its tests, collects its signals in vectors and
 * closes it at the end. Calls go through `probe`, whose outcome object says whether and how the
 * task ended, and the `lines` method makes the child write chosen frames. As in any mix of both,
 * process events need `waitUntil` and time-outs need `clock.advance`; `settle` precedes checks
 * that something has not happened.
 */
#include "ui/rpc/rpc_client.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/rpc/rpc_test_support.h"

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeScheduler;
using testing::probe;
using testing::waitUntil;

TEST(RpcClient, WritesRequestsInTheirDocumentedKeyOrder) {
  // Absent parameters leave out `p` altogether. The second case has a quote in the method name,
  // which has to be escaped in the line.
  EXPECT_EQ(RpcClient::encodeRequest(1, "session.restore", std::nullopt),
            R"({"t":"req","id":1,"m":"session.restore"})");
  EXPECT_EQ(RpcClient::encodeRequest(12, "a\"b", QJsonObject{{"build", "19"}}),
            R"({"t":"req","id":12,"m":"a\"b","p":{"build":"19"}})");
}

TEST(RpcClient, TimeOutClasses) {
  struct Case {
    const char* method;
    Millis timeout;
  } cases[] = {
      {"attachment.send", 300s},       {"attachment.sendVoice", 300s},
      {"attachment.sendImages", 600s}, {"attachment.fetch", 300s},
      {"attachment.drainQueue", 600s}, {"moment.refresh", 120s},
      {"device.link.await", 630s},     {"device.link.adopt", 600s},
      {"device.link.authorize", 600s}, {"group.sendImages", 600s},
      {"group.sendAttachment", 300s},  {"group.sendVoice", 300s},
      {"conv.list", 30s},              {"chat.send", 30s},
      {"update.apply", 600s},          {"settings.cleanAttachments", 600s},
      {"update.download", 30s},        {"update.check", 30s},
  };
  // The methods with 30 s have no entry in the client's table and get the default; a slower class
  // for one of them has to be entered here as well.
  for (const Case& c : cases) EXPECT_EQ(RpcClient::timeoutFor(c.method), c.timeout) << c.method;
}

class RpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override { startClient(testing::fakeCoreOptions()); }
  void TearDown() override { closeClient(); }

  void startClient(CoreProcessOptions options) {
    client = std::make_unique<RpcClient>(clock, std::move(options));
    // Connected before the start, so no signal can be missed. A failed ASSERT below is fatal
    // within SetUp, which keeps the test body from running.
    QObject::connect(client.get(), &CoreLink::coreEvent,
                     [this](const RpcEvent& e) { events.push_back(e); });
    QObject::connect(client.get(), &CoreLink::changed,
                     [this](const RpcChangedPayload& c) { changes.push_back(c); });
    QObject::connect(client.get(), &CoreLink::restarted, [this] { ++restarts; });
    auto started = probe(client->start());
    ASSERT_TRUE(waitUntil([&] { return started->done; }));
    ASSERT_TRUE(started->succeeded()) << started->errorMessage().toStdString();
  }
  void closeClient() {
    if (!client) return;
    // Also works after a test has closed the client itself, because a second close awaits the
    // shared future of the first. The 5 s pass the core's 2 s bound for ending by itself.
    auto closed = probe(client->close());
    clock.advance(5s);
    waitUntil([&] { return closed->done; });
    client.reset();
  }

  auto call(const QString& method, std::optional<QJsonObject> params = std::nullopt) {
    return probe(client->call(method, std::move(params)));
  }
  template <typename T>
  bool wait(const std::shared_ptr<testing::Outcome<T>>& outcome) {
    return waitUntil([&] { return outcome->done; });
  }
  QJsonObject answer(const QString& method, std::optional<QJsonObject> params = std::nullopt) {
    auto outcome = call(method, std::move(params));
    EXPECT_TRUE(wait(outcome));
    EXPECT_TRUE(outcome->succeeded()) << outcome->errorMessage().toStdString();
    // A failed call gives an empty object, so the caller's comparisons fail instead of reading a
    // missing value.
    return outcome->value ? outcome->value->toObject() : QJsonObject();
  }
  // Asks fake-core to write these frames, then waits for its answer.
  void writeFrames(const QStringList& frames) {
    auto outcome = call("lines", QJsonObject{{"lines", QJsonArray::fromStringList(frames)}});
    wait(outcome);
  }
  void exitCore() {
    // Compared with the earlier count, so the helper does not depend on how many restarts came
    // before. The `exit` call itself uses an id and ends with the core's exit.
    const int before = restarts;
    auto exiting = call("exit");
    ASSERT_TRUE(wait(exiting));
    // Fits only the first back-off step. A second exit before the core has been up for 3 s on the
    // fake clock would wait 200 ms, and this advance would not reach it.
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return restarts == before + 1; }));
  }

  // Declared before `client`, which refers to it, and so destroyed after it.
  FakeScheduler clock;
  std::unique_ptr<RpcClient> client;
  std::vector<RpcEvent> events;
  std::vector<RpcChangedPayload> changes;
  int restarts = 0;
};

TEST_F(RpcClientTest, AnswersResultsAndErrors) {
  QJsonObject echoed = answer("echo", QJsonObject{{"x", 1}});
  EXPECT_EQ(echoed.value("params").toObject().value("x").toInt(), 1);

  auto empty = call("empty");
  ASSERT_TRUE(wait(empty));
  ASSERT_TRUE(empty->succeeded());
  EXPECT_TRUE(empty->value->isUndefined()) << "ok without p answers nothing";

  auto failed = call("fail");
  ASSERT_TRUE(wait(failed));
  const RpcException* rpc = failed->errorAs<RpcException>();
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->error(), (RpcError{"network", "网络错误", std::nullopt}));
  EXPECT_EQ(rpc->text(), "RpcException(network): 网络错误");
}

TEST_F(RpcClientTest, IdsCountFromOneAcrossRestarts) {
  EXPECT_EQ(answer("echo").value("id").toInt(), 1);
  exitCore();  // id 2
  EXPECT_EQ(answer("echo").value("id").toInt(), 3);
}

TEST_F(RpcClientTest, ACoreExitFailsPendingCallsAndRestartsOnce) {
  // Two calls are open when the core goes: one that gets no answer and the one that causes the
  // exit. Both must fail with the same reason.
  auto pending = call("silent");
  auto exiting = call("exit");
  ASSERT_TRUE(wait(pending));
  ASSERT_TRUE(wait(exiting));
  for (const auto& outcome : {pending, exiting}) {
    const auto* e = outcome->errorAs<CoreProcessException>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->failure(), CoreProcessFailure::Exited);
    // The code it exited with is what a person is told (this core gives no reason).
    EXPECT_EQ(e->message(), "核心意外退出（退出码 3）");
  }
  // A call during the restart fails at once and still uses an id.
  auto during = call("echo");
  ASSERT_TRUE(wait(during));
  EXPECT_EQ(during->errorMessage(), "核心尚未启动或正在重启");
  clock.advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return restarts == 1; }));
  // Gives a second `restarted` signal the chance to arrive before the count is checked.
  testing::settle();
  EXPECT_EQ(restarts, 1);
  // Ids 1 and 2 went to the first two calls and 3 to the one refused during the restart, hence 4.
  EXPECT_EQ(answer("echo").value("id").toInt(), 4);
}

TEST_F(RpcClientTest, LateAndDuplicateResponsesAreDropped) {
  auto late = call("later");
  // `later` is not in the time-out table, so the default of 30 s applies to it.
  clock.advance(30s);
  ASSERT_TRUE(wait(late));
  const auto* timeout = late->errorAs<RpcTimeoutError>();
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(timeout->message(), "核心调用超时：later");
  EXPECT_EQ(timeout->duration(), 30s);
  // fake-core answers the late call just before this one.
  EXPECT_EQ(answer("echo").value("id").toInt(), 2);
  // This call has id 3. Its first response settles it, and the second finds no entry and is
  // dropped, so the echo with id 4 is answered as usual.
  EXPECT_EQ(answer("twice").value("n").toInt(), 1);
  EXPECT_EQ(answer("echo").value("id").toInt(), 4);
  EXPECT_EQ(client->pendingCount(), 0);
}

TEST_F(RpcClientTest, EveryTimeOutClassOnTheFakeClock) {
  // fake-core never answers methods it does not know.
  const std::vector<std::pair<QString, Millis>> methods = {
      {"conv.list", 30s},          {"moment.refresh", 120s},      {"group.sendAttachment", 300s},
      {"group.sendVoice", 300s},   {"attachment.send", 300s},     {"group.sendImages", 600s},
      {"device.link.adopt", 600s}, {"device.link.await", 630s},
  };
  std::vector<std::shared_ptr<testing::Outcome<QJsonValue>>> outcomes;
  for (const auto& [method, timeout] : methods) outcomes.push_back(call(method));
  testing::settle();
  // The list has to be in ascending order of time-out, since the loop only moves the clock forward
  // by the difference to the previous class.
  Millis elapsed{0};
  for (size_t i = 0; i < methods.size(); ++i) {
    const Millis due = methods[i].second;
    if (due > elapsed) {
      // For `moment.refresh` this is 120 000 - 1 - 30 000 = 89 999 ms, after which it and the
      // later calls must still be open. Methods that share a class move the clock once, for the
      // first of them.
      clock.advance(due - 1ms - elapsed);
      testing::settle();
      for (size_t j = i; j < methods.size(); ++j) {
        EXPECT_FALSE(outcomes[j]->done) << methods[j].first.toStdString();
      }
      clock.advance(1ms);
      elapsed = due;
    }
    ASSERT_TRUE(wait(outcomes[i]));
    EXPECT_EQ(outcomes[i]->errorMessage(), "核心调用超时：" + methods[i].first);
    EXPECT_EQ(outcomes[i]->errorAs<RpcTimeoutError>()->duration(), due);
  }
}

TEST_F(RpcClientTest, ChangeNoticesMergePerTableOverOneWindow) {
  struct Case {
    const char* name;
    QStringList frames;
    std::vector<RpcChangedPayload> expected;
  } cases[] = {
      {"two scopes lose the scope",
       {R"({"t":"evt","n":"changed","p":{"table":"message","scope":"A"}})",
        R"({"t":"evt","n":"changed","p":{"table":"message","scope":"B"}})"},
       {{"message", std::nullopt}}},
      {"one scope twice keeps it",
       {R"({"t":"evt","n":"changed","p":{"table":"message","scope":"A"}})",
        R"({"t":"evt","n":"changed","p":{"table":"message","scope":"A"}})"},
       {{"message", QString("A")}}},
      {"unscoped then scoped stays whole",
       {R"({"t":"evt","n":"changed","p":{"table":"message"}})",
        R"({"t":"evt","n":"changed","p":{"table":"message","scope":"A"}})"},
       {{"message", std::nullopt}}},
      {"two tables two notices",
       {R"({"t":"evt","n":"changed","p":{"table":"message","scope":"A"}})",
        R"({"t":"evt","n":"changed","p":{"table":"conversation"}})"},
       {{"conversation", std::nullopt}, {"message", QString("A")}}},
  };
  for (const Case& c : cases) {
    changes.clear();
    writeFrames(c.frames);
    // One millisecond short of the 32 ms window; nothing may have been delivered yet. The next
    // advance closes the window, which also leaves no waiting notice for the next case.
    clock.advance(31ms);
    testing::settle();
    EXPECT_TRUE(changes.empty()) << c.name;
    clock.advance(1ms);
    testing::settle();
    // Two tables have two timers, and the order of their signals is not under test, so the notices
    // are compared sorted by table.
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return a.table < b.table; });
    EXPECT_EQ(changes, c.expected) << c.name;
  }
}

TEST_F(RpcClientTest, AMalformedFrameFailsEveryPendingCall) {
  struct Case {
    QString frame;
    QString message;
  } cases[] = {
      {R"({"t":"evt","n":"changed"})", "表变更通知缺少 table"},
      {R"({"t":"evt","n":"changed","p":{"table":""}})", "表变更通知缺少 table"},
      {R"({"t":"what"})", "核心返回了未知帧类型"},
      {R"({"id":1})", "核心返回了未知帧类型"},
      {R"({"t":"res","id":"1","ok":true})", "核心响应缺少有效的 id 或 ok"},
      {R"({"t":"res","id":999,"ok":false})", "核心失败响应缺少错误信息"},
      {R"({"t":"res","id":999,"ok":false,"e":{"code":5,"msg":"x"}})", "核心错误对象的 code 类型错误"},
      {R"({"t":"evt","n":"changed","p":{"table":"message","scope":7}})",
       "表变更通知的 scope 类型错误"},
      {R"({"t":"evt","n":3})", "核心事件的 n 类型错误"},
      {"[1]", "核心协议帧必须是 JSON 对象"},
  };
  for (const Case& c : cases) {
    auto pending = call("silent");
    // Both calls are pending when the frame arrives. The frames with id 999 match neither of them
    // and still fail both, because the shape is checked before the id is looked up.
    auto writer = call("lines", QJsonObject{{"lines", QJsonArray{c.frame}}});
    ASSERT_TRUE(wait(pending));
    EXPECT_EQ(pending->errorMessage(), c.message) << c.frame.toStdString();
    // The writer is waited for whatever its outcome, since the bad frame may fail it before its
    // own answer arrives.
    ASSERT_TRUE(wait(writer));
  }
  // Far beyond the 32 ms window: a \"changed\" frame with a bad payload must not have left a
  // notice waiting.
  clock.advance(1s);
  testing::settle();
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(answer("echo").value("method").toString(), "echo") << "the client reads on";
}

TEST_F(RpcClientTest, EventsArriveInOrderOnALaterTurn) {
  writeFrames({R"({"t":"evt","n":"typing","p":{"conversationId":"c","active":true}})",
               R"({"t":"evt","n":"session.revoked"})"});
  // The answer to `lines` does not prove that the events are delivered, as they go through the
  // microtask queue; hence a wait of its own.
  ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].name, "typing");
  EXPECT_EQ(events[0].payload.value("conversationId").toString(), "c");
  EXPECT_EQ(events[1].name, "session.revoked");
  // An event without `p` arrives with an empty object.
  EXPECT_TRUE(events[1].payload.isEmpty());
}

TEST_F(RpcClientTest, AnExitDropsWaitingChangeNotices) {
  writeFrames({R"({"t":"evt","n":"changed","p":{"table":"message"}})"});
  // The helper returns only after moving the clock by 100 ms, more than the 32 ms window, so the
  // notice would have been delivered if the exit had not cleared it.
  exitCore();
  clock.advance(1s);
  testing::settle();
  EXPECT_TRUE(changes.empty());
}

TEST_F(RpcClientTest, CloseFailsPendingCallsAndLaterCalls) {
  auto pending = call("silent");
  testing::settle();
  auto closed = probe(client->close());
  // The pending call is failed before the core is asked to end, so this wait does not depend on
  // the child's exit.
  ASSERT_TRUE(wait(pending));
  EXPECT_EQ(pending->errorMessage(), "RPC 客户端已关闭");
  ASSERT_TRUE(wait(closed));
  auto after = call("echo");
  ASSERT_TRUE(wait(after));
  const auto* e = after->errorAs<CoreProcessException>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->failure(), CoreProcessFailure::Closed);
  // The text is the client's own: `call` tests its closed flag before it reaches the core.
  EXPECT_EQ(e->message(), "RPC 客户端已关闭");
  EXPECT_EQ(restarts, 0);
}

}  // namespace
}  // namespace norvalet::ui
