// The connection of a logged-in session: one WebSocket connection with its event pump, the
// catch-up work of every connect, re-login after a refused token, and an ordered shutdown. Its
// states and what the pump assumes are noted at the top of connection.cpp.
//
// Lock: mu_ guards conn_, conn_cancel_ and conn_context_, which change together. Holders copy
// values in or out and release it; no server request and no database access happens under it.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/sync.h"
#include "core/transport/websocket.h"

namespace norvalet::wire {
struct Inbound;
}  // namespace norvalet::wire

namespace norvalet::session {

class Client;
class SessionCore;

// "https://x" -> "wss://x/v1/ws", "http://x" -> "ws://x/v1/ws"; anything else is refused.
Result<std::string> WebsocketURL(std::string_view base);

class ServerConnection {
 public:
  ServerConnection(SessionCore& core, Client& owner, transport::ConnOptions options);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  Status Connect(const Context& ctx);
  // Stops the connection and waits for every task counted in pump_wg().
  void Disconnect();
  void WakeConnection();
  // The current connection or null.
  std::shared_ptr<transport::WsConnection> Current() const;
  // The context of the current connection (from Connect until Disconnect), or none.
  std::optional<Context> CurrentContext() const;
  // Tasks of the current connection, which Disconnect waits for; none may call Disconnect.
  WaitGroup& pump_wg() { return pump_wg_; }
  // Go of the owner, counted in pump_wg() until fn returns.
  void GoCounted(std::function<void()> fn);

 private:
  friend struct ConnectionSeam;

  void Pump(const Context& conn_ctx, std::shared_ptr<transport::WsConnection> conn);
  void HandleInbound(const Context& ctx, const wire::Inbound& frame);
  // Frames that arrived together, in order; the acceptances and the deliveries among them are
  // each handled as one batch (one commit), up to the next frame of another kind.
  void HandleFrames(const Context& ctx, std::span<const wire::Inbound* const> frames);
  void HandleAccepted(const Context& ctx, std::span<const wire::Inbound* const> frames);
  void Reauthenticate(std::shared_ptr<transport::WsConnection> conn);
  void StartCatchUp(const Context& ctx);

  SessionCore& core_;
  Client& owner_;
  const transport::ConnOptions conn_options_;

  mutable std::shared_mutex mu_;
  std::shared_ptr<transport::WsConnection> conn_;
  CancelFunc conn_cancel_;
  std::optional<Context> conn_context_;

  WaitGroup pump_wg_;
};

}  // namespace norvalet::session
