/*
 * Runs a TLS server on a loopback address in its own thread and lets tests steer and inspect it.
 * Open binds and starts the thread; AcceptLoop gives each connection a ServeHttp coroutine, which
 * logs the request, applies a matching fault, then answers through updates_ or Dispatch or becomes
 * a WebSocket session. Coroutines share the single io_ thread, so closers_ and the timers have no
 * lock, and other threads reach them through OnServerThread. Switches and faults are guarded by
 * switch_mu_, logs by log_mu_, live sessions by live_mu_ and stored data by state_.mu.
 */
#include "testing/server/test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <iterator>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "testing/server/server_impl.h"
#include "testing/server/state_file.h"

namespace norvalet::testserver {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// Applied afresh to reading each request and to writing each response, so a long-lived connection
// is fine as long as neither step takes a minute.
constexpr auto kIdleTimeout = std::chrono::seconds(60);

bool PathMatches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return true;
  if (pattern.back() == '*') return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

// Removes a connection's closer on every way out of its coroutine.
struct CloserGuard {
  std::map<uint64_t, std::function<void()>>& closers;
  uint64_t id;
  // Erasing an id that is already gone does nothing, which matters because ServeHttp removes the
  // entry early when it hands over to a WebSocket.
  ~CloserGuard() { closers.erase(id); }
};

// Times one blob download until its coroutine leaves the request, whichever way it leaves.
struct DownloadTimer {
  TestServer::Impl& impl;
  BlobDownload download;
  ~DownloadTimer() {
    // The end time is taken before LogBlobDownload waits for the log mutex, so that wait is not
    // counted.
    download.ended = std::chrono::steady_clock::now();
    impl.LogBlobDownload(download);
  }
};

// An injected reply with no body gets a JSON error object, so clients that parse errors still find
// a code and a message.
Reply FaultReply(const Fault& fault) {
  Reply r;
  r.status = fault.status;
  r.content_type = fault.content_type;
  r.headers = fault.headers;
  r.body = fault.body.empty()
               ? Json{{"error", {{"code", "injected"}, {"message", "测试注入的故障"}}}}.dump()
               : fault.body;
  return r;
}

http::response<http::string_body> ToResponse(const Reply& reply, const HttpRequest& req) {
  http::response<http::string_body> res;
  res.version(req.version());
  res.result(static_cast<unsigned>(reply.status));
  res.set(http::field::server, "norvalet-testserver");
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  // insert adds a field where set would replace one, so a header name listed twice is sent twice.
  for (auto& [name, value] : reply.headers) res.insert(name, value);
  res.body() = reply.body;
  res.keep_alive(req.keep_alive());
  // Must follow the body assignment, because it derives Content-Length from the body's size at
  // this moment.
  res.prepare_payload();
  return res;
}

}  // namespace

// --- LoggedRequest ----------------------------------------------------------------------------

std::optional<std::string> LoggedRequest::Header(std::string_view name) const {
  return HeaderValue(headers, name);
}

// Returns the first match, so for a key given twice the later value is seen only through
// ParseQuery itself.
std::optional<std::string> LoggedRequest::Query(std::string_view key) const {
  for (auto& [k, v] : ParseQuery(query)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> LoggedRequest::QueryKeys() const {
  std::vector<std::string> keys;
  for (auto& [k, v] : ParseQuery(query)) keys.push_back(k);
  return keys;
}

// --- Fault ------------------------------------------------------------------------------------

Fault Fault::Status(std::string path, int status, std::string body) {
  // The action is left at its default, which ServeHttp treats as "send this reply": its last
  // branch takes whatever is not a drop, pad or stall.
  Fault f;
  f.path = std::move(path);
  f.status = status;
  f.body = std::move(body);
  return f;
}

Fault Fault::Pad(std::string path, size_t bytes) {
  Fault f;
  f.path = std::move(path);
  f.action = FaultAction::kPad;
  f.pad_bytes = bytes;
  return f;
}

Fault Fault::Drop(std::string path) {
  Fault f;
  f.path = std::move(path);
  f.action = FaultAction::kDrop;
  return f;
}

Fault Fault::Stall(std::string path) {
  Fault f;
  f.path = std::move(path);
  f.action = FaultAction::kStall;
  return f;
}

// --- Impl -------------------------------------------------------------------------------------

TestServer::Impl::Impl(Options options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : DefaultClock()),
      random_(DefaultRandom()),
      client_policy_(options_.client_policy) {}

// Covers an Impl destroyed without an explicit Stop. A repeated Stop is harmless, since the
// shutdown and save run only for the call that finds running_ set.
TestServer::Impl::~Impl() { Stop(); }

// Runs on the caller's thread before the server thread exists. A failure at any step returns
// before running_ is set, so the later Stop has nothing to shut down and does not write the state
// file.
Status TestServer::Impl::Open() {
  std::string host = options_.host == "localhost" ? "127.0.0.1" : options_.host;
  // Accepts the URL form of an IPv6 address: "[::1]" becomes "::1", which is what make_address can
  // parse.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  // make_address does no name lookup, so a host name other than localhost fails here, as does an
  // address reachable from other machines.
  if (ec || !address.is_loopback())
    return Fail(Annotate(Error(kErrNotLoopback), Quote(options_.host)));

  if (!options_.state_file.empty()) RETURN_IF_ERROR(LoadStateFile(options_.state_file, state_));
  authority_ = options_.authority;
  if (!authority_) {
    ASSIGN_OR_RETURN(authority_, testtls::SharedAuthority());
  }
  testtls::ServerCert cert;
  if (options_.certificate) {
    cert = *options_.certificate;
  } else if (host == "127.0.0.1" || host == "::1") {
    cert = authority_->Server();
  } else {
    testtls::CertSpec wanted;
    wanted.ip_addresses.push_back(address.to_string());
    ASSIGN_OR_RETURN(cert, authority_->Issue(wanted));
  }

  tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                       ssl::context::no_sslv3 | ssl::context::single_dh_use,
                   ec);
  // Each step runs only if the one before succeeded, so ec still holds the first error when it is
  // finally tested.
  if (!ec) tls_.use_certificate_chain(asio::buffer(cert.cert_pem), ec);
  if (!ec) tls_.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem, ec);
  if (ec) return Fail(Error("testserver: TLS 初始化失败: " + ec.message()));

  tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error("testserver: 监听失败: " + ec.message()));
  // Read back from the socket because with port 0 the system picks a free one.
  port_ = acceptor_.local_endpoint().port();
  std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  base_url_ = "https://" + shown + ":" + std::to_string(port_);

  // 18 bytes encode to exactly 24 Base64 characters, so the credential carries no padding.
  Bytes credential(18);
  RETURN_IF_ERROR(random_.Fill(credential));
  turn_credential_ = Base64Encode(credential);

  // Queued before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(io_, AcceptLoop(), asio::detached);
  running_ = true;
  thread_ = std::thread([this] { io_.run(); });
  return Ok();
}

void TestServer::Impl::Stop() {
  // The exchange lets exactly one caller do the shutdown, even if Stop is called by hand and again
  // by both destructors.
  const bool was_running = running_.exchange(false);
  if (was_running) {
    // Sockets and timers belong to the server thread, so closing them is posted there. Coroutines
    // woken by these calls resume after this handler and therefore find stopping_ set.
    asio::post(io_, [this] {
      stopping_ = true;
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& [id, close] : closers_) close();
      DropSessions(std::nullopt);
      stall_release_.cancel();
      ws_unstall_.cancel();
    });
  }
  // run() returns once no coroutine has work pending, so a wait added elsewhere must also be ended
  // above or this join would hang.
  if (thread_.joinable()) thread_.join();
  // Saved after the join, when no request can still be changing the state. Stop returns nothing,
  // so a failed save is only printed.
  if (was_running && !options_.state_file.empty()) {
    if (Status saved = SaveStateFile(options_.state_file, state_); !saved) {
      std::fprintf(stderr, "norvalet-testserver: %s\n", saved.error().Text().c_str());
    }
  }
}

asio::awaitable<void> TestServer::Impl::AcceptLoop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    // Tested before ec, because closing the acceptor also completes the accept with an error;
    // retrying then would loop on a closed socket.
    if (stopping_ || !acceptor_.is_open()) co_return;
    if (ec) continue;
    // Small relay frames would otherwise wait for the peer's delayed ACK (about 40 ms each).
    boost::system::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    asio::co_spawn(io_, ServeHttp(std::move(socket)), asio::detached);
  }
}

// The earliest added fault that matches wins, and an empty method matches any.
std::optional<Fault> TestServer::Impl::MatchFault(std::string_view method, std::string_view path) {
  std::lock_guard lock(switch_mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    Fault& f = it->second;
    if ((!f.method.empty() && f.method != method) || !PathMatches(f.path, path)) continue;
    // Copied before the countdown, because the erase destroys the original. With times 2, the
    // first hit leaves 1 and the second removes the fault; a negative count is not reduced, so it
    // stays until removed.
    Fault hit = f;
    if (f.times > 0 && --f.times == 0) faults_.erase(it);
    return hit;
  }
  return std::nullopt;
}

// The returned index lets ServeHttp fill in the status once the answer is known; until then the
// entry shows 0.
size_t TestServer::Impl::LogRequest(LoggedRequest request) {
  std::lock_guard lock(log_mu_);
  requests_.push_back(std::move(request));
  log_cv_.notify_all();
  return requests_.size() - 1;
}

void TestServer::Impl::LogBlobDownload(BlobDownload download) {
  std::lock_guard lock(log_mu_);
  blob_downloads_.push_back(download);
  log_cv_.notify_all();
}

void TestServer::Impl::SetLoggedStatus(size_t index, int status) {
  std::lock_guard lock(log_mu_);
  // ClearLogs may have emptied the log meanwhile.
  if (index < requests_.size()) requests_[index].status = status;
  log_cv_.notify_all();
}

Env TestServer::Impl::MakeEnv() {
  Env env{state_, options_, clock_, random_};
  {
    // health and client_policy are copied under the lock, so one request sees a steady pair even
    // if a test changes them meanwhile.
    std::lock_guard lock(switch_mu_);
    env.health = health_;
    env.client_policy = client_policy_;
  }
  env.turn_credential = turn_credential_;
  env.notify = [this](const std::vector<ID16>& devices, const Bytes& frame) {
    for (const ID16& d : devices) PushFrame(d, frame);
  };
  env.online = [this](const ID16& device) { return Online(device); };
  env.disconnect = [this](const ID16& device) { DropSessions(device); };
  return env;
}

asio::awaitable<void> TestServer::Impl::ServeHttp(tcp::socket socket) {
  TlsStream stream(std::move(socket), tls_);
  uint64_t conn_id = next_conn_id_++;
  // The closer refers to the local stream. The guard below is declared after the stream and so
  // destroyed before it, which keeps a dangling closer out of the map.
  closers_[conn_id] = [&stream] {
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).socket().close(ec);
  };
  CloserGuard guard{closers_, conn_id};

  beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
  auto [hs_ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
  if (hs_ec) co_return;

  // Lives across requests because a read may take in the start of the next one, and those bytes
  // must be kept for the next round. The parser is made anew, as it handles a single message.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(options_.max_request_body);
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    auto [read_ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    // Parsing stopped partway, so there is no complete request to answer; a bare HTTP/1.1 one
    // without keep-alive stands in. The connection then ends, because the unread body would be
    // taken for the next request.
    if (read_ec == http::error::body_limit) {
      HttpRequest bare;
      bare.version(11);
      bare.keep_alive(false);
      auto res = ToResponse(ErrorReply(413, "too_large", "请求体过大"), bare);
      co_await http::async_write(stream, res, kTuple);
      break;
    }
    if (read_ec || stopping_) break;
    HttpRequest req = parser.release();

    Request request;
    request.method = std::string(req.method_string());
    std::string_view target = req.target();
    // "/v1/blobs/ab?x=1" splits into that path and "x=1". Without a '?', q is npos and the substr
    // takes the whole target.
    size_t q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
    for (const auto& field : req) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = req.body();
    request.segments = SplitPath(request.path);
    std::optional<ID16> token_user;
    {
      // The lock is confined to this block so that it is not held across a co_await, where the
      // thread goes on to serve other connections.
      std::lock_guard lock(state_.mu);
      if (auto who = state_.TokenPrincipal(request)) token_user = who->user;
    }
    // Logged before faults apply, so a dropped or stalled request is visible to tests, with status
    // 0.
    size_t log_index = LogRequest(LoggedRequest{request.method, request.path, request.query,
                                                request.headers, request.body, 0, token_user});
    // Declared inside the loop body, so it is logged at the end of this request and, on a break,
    // before the TLS shutdown below.
    std::optional<DownloadTimer> download;
    if (request.method == "GET" && request.segments.size() == 3 && request.segments[0] == "v1" &&
        request.segments[1] == "blobs") {
      if (auto id = ParseId(request.segments[2])) {
        download.emplace(*this, BlobDownload{*id, std::chrono::steady_clock::now(), {}, 0});
      }
    }

    std::optional<Reply> reply;
    size_t pad_bytes = 0;
    if (auto fault = MatchFault(request.method, request.path)) {
      // Leaves without any reply; the client sees the connection end.
      if (fault->action == FaultAction::kDrop) break;
      if (fault->action == FaultAction::kPad) {
        // Padding does not replace the answer: the request is still handled normally and the
        // spaces are added to its reply.
        pad_bytes = fault->pad_bytes;
      } else if (fault->action == FaultAction::kStall) {
        // The timeout is lifted because a stall may outlast it. Cancelling stall_release_ wakes
        // the waiters, and the request then goes on to its normal answer unless the server is
        // stopping.
        beast::get_lowest_layer(stream).expires_never();
        co_await stall_release_.async_wait(kTuple);
        if (stopping_) break;
      } else {
        reply = FaultReply(*fault);
      }
    }

    // Skipped when a fault has already supplied a reply, so a handshake can be made to fail. A
    // failed authentication is answered as plain HTTP on the same connection.
    if (!reply && beast::websocket::is_upgrade(req) && request.path == "/v1/ws") {
      Env env = MakeEnv();
      auto who = Authenticate(env, request);
      if (auto* fail = std::get_if<Reply>(&who)) {
        reply = *fail;
      } else {
        SetLoggedStatus(log_index, 101);
        // Removed before the stream is moved away, since the closer would otherwise act on the
        // moved-from object.
        closers_.erase(conn_id);
        beast::get_lowest_layer(stream).expires_never();
        co_await ServeWebSocket(std::move(stream), std::move(req), std::get<Principal>(who));
        co_return;
      }
    }
    // Update routes come first, and Dispatch runs only when they give no reply.
    if (!reply) reply = updates_.Route(request);
    if (!reply) {
      Env env = MakeEnv();
      reply = Dispatch(env, request);
    }
    SetLoggedStatus(log_index, reply->status);
    if (download) download->download.status = reply->status;
    // Done before the response is built, so Content-Length includes the padding: a 10-byte body
    // padded by 3 is announced as 13.
    reply->body.append(pad_bytes, ' ');
    if (reply->send_only) {
      co_await WriteCut(stream, *reply, req);
      // The client was promised more bytes than it got, so the connection cannot carry another
      // response.
      break;
    }
    auto res = ToResponse(*reply, req);
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    auto [write_ec, written] = co_await http::async_write(stream, res, kTuple);
    if (write_ec || !res.keep_alive() || stopping_) break;
  }
  if (!stopping_) {
    // Limits the wait for a peer that does not answer the TLS close. When stopping, the step is
    // skipped and the socket is simply closed.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(kTuple);
  }
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().close(ec);
}

// Sends a deliberately short body. The header comes from the full reply, so with a 1000-byte body
// and send_only 100 the client is told 1000 and receives 100.
asio::awaitable<void> TestServer::Impl::WriteCut(TlsStream& stream, const Reply& reply,
                                                  const HttpRequest& req) {
  auto res = ToResponse(reply, req);
  res.keep_alive(false);
  http::response_serializer<http::string_body> sr(res);
  beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
  auto [head_ec, head_n] = co_await http::async_write_header(stream, sr, kTuple);
  if (head_ec) co_return;
  // Capped at the body's size, so a larger send_only sends the whole body instead of reading past
  // its end.
  const size_t n = std::min(*reply.send_only, reply.body.size());
  auto [body_ec, body_n] =
      co_await asio::async_write(stream, asio::buffer(reply.body.data(), n), kTuple);
  if (body_ec) co_return;
  // Keeps the connection open and silent after the partial body until ReleaseStalled or Stop;
  // otherwise it ends at once.
  if (reply.stall_after_send) {
    beast::get_lowest_layer(stream).expires_never();
    co_await stall_release_.async_wait(kTuple);
  }
}

// --- TestServer -------------------------------------------------------------------------------

TestServer::TestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestServer::~TestServer() { Stop(); }

Result<std::unique_ptr<TestServer>> TestServer::Start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  // On failure the Impl is destroyed here, and the error is returned in place of a server.
  RETURN_IF_ERROR(impl->Open());
  return std::unique_ptr<TestServer>(new TestServer(std::move(impl)));
}

std::string TestServer::BaseUrl() const { return impl_->base_url_; }
std::string TestServer::WsUrl() const {
  return "wss://" + impl_->base_url_.substr(std::string_view("https://").size()) + "/v1/ws";
}
uint16_t TestServer::Port() const { return impl_->port_; }
const std::string& TestServer::CaCertPem() const { return impl_->authority_->CaCertPem(); }
void TestServer::Stop() { impl_->Stop(); }

int TestServer::AddFault(Fault fault) {
  std::lock_guard lock(impl_->switch_mu_);
  int id = impl_->next_fault_id_++;
  // A fault with times 0 would never fire, so it is not stored, but its id is still used up and
  // returned.
  if (fault.times != 0) impl_->faults_.emplace_back(id, std::move(fault));
  return id;
}

void TestServer::RemoveFault(int id) {
  std::lock_guard lock(impl_->switch_mu_);
  std::erase_if(impl_->faults_, [id](const auto& f) { return f.first == id; });
}

void TestServer::ClearFaults() {
  {
    std::lock_guard lock(impl_->switch_mu_);
    impl_->faults_.clear();
  }
  // Called after the lock is released, because the server thread takes switch_mu_ in MatchFault
  // and could not reach the release while it was held here.
  ReleaseStalled();
}

void TestServer::ReleaseStalled() {
  // Wakes only requests that are waiting now. The stall fault itself stays in place, so a later
  // match stalls again.
  impl_->OnServerThread([this] { return impl_->stall_release_.cancel(); });
}

void TestServer::SetHealth(Health health) {
  std::lock_guard lock(impl_->switch_mu_);
  impl_->health_ = health;
}

void TestServer::SetUpdateManifest(const std::string& platform, std::string envelope) {
  impl_->updates_.SetManifest(platform, std::move(envelope));
}
void TestServer::PutUpdateFile(const std::string& name, std::string bytes) {
  impl_->updates_.PutFile(name, std::move(bytes));
}
void TestServer::SetUpdateFileBehavior(UpdateFileBehavior behavior) {
  impl_->updates_.SetBehavior(behavior);
}

void TestServer::ScriptSyncPages(std::vector<SyncPage> pages) {
  std::lock_guard lock(impl_->state_.mu);
  // Replaces pages left over from an earlier script rather than adding to them.
  impl_->state_.scripted_sync_pages.assign(std::make_move_iterator(pages.begin()),
                                           std::make_move_iterator(pages.end()));
}

// Returns false, changing nothing, when the post or the comment is unknown.
bool TestServer::AttestMomentComment(const std::string& post_id, const std::string& comment_id,
                                     Bytes attestation) {
  std::lock_guard lock(impl_->state_.mu);
  auto post = impl_->state_.posts.find(post_id);
  if (post == impl_->state_.posts.end()) return false;
  for (Comment& c : post->second.comments) {
    if (c.id != comment_id) continue;
    c.attestation = std::move(attestation);
    return true;
  }
  return false;
}

size_t TestServer::ScriptedSyncPagesLeft() const {
  std::lock_guard lock(impl_->state_.mu);
  return impl_->state_.scripted_sync_pages.size();
}

void TestServer::SetClientPolicy(std::string body) {
  std::lock_guard lock(impl_->switch_mu_);
  impl_->client_policy_ = std::move(body);
}

// Returns how many sessions were closed; without a device it applies to them all.
size_t TestServer::CloseWebSockets(uint16_t code, std::optional<ID16> device) {
  return impl_->OnServerThread([this, code, device] { return impl_->CloseSessions(device, code); });
}

size_t TestServer::DropWebSockets(std::optional<ID16> device) {
  return impl_->OnServerThread([this, device] { return impl_->DropSessions(device); });
}

size_t TestServer::SendFrame(Bytes frame, std::optional<ID16> device) {
  return impl_->OnServerThread(
      [this, device, frame = std::move(frame)] { return impl_->PushFrame(device, frame); });
}

void TestServer::StallWebSocketReads(bool on) {
  impl_->ws_stalled_ = on;
  // The flag is already off when the waiters are woken, so they do not find it still set.
  if (!on) impl_->OnServerThread([this] { return impl_->ws_unstall_.cancel(); });
}

void TestServer::ReportMissingDevices(bool on) { impl_->report_missing_devices_.store(on); }

size_t TestServer::LiveWebSockets(std::optional<ID16> device) const {
  std::lock_guard lock(impl_->live_mu_);
  return device ? impl_->live_.count(*device) : impl_->live_.size();
}

// Stores the envelope before announcing it, so it is in the mailbox whether or not the device is
// connected.
int64_t TestServer::Enqueue(const ID16& device, Bytes envelope) {
  int64_t env_id;
  {
    std::lock_guard lock(impl_->state_.mu);
    env_id = impl_->state_.next_env_id++;
    impl_->state_.mailboxes[device].push_back(MailboxEntry{env_id, envelope, 0});
  }
  // Runs after the state lock is dropped, because the server thread takes the same mutex while
  // serving requests.
  impl_->OnServerThread([this, device, env_id, envelope = std::move(envelope)] {
    impl_->DeliverNew(device, env_id, envelope);
    return true;
  });
  return env_id;
}

std::vector<MailboxEntry> TestServer::Mailbox(const ID16& device) const {
  std::lock_guard lock(impl_->state_.mu);
  // find is used rather than indexing, so looking at an unknown device does not create a mailbox
  // for it.
  auto it = impl_->state_.mailboxes.find(device);
  if (it == impl_->state_.mailboxes.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Creates a bare user and device when they are missing, so a test needs no registration first.
// Returns an empty string if no random bytes are available; otherwise the token is 64 hex digits.
std::string TestServer::IssueToken(const ID16& user, const ID16& device) {
  Bytes raw(32);
  if (!impl_->random_.Fill(raw)) return {};
  std::string token = HexEncode(raw);
  int64_t now = impl_->clock_.NowUnixMillis();
  std::lock_guard lock(impl_->state_.mu);
  State& st = impl_->state_;
  User& u = st.users[user];
  // Version 0 marks a user just created by the line above, and BumpDirectory is called with the id
  // and name already filled in.
  if (u.dir_version == 0) {
    u.id = user;
    u.username = "user-" + IdHex(user);
    st.BumpDirectory(u, "bare");
  }
  auto [dev, added] = st.devices.try_emplace(device);
  if (added) {
    dev->second.id = device;
    dev->second.user = user;
    dev->second.platform = 3;
    dev->second.created_at = now;
    dev->second.last_seen_at = now;
    u.devices.push_back(device);
  }
  // For a device that already existed, the token goes to its recorded owner, not to the user
  // passed in. Times are in milliseconds, so 86400 * 1000 makes it last one day.
  st.tokens[token] = Token{dev->second.user, device, now + int64_t{86400} * 1000};
  return token;
}

void TestServer::RevokeToken(const std::string& token) {
  std::lock_guard lock(impl_->state_.mu);
  impl_->state_.tokens.erase(token);
}

std::optional<Bytes> TestServer::Blob(const ID16& blob_id) const {
  std::lock_guard lock(impl_->state_.mu);
  auto it = impl_->state_.blobs.find(blob_id);
  // A blob whose upload is unfinished is reported as absent.
  if (it == impl_->state_.blobs.end() || !it->second.committed) return std::nullopt;
  return it->second.data;
}

void TestServer::ServeMomentItem(const ID16& viewer, MomentItem item) {
  std::lock_guard lock(impl_->state_.mu);
  impl_->state_.served_moments.push_back(
      ServedMoment{viewer, std::move(item.post_id), std::move(item.author_uid), item.epoch_id,
                   std::move(item.hdr), std::move(item.ct), std::move(item.sig), item.created_at});
}

void TestServer::ClearServedMoments() {
  std::lock_guard lock(impl_->state_.mu);
  impl_->state_.served_moments.clear();
}

// Creates or overwrites the blob as a finished upload. The type needs its full name here because
// the member function Blob hides it.
void TestServer::PutBlob(const ID16& blob_id, Bytes data, const ID16& owner) {
  std::lock_guard lock(impl_->state_.mu);
  ::norvalet::testserver::Blob& b = impl_->state_.blobs[blob_id];
  b.owner = owner;
  // Taken before the move, which may leave data empty.
  b.size = static_cast<int64_t>(data.size());
  b.data = std::move(data);
  b.committed = true;
}

bool TestServer::DropBlob(const ID16& blob_id) {
  std::lock_guard lock(impl_->state_.mu);
  return impl_->state_.blobs.erase(blob_id) > 0;
}

void TestServer::OversizeBlobDownloads(const ID16& blob_id, size_t extra_bytes) {
  std::lock_guard lock(impl_->state_.mu);
  auto it = impl_->state_.blobs.find(blob_id);
  // Does nothing for an unknown blob, so the blob has to be stored first.
  if (it != impl_->state_.blobs.end()) it->second.download_extra = extra_bytes;
}

void TestServer::SetFavoritePinQuota(std::optional<int64_t> bytes) {
  std::lock_guard lock(impl_->state_.mu);
  impl_->state_.favorite_pin_quota = bytes;
}

std::vector<BlobDownload> TestServer::BlobDownloads() const {
  std::lock_guard lock(impl_->log_mu_);
  return impl_->blob_downloads_;
}

std::vector<LoggedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->log_mu_);
  return impl_->requests_;
}

std::vector<LoggedFrame> TestServer::Frames() const {
  std::lock_guard lock(impl_->log_mu_);
  return impl_->frames_;
}

void TestServer::ClearLogs() {
  std::lock_guard lock(impl_->log_mu_);
  impl_->requests_.clear();
  impl_->frames_.clear();
  impl_->blob_downloads_.clear();
}

// The predicate is tested at once and again after each log change; the result is false if it still
// fails at the timeout. It runs with log_mu_ held, so it should read only its argument: calling
// Requests() from it would take the same mutex again.
bool TestServer::AwaitRequests(const std::function<bool(const std::vector<LoggedRequest>&)>& pred,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->log_mu_);
  return impl_->log_cv_.wait_for(lock, timeout, [&] { return pred(impl_->requests_); });
}

bool TestServer::AwaitFrames(const std::function<bool(const std::vector<LoggedFrame>&)>& pred,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->log_mu_);
  return impl_->log_cv_.wait_for(lock, timeout, [&] { return pred(impl_->frames_); });
}

// Waits for exactly n sessions, not at least n, so it serves for disconnects too, with n as 0.
bool TestServer::AwaitLiveWebSockets(size_t n, std::optional<ID16> device,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->live_mu_);
  return impl_->live_cv_.wait_for(lock, timeout, [&] {
    return (device ? impl_->live_.count(*device) : impl_->live_.size()) == n;
  });
}

}  // namespace norvalet::testserver
