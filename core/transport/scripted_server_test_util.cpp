/*
 * Runs a loopback HTTP or HTTPS server whose replies are written byte by byte by a test's handler.
 * One thread accepts connections and gives each its own thread, where Serve reads a single
 * request, records it, and runs the handler with a ReplyWriter. The test paces handlers through
 * Step and AwaitStep. The server's mu_ guards the stop flag, step count and request log; Impl::mu
 * guards the connection and thread lists. Handlers for different connections can run at the same
 * time, so state they share needs its own locking.
 */
#include "core/transport/scripted_server_test_util.h"

#include <strings.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace norvalet::transport::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> ScriptedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Comparing lengths first stops a prefix from matching: "Content" must not find
    // "Content-Length". With duplicate headers the first one wins.
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

// content_length is sent as given and never checked against the body. A handler can announce 10
// bytes, write 4 and return, and the client sees a truncated reply.
std::string ReplyHead(int status, size_t content_length,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) +
                     "\r\nContent-Length: " + std::to_string(content_length) + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  return head + "\r\n";
}

struct ReplyWriter::Conn {
  explicit Conn(asio::io_context& io) : sock(io) {}
  tcp::socket sock;
  // Refers to sock, so it is declared after it and destroyed before it.
  std::optional<ssl::stream<tcp::socket&>> tls;
};

struct ScriptedServer::Impl {
  // Declared first so that it is destroyed last, after the acceptor and the sockets that use it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::thread accepting;
  std::mutex mu;
  std::vector<std::shared_ptr<ReplyWriter::Conn>> conns;
  std::vector<std::thread> threads;
};

bool ReplyWriter::Write(std::string_view bytes) {
  boost::system::error_code ec;
  {
    // The lock is released before the write, which may block. Holding it would keep the destructor
    // from setting stopping_ and reaching the shutdown that ends a stuck write.
    std::lock_guard lock(server_.mu_);
    if (server_.stopping_) return false;
  }
  if (conn_.tls) {
    asio::write(*conn_.tls, asio::buffer(bytes.data(), bytes.size()), ec);
  } else {
    asio::write(conn_.sock, asio::buffer(bytes.data(), bytes.size()), ec);
  }
  return !ec;
}

bool ReplyWriter::AwaitStep() {
  std::unique_lock lock(server_.mu_);
  // Steps are counted, so a Step made before the handler gets here is not lost. After Step(2), two
  // waits pass and a third blocks. Stopping wins even when steps are left.
  server_.cv_.wait(lock, [&] { return server_.steps_ > 0 || server_.stopping_; });
  if (server_.stopping_) return false;
  --server_.steps_;
  return true;
}

// Keeps the connection open with no further bytes until the server is destroyed; returning from
// the handler instead would make Serve shut the socket down.
void ReplyWriter::Hold() {
  std::unique_lock lock(server_.mu_);
  server_.cv_.wait(lock, [&] { return server_.stopping_; });
}

ScriptedServer::ScriptedServer(Handler handler, std::optional<testtls::ServerCert> cert)
    : handler_(std::move(handler)), tls_(cert.has_value()), impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, which is read back once the socket is bound.
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  if (cert) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(cert->cert_pem));
    impl_->tls->use_private_key(asio::buffer(cert->key_pem), ssl::context::pem);
  }
  // Started last, because the thread uses the listening acceptor and the TLS context prepared
  // above.
  impl_->accepting = std::thread([this] {
    for (;;) {
      auto conn = std::make_shared<ReplyWriter::Conn>(impl_->io);
      boost::system::error_code ec;
      impl_->acceptor.accept(conn->sock, ec);
      {
        std::lock_guard lock(mu_);
        if (ec || stopping_) return;
      }
      std::lock_guard lock(impl_->mu);
      impl_->conns.push_back(conn);
      impl_->threads.emplace_back([this, conn] { Serve(conn); });
    }
  });
}

// The order matters: set the flag, wake waiting handlers, end the accept loop, then shut down
// sockets and join. Once the accept thread is joined, no connection or thread can be added behind
// the shutdown loop. A handler blocked on something other than this server would hang the final
// join.
ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Wakes the blocked accept.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    impl_->accepting.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    // A blocking read or write on another thread ends when its socket is shut down.
    for (auto& c : impl_->conns) ::shutdown(c->sock.native_handle(), SHUT_RDWR);
    threads = std::move(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::string ScriptedServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::Step(int n) {
  {
    std::lock_guard lock(mu_);
    steps_ += n;
  }
  // Handlers in Hold wait on the same condition variable, so waking just one thread could pick one
  // of those and leave the step unnoticed.
  cv_.notify_all();
}

std::vector<ScriptedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedServer::Serve(std::shared_ptr<ReplyWriter::Conn> conn) {
  boost::system::error_code ec;
  boost::beast::flat_buffer buf;
  http::request<http::string_body> req;
  if (impl_->tls) {
    conn->tls.emplace(conn->sock, *impl_->tls);
    conn->tls->handshake(ssl::stream_base::server, ec);
    if (!ec) http::read(*conn->tls, buf, req, ec);
  } else {
    http::read(conn->sock, buf, req, ec);
  }
  // A failed handshake or an unreadable request is not recorded and never reaches the handler.
  if (ec) return;
  ScriptedRequest seen;
  seen.method = std::string(req.method_string());
  seen.target = std::string(req.target());
  for (const auto& f : req) seen.headers.emplace_back(f.name_string(), f.value());
  {
    std::lock_guard lock(mu_);
    // Recorded before the handler runs, so a test can see the request while its reply is still
    // held back.
    requests_.push_back(seen);
  }
  ReplyWriter writer(*this, *conn);
  handler_(seen, writer);
  // No TLS close: what the handler did not write is a cut, not a clean end.
  ::shutdown(conn->sock.native_handle(), SHUT_RDWR);
}

}  // namespace norvalet::transport::testing
