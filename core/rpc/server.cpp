// Design note: reading, answering and the output.
//
// The reading thread reads a buffer of request lines, answers the cheap ones itself into one
// text, hands the rest to the pool together, and puts its text on the output (frame_writer.h):
// it never waits for the client to read, and neither does any thread that answers or emits. So
// a client that stops reading while it writes on is still read from, and every answer waits on
// the output, in order, until the client reads again.
//
// What the output may hold is bounded by output_limit_ (kOutputLimitBytes). At the end of each
// read, an output holding its bound or more pauses the reader until it has drained to half: no
// further request is read meanwhile, so the client's writes back up in the input pipe and, once
// it is full, hold the client itself; that is the flow control beyond the bound. Requests read
// before the pause still run and are answered: the output may pass its bound by their answers
// (at most what one read's requests answer, plus whatever the pool still held), and by events
// emitted meanwhile; the session's steady stream of events waits for room itself
// (AwaitOutputRoom) and leaves the back-pressure to its own bounded queue. A pause ends too when
// the input has ended: what is left in it is read, and serving ends as usual.
//
// No deadlock: the only thread that waits for the client is the output's own, and it holds
// nothing anyone else waits for; a reader that has gone fails the writes and so drains the
// output. The first pause of a stall is logged ("输出积压，暂停读取"); a pause that begins
// within kStallSpan of the last one's end belongs to the same stall and is not.
//
// At the end of input the output gets what the handlers still answer, for as long as it keeps
// taking bytes: an output that has taken nothing for FrameWriter::kStuckAfter does not hold up
// the end of service (its frames are lost with the client that would not read them).
#include "core/rpc/server.h"

#include <execinfo.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>

#include "core/base/log.h"

namespace norvalet::rpc {
namespace {

constexpr auto kReplace = Json::error_handler_t::replace;

// Invalid UTF-8 in a text (a server's message, a file name) becomes U+FFFD instead of throwing,
// and without indentation no line feed ever enters a frame.
template <class J>
std::string Dump(const J& v) {
  return v.dump(-1, ' ', false, kReplace);
}

struct RequestHead {
  std::string t;
  uint64_t id = 0;
  std::string m;
};

void DecodeFields(FieldReader& r, RequestHead& h) {
  r("t", h.t);
  r("id", h.id);
  r("m", h.m);
}

// The frames that lead to the fault are gone by the time it is caught; what is left shows
// which task it was.
std::string StackText() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += names ? names.get()[i] : fmt::format("{}", frames[i]);
  }
  return out;
}

RpcError Panicked(std::string_view method, std::string_view what) {
  log::Error("方法处理 panic", {{"method", method}, {"panic", what}, {"stack", StackText()}});
  return Internal(fmt::format("内部错误: {}", what));
}

// The reader's answers go out once the read is dealt with, or sooner once they are this long:
// about what a pipe holds.
constexpr size_t kAnsweredFlushBytes = 64 * 1024;
// Pauses of reading this close together are one stall, logged once.
constexpr std::chrono::minutes kStallSpan{1};
// While reading is paused, how often it looks whether the input has ended.
constexpr std::chrono::milliseconds kHangupCheck{100};

// Appends the response line of request id to out; nothing when the error cannot be written
// (logged).
void AppendResponseFrame(std::string& out, uint64_t id,
                         const std::expected<std::string, RpcError>& result) {
  if (!result) {
    std::string e;
    try {
      e = Dump(result.error().ToJson());
    } catch (const nlohmann::json::exception& ex) {
      log::Error("帧序列化失败", {{"err", ex.what()}});
      return;
    }
    fmt::format_to(std::back_inserter(out),
                   R"({{"t":"res","id":{},"ok":false,"e":{}}})"
                   "\n",
                   id, e);
    return;
  }
  out.reserve(out.size() + 48 + result->size());
  out += R"({"t":"res","id":)";
  out += fmt::format_int(id).c_str();
  out += R"(,"ok":true)";
  if (!result->empty()) {
    out += R"(,"p":)";
    out += *result;
  }
  out += "}\n";
}

}  // namespace

Result<Request> ParseRequestDocument(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return Fail(Error("帧含未转义的 NUL 字节"));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error(e.what()));
  }
  Request req;
  if (doc.is_null()) return req;
  if (!doc.is_object()) {
    return Fail(Error(fmt::format("帧应为对象，实际为{}", FieldReader::TypeName(doc))));
  }
  RequestHead head;
  if (std::string why = FieldReader::DecodeObject(doc, head); !why.empty()) {
    return Fail(Error(std::move(why)));
  }
  req.t = std::move(head.t);
  req.id = head.id;
  req.m = std::move(head.m);
  if (nlohmann::json* p = FindMember(doc, "p")) req.p = Params(std::move(*p));
  return req;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The form in which the user interface writes every request: {"t":"req","id":N,"m":"name"},
// optionally with ,"p":V before the closing brace, no blanks, the method name without escapes.
// Read directly it costs a fraction of building the document first; a line in any other form,
// or one this reading is unsure of, is left to the general parse, which reads this form the
// same way.
std::optional<Request> ParseCanonicalRequest(std::string_view line) {
  constexpr std::string_view kHead = R"({"t":"req","id":)";
  constexpr std::string_view kMethod = R"(,"m":")";
  constexpr std::string_view kParams = R"(,"p":)";
  if (!line.starts_with(kHead)) return std::nullopt;
  size_t i = kHead.size();
  if (i == line.size() || !IsDigit(line[i])) return std::nullopt;
  // JSON has no leading zeros; the general parse refuses them.
  if (line[i] == '0' && i + 1 < line.size() && IsDigit(line[i + 1])) return std::nullopt;
  Request req;
  for (; i < line.size() && IsDigit(line[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(line[i] - '0');
    if (req.id > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    req.id = req.id * 10 + digit;
  }
  if (line.substr(i, kMethod.size()) != kMethod) return std::nullopt;
  i += kMethod.size();
  const size_t name_begin = i;
  for (; i < line.size() && line[i] != '"'; ++i) {
    // Escapes, control characters and anything beyond ASCII are the general parse's to read.
    if (line[i] == '\\' || static_cast<unsigned char>(line[i]) < 0x20 ||
        static_cast<unsigned char>(line[i]) > 0x7e) {
      return std::nullopt;
    }
  }
  if (i == line.size()) return std::nullopt;
  req.m.assign(line.substr(name_begin, i - name_begin));
  ++i;
  req.t = "req";
  const std::string_view rest = line.substr(i);
  if (rest == "}") return req;
  if (!rest.starts_with(kParams) || !rest.ends_with('}')) return std::nullopt;
  const std::string_view value = rest.substr(kParams.size(), rest.size() - kParams.size() - 1);
  // A value followed by more members fails here as one value and goes the general way.
  nlohmann::json p = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
  if (p.is_discarded()) return std::nullopt;
  req.p = Params(std::move(p));
  return req;
}

}  // namespace

Result<Request> ParseRequest(std::string_view line) {
  // The JSON reader stops at a raw NUL byte as if the text ended there; a line holding one is
  // not one JSON value, whatever comes before it.
  if (line.find('\0') != std::string_view::npos) return Fail(Error("帧含未转义的 NUL 字节"));
  if (std::optional<Request> req = ParseCanonicalRequest(line)) return std::move(*req);
  return ParseRequestDocument(line);
}

Server::Server(Writer out, Clock* clock, WorkerLimits limits)
    : out_(std::move(out)), clock_(clock ? clock : &DefaultClock()), pool_(limits, clock_) {}

Server::Server(std::unique_ptr<Output> out, Clock* clock, WorkerLimits limits)
    : out_(std::move(out)), clock_(clock ? clock : &DefaultClock()), pool_(limits, clock_) {}

void Server::Handle(std::string method, Handler handler) {
  if (handlers_.contains(method)) {
    log::Error(fmt::format("rpc: 方法重复注册: {}", method));
    std::abort();
  }
  handlers_.emplace(std::move(method), Entry{.now = std::move(handler), .deferred = nullptr});
}

void Server::HandleDeferred(std::string method, DeferredHandler handler) {
  if (handlers_.contains(method)) {
    log::Error(fmt::format("rpc: 方法重复注册: {}", method));
    std::abort();
  }
  handlers_.emplace(std::move(method), Entry{.now = nullptr, .deferred = std::move(handler)});
}

std::optional<Handler> Server::Lookup(std::string_view method) const {
  auto it = handlers_.find(method);
  if (it == handlers_.end()) return std::nullopt;
  if (it->second.now) return it->second.now;
  std::string name(method);
  return [this, name](const Context& ctx, const Params& params) -> Result<Reply> {
    Answered answered = const_cast<Server*>(this)->CallSync(ctx, name, params);
    if (!answered) return Fail(answered.error());
    if (answered->empty()) return Reply();
    return Reply(Json::parse(*answered));
  };
}

std::vector<std::string> Server::Methods() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [method, entry] : handlers_) out.push_back(method);
  return out;
}

void Server::AnswerWhereRead(std::span<const std::string_view> methods) {
  for (std::string_view m : methods) {
    if (!handlers_.contains(m)) {
      log::Error(fmt::format("rpc: 未注册的方法: {}", m));
      std::abort();
    }
    where_read_.emplace(m);
  }
}

void Server::Replace(std::string method, Handler handler) {
  handlers_.insert_or_assign(std::move(method),
                             Entry{.now = std::move(handler), .deferred = nullptr});
}

Status Server::Serve(const Context& ctx, Reader& input) {
  auto [serve_ctx, cancel] = WithCancel(ctx);
  LineReader lines(input);
  Status result = Ok();
  for (;;) {
    auto frame = lines.ReadFrame();
    if (!frame) {
      result = Fail(frame.error());
      break;
    }
    if (!*frame) break;
    HandleLine(serve_ctx, **frame);
    // What one read brought in starts together: one hand-over to the pool; then the reader's
    // own answers, in one write, while the pool works.
    if (!lines.HasBufferedLine()) {
      StartBatch();
      FlushAnswered();
      PauseWhileBacklogged(input);
    } else if (answered_.size() >= kAnsweredFlushBytes) {
      FlushAnswered();
    }
  }
  StartBatch();
  FlushAnswered();

  WakeSignal all_done;
  std::thread watcher([&] {
    wg_.Wait();
    all_done.Notify();
  });
  clock_->Sleep(Context::Background(), kDrainGrace, &all_done);
  cancel();
  wg_.Wait();
  watcher.join();
  (void)out_.Drain(FrameWriter::kStuckAfter);
  return result;
}

void Server::PauseWhileBacklogged(const Reader& input) {
  if (out_.Backlog() < output_limit_) return;
  const Clock::TimePoint now = clock_->Now();
  if (!last_pause_end_ || now - *last_pause_end_ >= kStallSpan) {
    log::Warn("输出积压，暂停读取", {{"queued", out_.Backlog()}, {"limit", output_limit_}});
  }
  while (!input.HungUp() && !out_.AwaitBacklogBelow(output_limit_ / 2, kHangupCheck)) {
  }
  last_pause_end_ = clock_->Now();
}

void Server::HandleLine(const Context& ctx, std::string_view line) {
  if (line.empty()) return;
  auto req = ParseRequest(line);
  if (!req) {
    log::Error("收到无法解析的帧", {{"err", req.error()}, {"bytes", line.size()}});
    return;
  }
  if (req->t != "req") {
    log::Error("收到非请求帧", {{"type", req->t}});
    return;
  }
  if (where_read_.contains(req->m)) {
    AppendResponseFrame(answered_, req->id, CallSync(ctx, req->m, req->p));
    return;
  }
  Start(ctx, std::move(*req));
}

void Server::FlushAnswered() {
  if (answered_.empty()) return;
  Write(answered_);
  answered_.clear();
}

void Server::Start(const Context& ctx, Request req) {
  batch_ids_.push_back(req.id);
  wg_.Add();
  auto pending = std::make_shared<Pending>(this);
  batch_.push_back([this, ctx, req = std::move(req), pending = std::move(pending)]() mutable {
    {
      // Moved out so that what the request holds goes while the server is certainly still
      // there; the count is the last touch, as Serve may return right after it.
      const Context task_ctx = std::move(ctx);
      const Request task_req = std::move(req);
      Dispatch(task_ctx, task_req, pending);
    }
    pending.reset();
  });
}

void Server::StartBatch() {
  if (batch_.empty()) return;
  if (Status queued = pool_.Submit(batch_); !queued) {
    // Each dropped task lets go of its count.
    batch_.clear();
    for (uint64_t id : batch_ids_) {
      log::Error("无法启动请求任务", {{"err", queued.error()}});
      RespondErr(id, Internal(fmt::format("无法启动请求任务: {}", queued.error().Text())));
    }
  }
  batch_ids_.clear();
}

namespace {

Answered ToAnswered(std::string_view method, Result<Reply> reply) {
  if (!reply) {
    if (const RpcError* e = FindRpcError(reply.error())) return std::unexpected(*e);
    return std::unexpected(Internal(reply.error().Text()));
  }
  if (!reply->has_value()) return std::string();
  try {
    return Dump(**reply);
  } catch (const nlohmann::json::exception& e) {
    log::Error("响应序列化失败", {{"method", method}, {"err", e.what()}});
    return std::unexpected(Internal(fmt::format("响应序列化失败: {}", e.what())));
  }
}

}  // namespace

struct Answer::State {
  std::string method;
  std::move_only_function<void(Answered)> sink;
  std::atomic<bool> answered{false};

  // The sink goes (with what it holds) as soon as it has run.
  void Give(Answered a) {
    if (answered.exchange(true)) return;
    auto run = std::move(sink);
    run(std::move(a));
  }
  ~State() {
    if (!answered.load()) Give(std::unexpected(Internal(fmt::format("请求未作答: {}", method))));
  }
};

void Answer::operator()(Result<Reply> reply) const {
  state_->Give(ToAnswered(state_->method, std::move(reply)));
}

void Server::Call(const Context& ctx, std::string_view method, const Params& params,
                  std::move_only_function<void(Answered)> sink) {
  auto state = std::make_shared<Answer::State>();
  state->method = std::string(method);
  state->sink = std::move(sink);
  try {
    auto it = handlers_.find(method);
    if (it == handlers_.end()) {
      state->Give(std::unexpected(BadRequest(fmt::format("未知方法: {}", method))));
      return;
    }
    if (it->second.deferred) {
      it->second.deferred(ctx, params, Answer(state));
      return;
    }
    state->Give(ToAnswered(method, it->second.now(ctx, params)));
  } catch (const std::exception& e) {
    state->Give(std::unexpected(Panicked(method, e.what())));
  } catch (...) {
    state->Give(std::unexpected(Panicked(method, "未知异常")));
  }
}

Answered Server::CallSync(const Context& ctx, std::string_view method, const Params& params) {
  // Every handler but a deferred one has answered by the time Call returns: no wait to set up
  // for the methods answered where read.
  if (auto it = handlers_.find(method); it == handlers_.end() || it->second.now) {
    std::optional<Answered> answered;
    Call(ctx, method, params, [&answered](Answered a) { answered.emplace(std::move(a)); });
    return std::move(*answered);
  }
  return AwaitAnswer<Answered>([&](auto answer) { Call(ctx, method, params, std::move(answer)); });
}

void Server::Dispatch(const Context& ctx, const Request& req, std::shared_ptr<Pending> pending) {
  Call(ctx, req.m, req.p, [this, id = req.id, pending = std::move(pending)](Answered a) {
    std::string frame;
    AppendResponseFrame(frame, id, a);
    if (!frame.empty()) Write(frame);
  });
}

void Server::RespondErr(uint64_t id, const RpcError& err) {
  std::string frame;
  AppendResponseFrame(frame, id, std::unexpected(err));
  if (!frame.empty()) Write(frame);
}

void Server::Emit(std::string_view name) {
  try {
    Write(fmt::format(R"({{"t":"evt","n":{}}})"
                      "\n",
                      Dump(Json(name))));
  } catch (const nlohmann::json::exception& e) {
    log::Error("帧序列化失败", {{"err", e.what()}});
  }
}

void Server::Emit(std::string_view name, const Json& payload) {
  std::string p;
  try {
    p = Dump(payload);
  } catch (const nlohmann::json::exception& e) {
    log::Error("事件序列化失败", {{"event", name}, {"err", e.what()}});
    return;
  }
  try {
    Write(fmt::format(R"({{"t":"evt","n":{},"p":{}}})"
                      "\n",
                      Dump(Json(name)), p));
  } catch (const nlohmann::json::exception& e) {
    log::Error("帧序列化失败", {{"err", e.what()}});
  }
}

void Server::EmitChanged(std::string_view table, std::string_view scope) {
  Json payload = {{"table", table}};
  if (!scope.empty()) payload["scope"] = scope;
  Emit("changed", payload);
}

}  // namespace norvalet::rpc
