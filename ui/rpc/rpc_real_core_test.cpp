// The client against the real core program: its own data, home and config folders, no server.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/rpc/rpc_client.h"

namespace norvalet::ui {
namespace {

using testing::probe;
using testing::waitUntil;

// Takes one client through start, configure, restore and close against a data folder that begins
// empty. Each task is waited for before the next call, and the ASSERTs end the test before a value
// that never came is dereferenced.
TEST(RpcClientWithRealCore, ConfiguresAndRestoresAFreshInstall) {
  QTemporaryDir dir;
  CoreProcessOptions options;
  options.environment.insert("NORVALET_CORE_BIN", NORVALET_CORE_PROGRAM);
  options.environment.insert("NORVALET_DATA_DIR", dir.filePath("data"));
  // Home and XDG folders lie under the temporary directory, so the run is kept apart from the
  // user's own settings.
  options.environment.insert("HOME", dir.filePath("home"));
  options.environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  options.environment.insert("XDG_DATA_HOME", dir.filePath("share"));
  // Nothing creates this socket path, so the host's session bus is not reached through the
  // variable.
  options.environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
  for (const char* name : {"NORVALET_INSTANCE", "NORVALET_SERVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
    options.environment.remove(name);
  }
  RpcClient client(QtScheduler::instance(), options);
  auto started = probe(client.start());
  ASSERT_TRUE(waitUntil([&] { return started->done; }));
  ASSERT_TRUE(started->succeeded()) << started->errorMessage().toStdString();

  auto configured = probe(client.call("client.configure", QJsonObject{{"build", "19"}}));
  ASSERT_TRUE(waitUntil([&] { return configured->done; }));
  ASSERT_TRUE(configured->succeeded()) << configured->errorMessage().toStdString();
  EXPECT_EQ(configured->value->toObject(), QJsonObject({{"ok", true}}));

  // The refusal must arrive as an RpcException with the core's code and msg; a time-out would fail
  // at the null check. The restore that follows also shows that the link still works after a
  // refused call.
  auto refused = probe(client.call("client.configure", QJsonObject{{"build", ""}}));
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  const auto* rpc = refused->errorAs<RpcException>();
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->error().code, "bad_request");
  EXPECT_EQ(rpc->error().msg, "缺少构建号");

  auto restored = probe(client.call("session.restore"));
  ASSERT_TRUE(waitUntil([&] { return restored->done; }));
  ASSERT_TRUE(restored->succeeded()) << restored->errorMessage().toStdString();
  EXPECT_EQ(restored->value->toObject(),
            QJsonObject({{"registered", false}, {"hasPreservedData", false}}));

  auto closed = probe(client.close());
  ASSERT_TRUE(waitUntil([&] { return closed->done; }));
  EXPECT_TRUE(closed->succeeded());
  // Closing must also end the child process, not just complete the task.
  EXPECT_FALSE(client.process().isRunning());
}

}  // namespace
}  // namespace norvalet::ui
