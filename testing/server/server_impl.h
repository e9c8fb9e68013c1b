// The inside of TestServer: one io_context thread serving HTTPS and the WebSocket relay with
// coroutines, the switches, the logs and the in-memory state.
#pragma once

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/random.h"
#include "testing/server/routes.h"
#include "testing/server/server_frames.h"
#include "testing/server/state.h"
#include "testing/server/test_server.h"
#include "testing/server/updates.h"

namespace norvalet::testserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using HttpRequest = http::request<http::string_body>;

// The completion token of the server's coroutines: an error comes back as a value to look at,
// not as an exception.
inline const auto kTuple = asio::as_tuple(asio::use_awaitable);

class WsSession;

class TestServer::Impl {
 public:
  explicit Impl(Options options);
  ~Impl();

  Status Open();
  void Stop();

  // Runs fn on the server thread and waits for its result; a stopped server gives R{}.
  template <class F>
  auto OnServerThread(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (!running_.load()) return R{};
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    asio::post(io_, [promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return R{};
    return future.get();
  }

  // --- HTTP ---
  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> ServeHttp(tcp::socket socket);
  // Writes the head and only the first bytes of a reply's body (Reply::send_only).
  asio::awaitable<void> WriteCut(TlsStream& stream, const Reply& reply, const HttpRequest& req);
  std::optional<Fault> MatchFault(std::string_view method, std::string_view path);
  size_t LogRequest(LoggedRequest request);
  void LogBlobDownload(BlobDownload download);
  void SetLoggedStatus(size_t index, int status);
  Env MakeEnv();

  // --- relay (relay.cpp), server thread only ---
  asio::awaitable<void> ServeWebSocket(TlsStream stream, HttpRequest request, Principal who);
  void AddSession(const std::shared_ptr<WsSession>& session);
  void RemoveSession(const std::shared_ptr<WsSession>& session);
  // Writes the frame to the device's live connections (all when absent); returns their count.
  size_t PushFrame(const std::optional<ID16>& device, const Bytes& frame);
  size_t CloseSessions(const std::optional<ID16>& device, uint16_t code);
  size_t DropSessions(const std::optional<ID16>& device);
  // Sends a mailbox entry that just arrived to the device's live connections.
  void DeliverNew(const ID16& device, int64_t env_id, const Bytes& envelope);
  void LogFrame(const Principal& who, ByteView bytes);
  bool Online(const ID16& device) const;

  Options options_;
  Clock& clock_;
  Random& random_;
  std::shared_ptr<const testtls::TestAuthority> authority_;
  std::string base_url_;
  uint16_t port_ = 0;
  std::string turn_credential_;

  asio::io_context io_{1};
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> running_{false};

  State state_;
  UpdateStore updates_;

  std::mutex switch_mu_;
  std::vector<std::pair<int, Fault>> faults_;
  int next_fault_id_ = 1;
  Health health_ = Health::kOk;
  std::string client_policy_;

  mutable std::mutex log_mu_;
  mutable std::condition_variable log_cv_;
  std::vector<LoggedRequest> requests_;
  std::vector<LoggedFrame> frames_;
  std::vector<BlobDownload> blob_downloads_;

  // Server thread only: stalled requests and reads wait on these timers; cancelling one wakes
  // every waiter.
  asio::steady_timer stall_release_{io_, asio::steady_timer::time_point::max()};
  asio::steady_timer ws_unstall_{io_, asio::steady_timer::time_point::max()};
  std::atomic<bool> ws_stalled_{false};
  std::atomic<bool> report_missing_devices_{true};
  bool stopping_ = false;
  uint64_t next_conn_id_ = 1;
  std::map<uint64_t, std::function<void()>> closers_;
  std::multimap<ID16, std::shared_ptr<WsSession>> sessions_;

  mutable std::mutex live_mu_;
  mutable std::condition_variable live_cv_;
  std::multiset<ID16> live_;
};

}  // namespace norvalet::testserver
