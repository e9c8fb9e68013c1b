#include "core/rpc/server.h"

#include <execinfo.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>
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

}  // namespace

Result<Request> ParseRequest(std::string_view line) {
  // The JSON reader stops at a raw NUL byte as if the text ended there; a line holding one is
  // not one JSON value, whatever comes before it.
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

Server::Server(Writer out, Clock* clock, WorkerLimits limits)
    : out_(std::move(out)), clock_(clock ? clock : &DefaultClock()), pool_(limits, clock_) {}

void Server::Handle(std::string method, Handler handler) {
  if (handlers_.contains(method)) {
    log::Error(fmt::format("rpc: 方法重复注册: {}", method));
    std::abort();
  }
  handlers_.emplace(std::move(method), std::move(handler));
}

std::optional<Handler> Server::Lookup(std::string_view method) const {
  auto it = handlers_.find(method);
  if (it == handlers_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Server::Methods() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [method, handler] : handlers_) out.push_back(method);
  return out;
}

void Server::Replace(std::string method, Handler handler) {
  handlers_.insert_or_assign(std::move(method), std::move(handler));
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
    // What one read brought in starts together: one hand-over to the pool, one wake-up.
    if (!lines.HasBufferedLine()) StartBatch();
  }
  StartBatch();

  WakeSignal all_done;
  std::thread watcher([&] {
    wg_.Wait();
    all_done.Notify();
  });
  clock_->Sleep(Context::Background(), kDrainGrace, &all_done);
  cancel();
  wg_.Wait();
  watcher.join();
  return result;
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
  Start(ctx, std::move(*req));
}

void Server::Start(const Context& ctx, Request req) {
  batch_ids_.push_back(req.id);
  wg_.Add();
  batch_.push_back([this, ctx, req = std::move(req)]() mutable {
    {
      // Moved out so that what the request holds goes while the server is certainly still
      // there; the count is the last touch, as Serve may return right after it.
      const Context task_ctx = std::move(ctx);
      const Request task_req = std::move(req);
      Dispatch(task_ctx, task_req);
    }
    wg_.Done();
  });
}

void Server::StartBatch() {
  if (batch_.empty()) return;
  if (Status queued = pool_.Submit(batch_); !queued) {
    batch_.clear();
    for (uint64_t id : batch_ids_) {
      wg_.Done();
      log::Error("无法启动请求任务", {{"err", queued.error()}});
      RespondErr(id, Internal(fmt::format("无法启动请求任务: {}", queued.error().Text())));
    }
  }
  batch_ids_.clear();
}

std::expected<std::string, RpcError> Server::CallSync(const Context& ctx, std::string_view method,
                                                      const Params& params) {
  try {
    auto it = handlers_.find(method);
    if (it == handlers_.end()) {
      return std::unexpected(BadRequest(fmt::format("未知方法: {}", method)));
    }
    Result<Reply> reply = it->second(ctx, params);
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
  } catch (const std::exception& e) {
    return std::unexpected(Panicked(method, e.what()));
  } catch (...) {
    return std::unexpected(Panicked(method, "未知异常"));
  }
}

void Server::Dispatch(const Context& ctx, const Request& req) {
  auto result = CallSync(ctx, req.m, req.p);
  if (!result) return RespondErr(req.id, result.error());
  std::string frame;
  frame.reserve(48 + result->size());
  frame += R"({"t":"res","id":)";
  frame += fmt::format_int(req.id).c_str();
  frame += R"(,"ok":true)";
  if (!result->empty()) {
    frame += R"(,"p":)";
    frame += *result;
  }
  frame += "}\n";
  Write(frame);
}

void Server::RespondErr(uint64_t id, const RpcError& err) {
  std::string e;
  try {
    e = Dump(err.ToJson());
  } catch (const nlohmann::json::exception& ex) {
    log::Error("帧序列化失败", {{"err", ex.what()}});
    return;
  }
  Write(fmt::format(R"({{"t":"res","id":{},"ok":false,"e":{}}})"
                    "\n",
                    id, e));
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
