#include "testing/ui/fake_core_link.h"

#include <gtest/gtest.h>

#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"

namespace norvalet::ui::testing {
namespace {

TEST(FakeCoreLink, RecordsExactParametersAndAnswersOnALaterTurn) {
  FakeCoreLink link;
  link.respondWith("conv.list", QJsonObject{{"conversations", QJsonArray{}}});
  auto listed = probe(link.call("conv.list", QJsonObject{{"limit", 100}}));
  auto bare = probe(link.call("session.restore"));
  EXPECT_FALSE(listed->done);
  settle();
  ASSERT_TRUE(listed->succeeded());
  EXPECT_TRUE(listed->value->toObject().contains("conversations"));
  EXPECT_TRUE(bare->value->isUndefined()) << "unscripted methods answer nothing";
  ASSERT_EQ(link.calls().size(), 2u);
  EXPECT_EQ(link.calls()[0].params, QJsonObject({{"limit", 100}}));
  EXPECT_FALSE(link.calls()[1].params.has_value());
}

TEST(FakeCoreLink, HeldAnswersAreReleasedInAChosenOrder) {
  FakeCoreLink link;
  int served = 0;
  link.respond("chat.history", [&](const std::optional<QJsonObject>& p) {
    ++served;
    return QJsonValue(p->value("convId"));
  });
  link.hold("chat.history");
  auto a = probe(link.call("chat.history", QJsonObject{{"convId", "a"}}));
  auto b = probe(link.call("chat.history", QJsonObject{{"convId", "b"}}));
  settle();
  EXPECT_EQ(link.heldCount(), 2);
  link.releaseHeld(1);
  settle();
  EXPECT_TRUE(b->done);
  EXPECT_FALSE(a->done);
  link.failHeld(0, std::make_exception_ptr(RpcException(RpcError{"network", "网络错误", {}})));
  settle();
  EXPECT_EQ(a->errorMessage(), "网络错误");
  EXPECT_EQ(served, 1);
}

TEST(FakeCoreLink, ErrorsNoticesRestartsAndClose) {
  FakeCoreLink link;
  link.failWithRpcError("session.login", "device_revoked", "设备已被移除");
  QStringList seen;
  QObject::connect(&link, &CoreLink::coreEvent, [&](const RpcEvent& e) { seen << e.name; });
  QObject::connect(&link, &CoreLink::changed,
                   [&](const RpcChangedPayload& c) { seen << c.table + ":" + c.scope.value_or("*"); });
  QObject::connect(&link, &CoreLink::restarted, [&] { seen << "restarted"; });
  auto login = probe(link.call("session.login"));
  link.hold("conv.list");
  auto pending = probe(link.call("conv.list"));
  link.emitEvent("typing", {{"conversationId", "c"}});
  link.emitChanged("message", "c");
  link.emitRestart();
  settle();
  EXPECT_EQ(login->errorAs<RpcException>()->error().code, "device_revoked");
  EXPECT_EQ(pending->errorMessage(), "核心意外退出，请在重新初始化后重试");
  EXPECT_EQ(seen, QStringList({"typing", "message:c", "restarted"}));
  auto closing = probe(link.close());
  auto after = probe(link.call("conv.list"));
  settle();
  EXPECT_TRUE(closing->succeeded());
  EXPECT_EQ(after->errorMessage(), "RPC 客户端已关闭");
}

}  // namespace
}  // namespace norvalet::ui::testing

namespace norvalet::ui::testing {
namespace {

TEST(CoreLink, ChangesForOneTable) {
  FakeCoreLink link;
  QStringList seen;
  auto* context = new QObject();
  link.connectChangesFor("syncItem", context, [&](const RpcChangedPayload& c) {
    seen << c.table;
  });
  link.emitChanged("message");
  link.emitChanged("syncItem");
  settle();
  EXPECT_EQ(seen, QStringList{"syncItem"});
  delete context;
  link.emitChanged("syncItem");
  settle();
  EXPECT_EQ(seen.size(), 1);
}

TEST(FakeCoreLink, ALinkDestroyedBeforeItsAnswersLeavesThemUnanswered) {
  auto* link = new FakeCoreLink();
  bool notified = false;
  QObject::connect(link, &CoreLink::coreEvent, [&](const RpcEvent&) { notified = true; });
  auto call = probe(link->call("conv.list"));
  link->emitEvent("typing");
  delete link;
  settle();
  EXPECT_FALSE(call->done);
  EXPECT_FALSE(notified);
}

}  // namespace
}  // namespace norvalet::ui::testing
