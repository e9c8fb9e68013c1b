// The end-to-end tests' view of a norvalet-core child: its folders, its start and stop, and
// calls and waits on its JSON-lines link that fail the running test when they go wrong. In a
// namespace of their own, so that test files compiled together keep their own helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/cmd/core_test_util.h"
#include "core/paths/paths.h"

namespace norvalet::cmd::testing::e2e {

// Every folder a core reads lies under dir; no session bus is reachable, so its key store
// keeps the master key in a file there.
inline paths::Environment CoreEnv(const std::filesystem::path& dir) {
  paths::Environment env;
  env.data_dir = (dir / "data").string();
  env.home = (dir / "home").string();
  env.xdg_config_home = (dir / "config").string();
  env.xdg_data_home = (dir / "share").string();
  return env;
}

inline ChildOptions CoreOptions(const std::string& program, const std::filesystem::path& dir,
                                const std::string& url, const std::filesystem::path& ca_pem) {
  const paths::Environment env = CoreEnv(dir);
  ChildOptions o;
  o.program = program;
  o.set_env = {{"NORVALET_DATA_DIR", env.data_dir},
               {"HOME", env.home},
               {"XDG_CONFIG_HOME", env.xdg_config_home},
               {"XDG_DATA_HOME", env.xdg_data_home},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
               {"NORVALET_SERVER", url},
               {"SSL_CERT_FILE", ca_pem.string()}};
  o.unset_env = {"NORVALET_INSTANCE", "DISPLAY", "WAYLAND_DISPLAY"};
  return o;
}

struct Core {
  std::string name;  // for failure messages
  std::unique_ptr<Child> child;
  std::unique_ptr<RpcPeer> peer;

  bool Start(const ChildOptions& options) {
    auto c = Child::Start(options);
    if (!c) {
      ADD_FAILURE() << c.error();
      return false;
    }
    child = std::move(*c);
    peer = std::make_unique<RpcPeer>(*child);
    return true;
  }
  std::optional<int> Stop() {
    child->CloseStdin();
    std::optional<int> code = child->Wait(std::chrono::seconds(30));
    peer.reset();
    return code;
  }
  std::string Stderr() const { return child ? child->Stderr() : std::string(); }
};

// The whole response frame; a missing answer fails the test. The wait is long: uploads and
// downloads run inside some calls on a loaded machine.
inline nlohmann::json Call(Core& core, std::string_view method,
                           const std::optional<nlohmann::json>& params = std::nullopt,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  auto res = core.peer->Call(method, params, timeout);
  if (!res) {
    ADD_FAILURE() << core.name << " " << method << ": no answer";
    return nlohmann::json();
  }
  return *res;
}

// The result of a call that must succeed.
inline nlohmann::json Ok(Core& core, std::string_view method,
                         const std::optional<nlohmann::json>& params = std::nullopt) {
  const nlohmann::json res = Call(core, method, params);
  EXPECT_EQ(res["ok"], true) << core.name << " " << method << ": " << res.dump();
  return res.value("p", nlohmann::json::object());
}

// Asks until the answer satisfies pred (work that runs in the background: sync rounds,
// deliveries); the last answer. A call that fails or an answer that never fits fails the test.
inline nlohmann::json AskUntil(Core& core, std::string_view method, const nlohmann::json& params,
                               const std::function<bool(const nlohmann::json&)>& pred,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  nlohmann::json last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = Ok(core, method, params);
    if (pred(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << core.name << " " << method << " never answered as expected: " << last.dump();
  return last;
}

inline void AwaitConnected(Core& core,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  EXPECT_TRUE(core.peer
                  ->AwaitEvent(
                      [](const nlohmann::json& e) {
                        return IsEvent(e, "conn.state") && e["p"]["state"] == "connected";
                      },
                      timeout)
                  .has_value())
      << core.name << " never connected";
}

// A fresh core's account registered on the server at url; the identity it answers.
inline nlohmann::json RegisterAccount(Core& core, const std::string& username,
                                      const std::string& url) {
  Ok(core, "client.configure", nlohmann::json{{"build", "1"}});
  Ok(core, "session.restore");
  return Ok(core, "session.register",
            nlohmann::json{{"inviteCode", "e2e"}, {"username", username}, {"serverUrl", url}});
}

// Logs in, connects and waits for the connection.
inline void SignIn(Core& core) {
  Ok(core, "session.login");
  Ok(core, "session.connect");
  AwaitConnected(core);
}

// A core started on folders that already hold an account (a restart, or a second device written
// beside the first): it finds the account and signs in.
inline void Resume(Core& core) {
  Ok(core, "client.configure", nlohmann::json{{"build", "1"}});
  EXPECT_EQ(Ok(core, "session.restore")["registered"], true) << core.name << " " << core.Stderr();
  SignIn(core);
}

// Every answer of one device link, in the order the two cores give them.
struct LinkAnswers {
  nlohmann::json offer;       // the fresh core's "device.link.begin"
  nlohmann::json prepared;    // the account's device scanning the offer
  nlohmann::json awaited;     // the fresh core's code
  nlohmann::json authorized;  // the account's device handing the account over
  nlohmann::json adopted;     // the fresh core taking it up
};

// Links fresh (started and configured, holding no account) to the account of account_device
// (signed in) as a further device of platform 3; history is "all" or "none". Both sides must
// show one code. The fresh core is left with the account but not yet connected.
inline LinkAnswers LinkDevice(Core& account_device, Core& fresh, const std::string& history) {
  LinkAnswers a;
  EXPECT_EQ(Ok(fresh, "session.restore")["registered"], false) << fresh.name;
  a.offer = Ok(fresh, "device.link.begin");
  a.prepared = Ok(account_device, "device.link.prepare", nlohmann::json{{"qr", a.offer["qr"]}});
  a.awaited = Ok(fresh, "device.link.await");
  EXPECT_EQ(a.awaited["code"], a.prepared["code"]) << fresh.name;
  a.authorized = Ok(account_device, "device.link.authorize",
                    nlohmann::json{{"platform", 3}, {"history", history}});
  a.adopted = Ok(fresh, "device.link.adopt");
  return a;
}

}  // namespace norvalet::cmd::testing::e2e
