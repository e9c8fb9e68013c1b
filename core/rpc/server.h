// The server side of the JSON-lines link with the user interface: request lines in, response and
// event lines out. A request for one of the methods named cheap (AnswerWhereRead: they only read
// memory) is answered by the reading thread itself, before it reads on: a thread hand-off and its
// wake-ups would cost several times what such a request does. Every other request runs on a task
// of its own (on the server's worker pool, which never lets a long request hold up a short one).
// Each is answered when its handler returns, so answers come in any order and the client matches
// them by id. A deferred handler (HandleDeferred) answers later, from whatever thread finishes
// its work, through the Answer it is given: a request that would only wait on its worker (for the
// commit that holds its write) gives the worker back meanwhile. Every line goes out whole,
// whichever thread writes it, and no thread that writes one waits for the client to read it
// (frame_writer.h); how far output may back up before the reader stops reading is noted at the
// top of server.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/sync.h"
#include "core/rpc/decode.h"
#include "core/rpc/errors.h"
#include "core/rpc/frame_writer.h"
#include "core/rpc/framing.h"
#include "core/rpc/output.h"
#include "core/rpc/worker_pool.h"

namespace norvalet::rpc {

// Results and payloads keep their members in the order they were built.
using Json = nlohmann::ordered_json;

// A handler's answer: the value for the response's "p", or nothing (no "p" at all).
using Reply = std::optional<Json>;
// Fails with an RpcError (ToError) for a specific code; any other error is answered "internal"
// with its text, so handlers run their failures through Translate first.
using Handler = std::function<Result<Reply>(const Context& ctx, const Params& params)>;

// What a request is answered with: the result's JSON text (empty for no result) or the error.
using Answered = std::expected<std::string, RpcError>;

// The answer of a deferred request, to be given once, from any thread. A request whose Answer
// (and every copy) is gone unanswered is answered "internal"; one whose handler throws before it
// answered is answered as a throwing handler is.
class Answer {
 public:
  struct State;
  explicit Answer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Answers reply (a failure as a handler's failure is answered); later calls do nothing.
  void operator()(Result<Reply> reply) const;

 private:
  std::shared_ptr<State> state_;
};
// A handler that answers through answer, now or later; ctx stays valid in its copies until then.
using DeferredHandler =
    std::function<void(const Context& ctx, const Params& params, Answer answer)>;

// After the end of input, running handlers get this long before their context is cancelled.
inline constexpr std::chrono::seconds kDrainGrace{2};
// Output queued for a client that does not read, beyond which the server stops reading requests
// (server.cpp): far above any burst of answers and events the user interface causes.
inline constexpr size_t kOutputLimitBytes = 32 << 20;

// A request frame: {"t":"req","id":…,"m":…,"p":…}.
struct Request {
  std::string t;
  uint64_t id = 0;
  std::string m;
  Params p;
};

// Parses one input line; the failure says why (for the log only).
Result<Request> ParseRequest(std::string_view line);
// The same through the whole document, whatever the line's form; ParseRequest reads the form
// the user interface writes without it. For tests that hold the two to the same answers.
Result<Request> ParseRequestDocument(std::string_view line);

class Server {
 public:
  // clock times the grace period at the end of input and the pool's long requests; the system
  // clock when null.
  explicit Server(Writer out, Clock* clock = nullptr, WorkerLimits limits = {});
  explicit Server(std::unique_ptr<Output> out, Clock* clock = nullptr, WorkerLimits limits = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a handler during start-up. A method registered twice is a programming error that
  // stops the process with "rpc: 方法重复注册: <method>".
  void Handle(std::string method, Handler handler);
  // The same for a handler that answers later (see Answer).
  void HandleDeferred(std::string method, DeferredHandler handler);
  // For wrappers that take over a method registered before them. A deferred method's handler
  // waits for its answer.
  std::optional<Handler> Lookup(std::string_view method) const;
  void Replace(std::string method, Handler handler);
  // The registered methods, in name order.
  std::vector<std::string> Methods() const;
  // Names methods to answer on the reading thread. Only for methods whose handler never waits
  // (for a lock held across I/O, a database connection, the network): while one runs, no other
  // request is read. Naming a method that is not registered is a programming error that stops
  // the process with "rpc: 未注册的方法: <method>".
  void AnswerWhereRead(std::span<const std::string_view> methods);
  // Sets the output bound (kOutputLimitBytes unless set); before Serve.
  void LimitOutput(size_t bytes) { output_limit_ = bytes; }

  // Reads and answers request lines until the input ends, then gives running handlers
  // kDrainGrace, cancels their context and waits for all of them. No error at end of input;
  // kErrFrameTooLarge or the read error otherwise. Registration must be complete by now.
  Status Serve(const Context& ctx, Reader& input);

  // Runs one method's handler: its result's JSON text (empty for no result) or the error to
  // answer. A handler that throws is answered "internal" "内部错误: <what>". A deferred one is
  // waited for.
  Answered CallSync(const Context& ctx, std::string_view method, const Params& params);

  // Writes one event frame; safe from any thread, at any time, also after Serve has returned.
  void Emit(std::string_view name);
  void Emit(std::string_view name, const Json& payload);
  // The "changed" notice of a table; scope is left out when empty.
  void EmitChanged(std::string_view table, std::string_view scope = {});
  // Waits while the output holds its bound or more, until ctx ends: for a steady source of
  // events (the session's), whose own queue then takes the back-pressure.
  void AwaitOutputRoom(const Context& ctx) { (void)out_.AwaitBacklogBelow(output_limit_, ctx); }

 private:
  // Decides what one input line is: skipped, logged as unusable, or a request to start.
  void HandleLine(const Context& ctx, std::string_view line);
  // Adds the request's task to the batch; StartBatch hands the batch to the pool.
  void Start(const Context& ctx, Request req);
  void StartBatch();
  struct Entry {
    Handler now;
    DeferredHandler deferred;  // set instead of now for a deferred method
  };
  // Runs a method's handler; its answer goes to sink (once, perhaps later, from another thread).
  void Call(const Context& ctx, std::string_view method, const Params& params,
            std::move_only_function<void(Answered)> sink);
  // One accepted request's count in wg_, let go when the last holder of it goes: the task that
  // runs the request, and the answer of a deferred one.
  struct Pending {
    explicit Pending(Server* s) : server(s) {}
    ~Pending() { server->wg_.Done(); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    Server* server;
  };
  void Dispatch(const Context& ctx, const Request& req, std::shared_ptr<Pending> pending);
  void RespondErr(uint64_t id, const RpcError& err);
  // Writes what the reader has answered since its last read.
  void FlushAnswered();
  // Before the next read: while the output holds its bound, waits until it has drained to half
  // (or the input has ended).
  void PauseWhileBacklogged(const Reader& input);
  // frame is one whole line, its line feed included.
  void Write(std::string_view frame) { out_.Write(frame); }

  std::map<std::string, Entry, std::less<>> handlers_;
  std::set<std::string, std::less<>> where_read_;
  FrameWriter out_;
  Clock* clock_;
  // Counts requests from their acceptance to the moment their task has let go of them.
  WaitGroup wg_;
  // The requests read but not yet handed to the pool, and their IDs; touched by Serve only.
  std::vector<Task> batch_;
  std::vector<uint64_t> batch_ids_;
  // The reader's own answers not yet written; touched by Serve only.
  std::string answered_;
  size_t output_limit_ = kOutputLimitBytes;
  // When the last pause of reading ended; touched by Serve only.
  std::optional<Clock::TimePoint> last_pause_end_;
  // Last, so that its threads are joined before the members they could touch go away.
  WorkerPool pool_;
};

}  // namespace norvalet::rpc
