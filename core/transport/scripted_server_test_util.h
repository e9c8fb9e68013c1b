// A loopback HTTP server of the tests whose replies are scripted piece by piece: a handler
// writes the head and the body in whatever pieces it likes, waits between them for the test to
// let the next one go, and ends the reply by returning (the connection closes, a cut when the
// body was not complete) or by holding the connection open. For the transfers the messaging
// test server has no reason to offer: replies cut after N bytes, held, or trickled under the
// test's control.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/tls/test_authority.h"

namespace norvalet::transport::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive).
  std::optional<std::string> Header(std::string_view name) const;
};

class ScriptedServer;

// What a handler writes its reply with, on the connection's own thread.
class ReplyWriter {
 public:
  // Writes all of bytes; false when the peer has gone or the server stops.
  bool Write(std::string_view bytes);
  // Waits until the test lets one more piece go (ScriptedServer::Step); false when the server
  // stops first.
  bool AwaitStep();
  // Keeps the connection open, silent, until the server stops.
  void Hold();

 private:
  friend class ScriptedServer;
  struct Conn;
  ReplyWriter(ScriptedServer& server, Conn& conn) : server_(server), conn_(conn) {}
  ScriptedServer& server_;
  Conn& conn_;
};

// "HTTP/1.1 <status> <reason>", a Content-Length, the extra headers and the blank line.
std::string ReplyHead(int status, size_t content_length,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});

class ScriptedServer {
 public:
  using Handler = std::function<void(const ScriptedRequest&, ReplyWriter&)>;

  // Listens on 127.0.0.1: plain HTTP, or TLS with cert. Every connection gets one request and
  // its own thread.
  explicit ScriptedServer(Handler handler, std::optional<testtls::ServerCert> cert = {});
  // Ends every hold and wait, closes every connection and joins their threads.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", or https with a certificate.
  std::string BaseUrl() const;
  // Lets n more AwaitStep calls return, in any connection.
  void Step(int n = 1);
  // The requests read so far, in order.
  std::vector<ScriptedRequest> Requests() const;

 private:
  friend class ReplyWriter;
  struct Impl;
  void Serve(std::shared_ptr<ReplyWriter::Conn> conn);

  Handler handler_;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int steps_ = 0;
  bool stopping_ = false;
  std::vector<ScriptedRequest> requests_;
};

}  // namespace norvalet::transport::testing
