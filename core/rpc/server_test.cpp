/*
 * Runs the RPC server against in-memory streams and real pipes and checks the exact frames it
 * writes. Most tests register handlers, feed request lines through Serve, then compare the
 * captured lines, the log records, or both. Handlers may finish on other threads, so tests compare
 * without order unless signals or a single worker fix it. Drain and long-request timing runs on a
 * fake clock that the test advances once the server is known to be sleeping on it. The last tests
 * cover emitted events, direct calls to handlers, and misuse that stops the process.
 */
#include "core/rpc/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/sync.h"
#include "testing/support/lines.h"
#include "testing/support/wait.h"

namespace norvalet::rpc {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Collects the frames the server writes: whole lines, one or more per write call.
class Output {
 public:
  // The callback keeps a pointer to this object, so an Output is declared before the Server that
  // writes to it and is destroyed after it. The checks inside run on whichever thread the server
  // writes from.
  Writer writer() {
    return [this](std::string_view text) -> Status {
      // Both checks state the framing rule: a write carries at least one frame and ends with a
      // newline. A frame split over two writes would be stored as two broken lines, and the later
      // comparisons would be hard to read.
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '\n') << "a write that ends inside a frame";
      std::lock_guard lock(mu_);
      for (std::string& line : testsupport::SplitLines(text)) {
        EXPECT_FALSE(line.empty());
        lines_.push_back(std::move(line));
      }
      cv_.notify_all();
      return Ok();
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Blocks until n lines are there; the bound only keeps a broken build from hanging.
  bool Await(size_t n) {
    std::unique_lock lock(mu_);
    // The predicate counts lines already stored, so lines that arrived before the call are not
    // missed. On a timeout this returns false, which callers turn into a fatal failure.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Redirects the process-wide log sink into a vector for the life of the object. Tests declare it
// ahead of the server, so it is destroyed last and no log line from the server reaches a dead
// object. Since the sink is shared, only one capture can be active at a time.
class LogCapture {
 public:
  LogCapture() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      records_.emplace_back(line);
    });
  }
  // Replaces the callback that points at this object before its mutex and vector go away.
  ~LogCapture() { log::SetSink({}); }
  std::vector<std::string> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> records_;
};

// Tells a missing "p" from a null one. With no "p" it returns no payload, so the answer has no "p"
// either; with "p":null the params are not empty, so the answer carries "p":null.
Result<Reply> Echo(const Context&, const Params& params) {
  if (params.empty()) return std::nullopt;
  return Json(params.value());
}

// Input the test writes to while the server reads it.
class Pipe {
 public:
  // Creates a real descriptor pair, so a test can hold the input open, send requests in stages and
  // decide when the server sees the end of input.
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    CloseWrite();
    ::close(fds_[0]);
  }
  // ASSERT_TRUE needs a function that returns void, and on failure it leaves only Send, not the
  // calling test. The call blocks while the kernel's pipe buffer is full, which the tests on
  // paused reading rely on.
  void Send(std::string_view line) { ASSERT_TRUE(FdWriter(fds_[1])(line).has_value()); }
  void CloseWrite() {
    // Setting the descriptor to -1 makes a second call do nothing. The destructor calls this again
    // after tests that have already closed the write end, and closing the old number twice could
    // hit a descriptor opened since.
    if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
  }
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// One request line per method, numbered from 1 in order; a method may carry its "p" after a
// space ("now [7]").
std::string RequestLines(std::initializer_list<std::string_view> methods) {
  std::string out;
  uint64_t id = 0;
  for (std::string_view m : methods) {
    // Without a space, find returns npos and substr(0, npos) takes the whole entry as the method
    // name.
    const size_t space = m.find(' ');
    out += R"({"t":"req","id":)" + std::to_string(++id) + R"(,"m":")" +
           std::string(m.substr(0, space)) + '"';
    if (space != std::string_view::npos) out += R"(,"p":)" + std::string(m.substr(space + 1));
    out += "}\n";
  }
  return out;
}

// The end of the text is the end of input, at which Serve waits for running handlers and their
// answers. That is why callers may compare the captured lines as soon as this returns.
Status ServeText(Server& server, const std::string& text,
                 const Context& ctx = Context::Background()) {
  std::istringstream in(text);
  StreamReader reader(in);
  return server.Serve(ctx, reader);
}

TEST(ServeTest, FramingTable) {
  LogCapture logs;
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  server.Handle("echo", Echo);
  // Returns only whether the value is an array, so the test on deep nesting does not have to write
  // the 200000 levels back out.
  server.Handle("depth", [](const Context&, const Params& p) -> Result<Reply> {
    return Json(p.value().is_array());
  });

  // Blank lines, with or without a carriage return, leave neither an answer nor a log record. The
  // other cases are text that is not JSON, frames of another type, a wrongly typed "t", a negative
  // id, missing fields, upper-case keys, NUL bytes, very deep nesting, and the largest 64-bit id
  // on a last line that has no newline.
  const std::string input =
      "\n"
      "\r\n"
      "notjson!\n"
      R"({"t":"res","id":1})"
      "\n"
      R"({"t":"evt","n":"x"})"
      "\n"
      R"({"t":5,"id":2,"m":"echo"})"
      "\n"
      R"({"t":"req","id":-1,"m":"echo"})"
      "\n"
      R"({"t":"req","id":5,"m":"no.such"})"
      "\n"
      R"({"t":"req","id":6})"
      "\n"
      R"({"t":"req","m":"echo","p":{"a":1}})"
      "\n"
      R"({"T":"req","ID":7,"M":"echo"})"
      "\r\n"
      R"({"t":"req","id":8,"m":"echo","p":null})"
      "\n" +
      // A raw NUL byte ends the JSON reader's text; such a line is not a request at all.
      std::string(R"({"t":"req","id":10,"m":"echo"})" "\0" R"(junk)" "\n", 36) +
      std::string(R"({"t":"req","id":11,"m":"echo"})" "\0" "\n", 32) +
      R"({"t":"req","id":12,"m":"echo","p":"a\u0000b"})"
      "\n"
      R"({"t":"req","id":9,"m":"depth","p":)" +
      std::string(200000, '[') + std::string(200000, ']') + "}\n" +
      R"({"t":"req","id":18446744073709551615,"m":"echo","p":"end"})";
  ASSERT_TRUE(ServeText(server, input).has_value());

  // Eight requests are answered. A missing id is answered as 0, a missing method counts as an
  // unknown one with an empty name, and "T", "ID" and "M" are accepted as keys. The order is left
  // open because handlers run on the pool.
  EXPECT_THAT(
      out.lines(),
      UnorderedElementsAreArray({
          R"({"t":"res","id":5,"ok":false,"e":{"code":"bad_request","msg":"未知方法: no.such"}})",
          R"({"t":"res","id":6,"ok":false,"e":{"code":"bad_request","msg":"未知方法: "}})",
          R"({"t":"res","id":0,"ok":true,"p":{"a":1}})",
          R"({"t":"res","id":7,"ok":true})",
          R"({"t":"res","id":8,"ok":true,"p":null})",
          R"({"t":"res","id":12,"ok":true,"p":"a\u0000b"})",
          R"({"t":"res","id":9,"ok":true,"p":true})",
          R"({"t":"res","id":18446744073709551615,"ok":true,"p":"end"})",
      }));

  const auto records = logs.records();
  // The seven records follow input order, since the reading side logs them: the bad text, the
  // "res" frame, the "evt" frame, the numeric "t", the negative id and the two lines with a NUL.
  ASSERT_EQ(records.size(), 7u) << testing::PrintToString(records);
  EXPECT_THAT(records[0], HasSubstr("msg=收到无法解析的帧"));
  EXPECT_THAT(records[0], HasSubstr("bytes=8"));
  EXPECT_THAT(records[1], HasSubstr("msg=收到非请求帧 type=res"));
  EXPECT_THAT(records[2], HasSubstr("msg=收到非请求帧 type=evt"));
  EXPECT_THAT(records[3], HasSubstr("msg=收到无法解析的帧"));
  EXPECT_THAT(records[4], HasSubstr("msg=收到无法解析的帧"));
  EXPECT_THAT(records[5], HasSubstr("msg=收到无法解析的帧"));
  // The byte count takes in what follows the NUL but not the newline: 30 bytes of JSON, the NUL
  // and "junk" make 35. The next line has only the NUL after its JSON, which makes 31.
  EXPECT_THAT(records[5], HasSubstr("bytes=35"));
  EXPECT_THAT(records[6], HasSubstr("bytes=31"));
}

// The form the user interface writes is read without building the document; every line, in that
// form or near it, must come out as the whole document's reading gives it.
TEST(ParseRequestTest, TheUsualFormReadsAsTheWholeDocumentDoes) {
  // The lines sit around the edges where a shortcut could differ from the full parser: ids at and
  // just past the 64-bit maximum, leading zeros, signs, fractions and exponents, escapes and raw
  // control characters in the method, extra or repeated keys, and truncated or trailing text. A
  // new shortcut in ParseRequest needs its near misses added here.
  const std::vector<std::string> lines = {
      R"({"t":"req","id":1,"m":"core.health"})",
      R"({"t":"req","id":0,"m":""})",
      R"({"t":"req","id":18446744073709551615,"m":"x"})",
      R"({"t":"req","id":18446744073709551616,"m":"x"})",
      R"({"t":"req","id":007,"m":"x"})",
      R"({"t":"req","id":-1,"m":"x"})",
      R"({"t":"req","id":1.5,"m":"x"})",
      R"({"t":"req","id":1e3,"m":"x"})",
      R"({"t":"req","id":1,"m":"a\"b"})",
      R"({"t":"req","id":1,"m":"a\u0041"})",
      "{\"t\":\"req\",\"id\":1,\"m\":\"\xe5\x90\x8d\"}",
      "{\"t\":\"req\",\"id\":1,\"m\":\"a\tb\"}",
      R"({"t":"req","id":1,"m":"x","p":{"a":[1,2],"b":{"c":null}}})",
      R"({"t":"req","id":1,"m":"x","p":null})",
      R"({"t":"req","id":1,"m":"x","p": 5 })",
      R"({"t":"req","id":1,"m":"x","p":"a\u0000b"})",
      R"({"t":"req","id":1,"m":"x","p":1,"q":2})",
      R"({"t":"req","id":1,"m":"x","p":1,"p":2})",
      R"({"t":"req","id":1,"m":"x","p":{}}})",
      R"({"t":"req","id":1,"m":"x","p":})",
      R"({"t":"req","id":1,"m":"x","p":[})",
      R"({"t":"req","id":1,"m":"x"}garbage)",
      R"({"t":"req","id":1,"m":"x",})",
      R"({"t":"req","id":1,"m":"x")",
      R"({"t":"req","id":1,"m":"x"} )",
      R"({"t":"req","id":1,"m":"x"}})",
      R"({"t":"req","id":)",
      R"({"t":"req","id":2,"m":"x","m":"y"})",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const Result<Request> fast = ParseRequest(line);
    const Result<Request> whole = ParseRequestDocument(line);
    // The test does not say which lines are valid, only that both readers agree.
    // ParseRequestDocument is the reference, so a line both reject passes and has no fields left
    // to compare.
    ASSERT_EQ(fast.has_value(), whole.has_value());
    if (!fast) continue;
    EXPECT_EQ(fast->t, whole->t);
    EXPECT_EQ(fast->id, whole->id);
    EXPECT_EQ(fast->m, whole->m);
    ASSERT_EQ(fast->p.empty(), whole->p.empty());
    // Emptiness is compared first because value() is only meaningful when a "p" was given.
    if (!fast->p.empty()) EXPECT_EQ(fast->p.value(), whole->p.value());
  }
}

// Every write call the server makes, as it made it.
class Writes {
 public:
  Writer writer() {
    return [this](std::string_view text) -> Status {
      std::lock_guard lock(mu_);
      // Keeps the lines of one call together, which shows how answers were grouped into writes.
      // The running total in lines_ lets Await count lines without walking all the calls.
      calls_.push_back(testsupport::SplitLines(text));
      lines_ += calls_.back().size();
      cv_.notify_all();
      return Ok();
    };
  }
  bool Await(size_t lines) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return lines_ >= lines; });
  }
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> calls_;
  size_t lines_ = 0;
};

// The methods named for it run on the reading thread, a throw among them still an error answer,
// and their answers to one read leave in one write, in the order of the requests; the others
// run on the pool.
TEST(ServeTest, NamedMethodsAreAnsweredWhereReadTogetherOthersOnThePool) {
  LogCapture logs;
  Writes out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  std::mutex mu;
  std::map<std::string, std::thread::id> ran_on;
  // Handlers on the reading thread and on the pool both write to this map, hence the lock. The
  // test reads it without the lock only after Serve has returned, when no handler is running.
  auto record = [&](const char* name) {
    std::lock_guard lock(mu);
    ran_on[name] = std::this_thread::get_id();
  };
  server.Handle("here", [&](const Context&, const Params& p) -> Result<Reply> {
    record("here");
    return Json(p.value());
  });
  server.Handle("throwsHere", [&](const Context&, const Params&) -> Result<Reply> {
    throw std::runtime_error("boom");
  });
  server.Handle("elsewhere", [&](const Context&, const Params&) -> Result<Reply> {
    record("elsewhere");
    return std::nullopt;
  });
  const std::string_view where_read[] = {"here", "throwsHere"};
  // Must follow the Handle calls, because naming a method that is not registered stops the
  // process.
  server.AnswerWhereRead(where_read);

  Pipe in;
  FdReader reader(in.read_fd());
  std::thread::id serving;
  auto served = std::async(std::launch::async, [&] {
    // Stored on the serving thread before Serve starts and read only after served.get(), which
    // makes the write visible to the test thread.
    serving = std::this_thread::get_id();
    return server.Serve(Context::Background(), reader);
  });
  // One write, so one read takes it all.
  in.Send(R"({"t":"req","id":1,"m":"here","p":1})"
          "\n"
          R"({"t":"req","id":2,"m":"elsewhere"})"
          "\n"
          R"({"t":"req","id":3,"m":"throwsHere"})"
          "\n"
          R"({"t":"req","id":4,"m":"here","p":"four"})"
          "\n");
  ASSERT_TRUE(out.Await(4));
  in.CloseWrite();
  ASSERT_TRUE(served.get().has_value());

  EXPECT_EQ(ran_on.at("here"), serving);
  EXPECT_NE(ran_on.at("elsewhere"), serving);
  const std::vector<std::string> answered_here = {
      R"({"t":"res","id":1,"ok":true,"p":1})",
      R"({"t":"res","id":3,"ok":false,"e":{"code":"internal","msg":"内部错误: boom"}})",
      R"({"t":"res","id":4,"ok":true,"p":"four"})",
  };
  // Looks for the three answers side by side and in request order within a single write. The
  // pool's answer to request 2 may share that write, before or after them, so a call may hold
  // three or four lines. Exactly one such call must exist, and all calls together must hold four
  // lines.
  size_t together = 0;
  size_t lines = 0;
  for (const auto& call : out.calls()) {
    lines += call.size();
    if (call.size() >= 3 && std::search(call.begin(), call.end(), answered_here.begin(),
                                        answered_here.end()) != call.end()) {
      ++together;
    }
  }
  EXPECT_EQ(together, 1u) << testing::PrintToString(out.calls());
  EXPECT_EQ(lines, 4u);
  EXPECT_THAT(logs.records(), ElementsAre(HasSubstr("method=throwsHere panic=boom")));
}

// Builds a request of exactly size bytes without its newline. For id 3 and size 100 the head is 34
// bytes and the tail 2, which leaves 64 bytes of 'x'. The size must be at least head plus tail,
// since the subtraction is unsigned.
std::string RequestOfSize(uint64_t id, size_t size) {
  const std::string head = R"({"t":"req","id":)" + std::to_string(id) + R"(,"m":"size","p":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ServeTest, FrameLimitEndsTheService) {
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  server.Handle("size", [](const Context&, const Params& p) -> Result<Reply> {
    return Json(p.value().get_ref<const std::string&>().size());
  });

  // The limit applies to the line without its newline: kMaxFrameBytes passes and one byte more
  // fails.
  const std::string at_limit = RequestOfSize(1, kMaxFrameBytes);
  ASSERT_EQ(at_limit.size(), 8388608u);
  const std::string input =
      at_limit + "\n" + RequestOfSize(2, kMaxFrameBytes + 1) + "\n" + RequestOfSize(3, 100) + "\n";
  // Serve stops with an error at request 2, so the well-formed request 3 is never answered.
  // Request 1 was accepted before that and still gets its answer.
  const Status st = ServeText(server, input);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrFrameTooLarge));
  // Neither the head nor the tail contains an 'x', so counting them in the whole request gives the
  // length of "p": 8388608 - 36 = 8388572.
  EXPECT_THAT(out.lines(),
              ElementsAre(R"({"t":"res","id":1,"ok":true,"p":)" +
                          std::to_string(std::count(at_limit.begin(), at_limit.end(), 'x')) + "}"));
}

TEST(ServeTest, HandlerOutcomes) {
  LogCapture logs;
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  server.Handle("nothing",
                [](const Context&, const Params&) -> Result<Reply> { return std::nullopt; });
  server.Handle("rpcError", [](const Context&, const Params&) -> Result<Reply> {
    // The code and message come from the RpcError found inside the wrapping, and the outer text is
    // dropped. A plain error has no code of its own, so it becomes "internal" and keeps the whole
    // chain of messages.
    return Fail(Wrap("外层", RpcError{"rate_limited", "慢点", true}.ToError()));
  });
  server.Handle("plainError", [](const Context&, const Params&) -> Result<Reply> {
    return Fail(Wrap("外层", Error("内层")));
  });
  server.Handle("throws", [](const Context&, const Params&) -> Result<Reply> {
    throw std::runtime_error("boom");
  });
  server.Handle("texts", [](const Context&, const Params&) -> Result<Reply> {
    // The byte 0xff is not valid UTF-8 and must come out as U+FFFD instead of failing the answer.
    // The newline must be escaped, as a raw one would split the frame. Keys keep the order in
    // which they were written here.
    return Json{{"version", "v"}, {"bad", "a\xff b"}, {"lines", "a\nb"}, {"protocol", 1}};
  });

  const std::string input = RequestLines({"nothing", "rpcError", "plainError", "throws", "texts"});
  ASSERT_TRUE(ServeText(server, input).has_value());
  EXPECT_THAT(
      out.lines(),
      UnorderedElementsAreArray({
          R"({"t":"res","id":1,"ok":true})",
          R"({"t":"res","id":2,"ok":false,"e":{"code":"rate_limited","msg":"慢点","retryable":true}})",
          R"({"t":"res","id":3,"ok":false,"e":{"code":"internal","msg":"外层: 内层"}})",
          R"({"t":"res","id":4,"ok":false,"e":{"code":"internal","msg":"内部错误: boom"}})",
          "{\"t\":\"res\",\"id\":5,\"ok\":true,\"p\":{\"version\":\"v\",\"bad\":\"a\xEF\xBF\xBD "
          "b\","
          "\"lines\":\"a\\nb\",\"protocol\":1}}",
      }));
  const auto records = logs.records();
  // Only the thrown exception is logged; returned errors go to the client alone.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr("msg=\"方法处理 panic\" method=throws panic=boom stack="));
}

// A deferred handler answers through its Answer whenever it likes; every way of not answering
// properly still gives the request exactly one answer.
TEST(ServeTest, DeferredHandlerOutcomes) {
  LogCapture logs;
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  server.HandleDeferred(
      "now", [](const Context&, const Params& p, Answer answer) { answer(Json(p.value())); });
  server.HandleDeferred("twice", [](const Context&, const Params&, Answer answer) {
    // The first call settles the request and the second has no effect, so the client sees 1.
    answer(Json(1));
    answer(Json(2));
  });
  server.HandleDeferred("failed", [](const Context&, const Params&, Answer answer) {
    // A false retryable is left out of the frame, whereas the rate_limited answer in
    // HandlerOutcomes carries "retryable":true.
    answer(Fail(RpcError{"not_found", "没有", false}.ToError()));
  });
  // When the Answer is destroyed uncalled, the server answers in its place with an internal error
  // that names the method.
  server.HandleDeferred("dropped", [](const Context&, const Params&, Answer) {});
  server.HandleDeferred("throws", [](const Context&, const Params&, Answer answer) {
    // With a copy alive as the exception leaves, the request must still get one answer, and it
    // must report the exception rather than an unanswered request.
    Answer kept = answer;
    throw std::runtime_error("boom");
  });
  server.HandleDeferred("answeredThenThrows", [](const Context&, const Params&, Answer answer) {
    // The success has already been given, so the later throw must not add a second answer for the
    // same id.
    answer(std::nullopt);
    throw std::runtime_error("late");
  });

  const std::string input =
      RequestLines({"now [7]", "twice", "failed", "dropped", "throws", "answeredThenThrows"});
  ASSERT_TRUE(ServeText(server, input).has_value());
  EXPECT_THAT(
      out.lines(),
      UnorderedElementsAreArray({
          R"({"t":"res","id":1,"ok":true,"p":[7]})",
          R"({"t":"res","id":2,"ok":true,"p":1})",
          R"({"t":"res","id":3,"ok":false,"e":{"code":"not_found","msg":"没有"}})",
          R"({"t":"res","id":4,"ok":false,"e":{"code":"internal","msg":"请求未作答: dropped"}})",
          R"({"t":"res","id":5,"ok":false,"e":{"code":"internal","msg":"内部错误: boom"}})",
          R"({"t":"res","id":6,"ok":true})",
      }));
}

// A deferred request gives its worker back: with one worker, a request read after it is
// answered while it still waits, and it is answered later from the thread that finishes it. The
// end of input waits for that answer.
TEST(ServeTest, DeferredRequestGivesItsWorkerBackUntilItIsAnswered) {
  Output out;
  FakeClock clock;
  // One worker and no room to grow: if a deferred request kept its thread, request 3 could never
  // run.
  Server server(out.writer(), &clock, {.workers = 1, .max_threads = 1, .long_after = 100ms});
  std::mutex mu;
  std::vector<Answer> held;
  server.HandleDeferred("later", [&](const Context&, const Params&, Answer answer) {
    std::lock_guard lock(mu);
    // Holding the Answer keeps the request open. Letting it go uncalled would settle it with an
    // error.
    held.push_back(std::move(answer));
  });
  server.Handle("fast", Echo);

  Pipe in;
  FdReader reader(in.read_fd());
  auto served =
      std::async(std::launch::async, [&] { return server.Serve(Context::Background(), reader); });
  in.Send(RequestLines({"later", "later", "fast 3"}));
  // The single worker takes requests in order, so this answer also means that both "later"
  // handlers have run and stored their Answers, with request 1 in held[0] and request 2 in
  // held[1].
  ASSERT_TRUE(out.Await(1));
  EXPECT_THAT(out.lines(), ElementsAre(R"({"t":"res","id":3,"ok":true,"p":3})"));
  in.CloseWrite();
  // Waits until the server sleeps on the fake clock before moving it. Once the grace has passed,
  // Serve must still be waiting for the two open answers.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(kDrainGrace);
  EXPECT_EQ(served.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::thread answering([&] {
    std::lock_guard lock(mu);
    ASSERT_EQ(held.size(), 2u);
    // Answered in reverse, so the output shows the order of answering (2, then 1) and not the
    // order of arrival.
    held[1](Json("second"));
    held[0](Json("first"));
    held.clear();
  });
  answering.join();
  ASSERT_TRUE(served.get().has_value());
  EXPECT_THAT(out.lines(), ElementsAre(R"({"t":"res","id":3,"ok":true,"p":3})",
                                       R"({"t":"res","id":2,"ok":true,"p":"second"})",
                                       R"({"t":"res","id":1,"ok":true,"p":"first"})"));
}

TEST(ServeTest, AnswersInTheOrderHandlersFinish) {
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  DoneSignal release;
  server.Handle("slow", [&](const Context& ctx, const Params&) -> Result<Reply> {
    // Ends on release or on cancellation of the context, so a failed run does not leave the
    // handler blocked for good.
    release.Wait(ctx);
    return Json{{"ok", true}};
  });
  server.Handle("fast", Echo);

  Pipe in;
  FdReader reader(in.read_fd());
  auto served =
      std::async(std::launch::async, [&] { return server.Serve(Context::Background(), reader); });
  in.Send(R"({"t":"req","id":1,"m":"slow"})"
          "\n"
          R"({"t":"req","id":2,"m":"fast"})"
          "\n");
  // Request 1 is still blocked here, so the first line can only be the answer to request 2.
  // Releasing it after this point makes the final order certain.
  ASSERT_TRUE(out.Await(1));
  release.Close();
  ASSERT_TRUE(out.Await(2));
  in.CloseWrite();
  ASSERT_TRUE(served.get().has_value());
  EXPECT_THAT(out.lines(), ElementsAre(R"({"t":"res","id":2,"ok":true})",
                                       R"({"t":"res","id":1,"ok":true,"p":{"ok":true}})"));
}

// Every worker held by a request that blocks: a short request is still answered, once the
// blocked ones have run long enough to count as long.
TEST(ServeTest, ShortRequestIsAnsweredWhileLongOnesHoldEveryWorker) {
  Output out;
  FakeClock clock;
  // Two workers, both about to be blocked, with room for up to eight threads. The pool may add one
  // only after a request has run for 100 ms on the fake clock.
  Server server(out.writer(), &clock, {.workers = 2, .max_threads = 8, .long_after = 100ms});
  DoneSignal release;
  std::atomic<int> started{0};
  server.Handle("slow", [&](const Context& ctx, const Params&) -> Result<Reply> {
    ++started;
    release.Wait(ctx);
    return std::nullopt;
  });
  server.Handle("fast", Echo);

  Pipe in;
  FdReader reader(in.read_fd());
  auto served =
      std::async(std::launch::async, [&] { return server.Serve(Context::Background(), reader); });
  in.Send(R"({"t":"req","id":1,"m":"slow"})""\n"
          R"({"t":"req","id":2,"m":"slow"})""\n");
  // Request 3 is sent only after both slow handlers have started, so no worker is free to take it.
  ASSERT_TRUE(testsupport::Eventually([&] { return started.load() == 2; }));
  in.Send(R"({"t":"req","id":3,"m":"fast","p":7})""\n");
  // The server must be asleep on the fake clock before it moves, or the advance could be missed.
  // Until then nothing may be answered. After 100 ms the blocked requests count as long and
  // request 3 gets a thread.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_TRUE(out.lines().empty());
  clock.Advance(100ms);
  ASSERT_TRUE(out.Await(1));
  EXPECT_THAT(out.lines(), ElementsAre(R"({"t":"res","id":3,"ok":true,"p":7})"));
  release.Close();
  ASSERT_TRUE(out.Await(3));
  in.CloseWrite();
  ASSERT_TRUE(served.get().has_value());
}

TEST(ServeTest, EndOfInputGivesHandlersTheGraceThenCancels) {
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  // started shows that the handler is running before the input closes, cancelled shows that its
  // context has ended, and release keeps it running after that, so the test can see whether Serve
  // waits.
  DoneSignal started, cancelled, release;
  server.Handle("wait", [&](const Context& ctx, const Params&) -> Result<Reply> {
    started.Close();
    ctx.Wait();
    cancelled.Close();
    release.WaitFor(std::chrono::seconds(30));
    return Fail(NotFound("晚了"));
  });

  Pipe in;
  FdReader reader(in.read_fd());
  auto served =
      std::async(std::launch::async, [&] { return server.Serve(Context::Background(), reader); });
  in.Send(R"({"t":"req","id":1,"m":"wait"})"
          "\n");
  ASSERT_TRUE(started.WaitFor(std::chrono::seconds(30)));
  in.CloseWrite();

  ASSERT_TRUE(clock.AwaitSleepers(1));
  // One millisecond before the end of the grace the sleeper is still there and the handler is not
  // cancelled. The next single millisecond reaches the deadline exactly.
  clock.Advance(kDrainGrace - std::chrono::milliseconds(1));
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_FALSE(cancelled.IsClosed());

  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(cancelled.WaitFor(std::chrono::seconds(30)));
  // Serve waits for the handler without a time limit once it has cancelled it.
  EXPECT_EQ(served.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.Close();
  // Cancelling a handler does not make Serve fail, and the answer it gives after cancellation is
  // still written.
  ASSERT_TRUE(served.get().has_value());
  EXPECT_THAT(
      out.lines(),
      ElementsAre(R"({"t":"res","id":1,"ok":false,"e":{"code":"not_found","msg":"晚了"}})"));
}

// Serve returns once every request's task is gone: nothing a task captured outlives it.
TEST(ServeTest, RequestTasksReleaseWhatTheyHoldBeforeServeReturns) {
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  server.Handle("echo", Echo);
  // Only the address of this object serves as the context key, so its value does not matter.
  static const int kKey = 0;
  auto marker = std::make_shared<int>(1);
  const Context ctx = WithValue(Context::Background(), &kKey, marker);
  // The baseline counts the references held by the test and by ctx. A task that kept a copy of the
  // context past Serve would keep the marker alive through it and could leave the count higher.
  const long held_outside = marker.use_count();
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    text += R"({"t":"req","id":)" + std::to_string(i) + R"(,"m":"echo","p":[1]})" + "\n";
  }
  // The same server serves five inputs in turn, so Serve can be called again after it returns.
  // Repeating also gives a task that is released late more chances to show: 5 rounds of 100
  // requests make the 500 lines checked below.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(ServeText(server, text, ctx).has_value());
    EXPECT_EQ(marker.use_count(), held_outside) << "round " << round;
  }
  EXPECT_EQ(out.lines().size(), 500u);
}

TEST(ServeTest, HandlersSeeTheServiceContext) {
  Output out;
  FakeClock clock;
  Server server(out.writer(), &clock);
  server.Handle("done", [](const Context& ctx, const Params&) -> Result<Reply> {
    return Json{{"done", ctx.Done()}};
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before serving starts. The request is still read and answered, and its handler sees
  // a context that is already done.
  cancel();
  ASSERT_TRUE(ServeText(server, R"({"t":"req","id":1,"m":"done"})", ctx).has_value());
  EXPECT_THAT(out.lines(), ElementsAre(R"({"t":"res","id":1,"ok":true,"p":{"done":true}})"));
}

TEST(ServeTest, FailedWriteIsLoggedAndServingGoesOn) {
  LogCapture logs;
  std::mutex mu;
  std::vector<std::string> written;
  bool first = true;
  FakeClock clock;
  Server server(
      [&](std::string_view line) -> Status {
        std::lock_guard lock(mu);
        // Only the first write fails, and that is the "first" event emitted below. Its frame is
        // lost and logged, not retried, and the following answer goes out normally.
        if (std::exchange(first, false)) return Fail(Error("broken pipe"));
        written.emplace_back(line);
        return Ok();
      },
      &clock);
  server.Emit("first");
  ASSERT_TRUE(ServeText(server, R"({"t":"req","id":1,"m":"nothing"})").has_value());
  EXPECT_THAT(
      written,
      ElementsAre(
          R"({"t":"res","id":1,"ok":false,"e":{"code":"bad_request","msg":"未知方法: nothing"}})"
          "\n"));
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr("msg=写出帧失败 err=\"broken pipe\""));
}

// The output side of a pipe that the test reads when it chooses, as the user interface reads
// the core's standard output.
class ClientOutput {
 public:
  ClientOutput() {
    EXPECT_EQ(::pipe(fds_), 0);
    // The reader can be attached only once the pipe exists; the member starts with -1 because
    // initializers run before this body.
    lines_ = testsupport::FdLines(fds_[0]);
  }
  ~ClientOutput() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The name is qualified because a plain Output here would mean the test class above, not the
  // server's own type.
  std::unique_ptr<rpc::Output> output() { return OpenOutput(fds_[1]); }
  std::vector<std::string> ReadLines(size_t n) { return lines_.Read(n); }

 private:
  int fds_[2] = {-1, -1};
  testsupport::FdLines lines_{-1};
};

std::string CheapRequests(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    text += R"({"t":"req","id":)" + std::to_string(i) + R"(,"m":"cheap"})" + "\n";
  }
  return text;
}

// Every id from 1 to n answered exactly once.
void ExpectEachAnsweredOnce(const std::vector<std::string>& lines, int n) {
  // One slot more than n, so that an id indexes its own count directly; slot 0 stays unused.
  std::vector<int> seen(static_cast<size_t>(n) + 1, 0);
  for (const std::string& line : lines) {
    const auto frame = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(frame.is_discarded()) << line.substr(0, 80);
    // A frame without an id reads as 0 and fails the range check on the next line.
    const uint64_t id = frame.value("id", uint64_t{0});
    ASSERT_TRUE(id >= 1 && id <= static_cast<uint64_t>(n)) << line.substr(0, 80);
    ++seen[id];
  }
  for (int i = 1; i <= n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << "id " << i;
}

// A server of a "cheap" method answered where read and a "pooled" one, whose client reads the
// answers only when the test says so; it serves on a task of its own from construction.
struct UnreadServer {
  explicit UnreadServer(size_t output_limit = kOutputLimitBytes) {
    // The limit, the handlers and the list of methods answered where read are all set before the
    // serving task starts, so nothing is configured while Serve runs.
    server.LimitOutput(output_limit);
    server.Handle("cheap", [](const Context&, const Params&) -> Result<Reply> {
      return Json(std::string(200, 'a'));
    });
    server.Handle("pooled", [](const Context&, const Params&) -> Result<Reply> {
      return Json(std::string(200, 'b'));
    });
    const std::string_view where_read[] = {"cheap"};
    server.AnswerWhereRead(where_read);
    served = std::async(std::launch::async,
                        [this] { return server.Serve(Context::Background(), reader); });
  }
  // Closes the input; whether Serve then ended without an error.
  bool End() {
    in.CloseWrite();
    // The bound turns a Serve that hangs into a false result. A future gives up its result once,
    // so End may be called only once per server.
    if (served.wait_for(30s) != std::future_status::ready) return false;
    return served.get().has_value();
  }

  // The order of the members matters: the server is built from the client's pipe and the reader
  // from the input pipe. The future comes last, so it is destroyed first, and its destructor waits
  // for the task from std::async before the members that Serve uses go away.
  ClientOutput client;
  Server server{client.output()};
  Pipe in;
  FdReader reader{in.read_fd()};
  std::future<Status> served;
};

// A client that writes on while it reads nothing is still read from: all its requests are read
// (its writes finish) while no answer can leave, and once it reads, each request is answered
// exactly once.
TEST(ServeTest, AClientThatDoesNotReadIsStillReadFrom) {
  constexpr int kRequests = 5000;
  UnreadServer s;
  // About 1.2 MB of answers for 150 KB of requests: neither pipe holds its side whole.
  std::string requests = CheapRequests(kRequests - 1);
  // The last request goes through the pool, so answers from both paths have to get through the
  // blocked output.
  requests += R"({"t":"req","id":)" + std::to_string(kRequests) + R"(,"m":"pooled"})" + "\n";
  // Sent from another thread, so a server that stops reading shows up as a timeout and does not
  // block the test itself.
  auto written = std::async(std::launch::async, [&] { s.in.Send(requests); });
  ASSERT_EQ(written.wait_for(30s), std::future_status::ready) << "the server stopped reading";

  const std::vector<std::string> lines = s.client.ReadLines(kRequests);
  ASSERT_EQ(lines.size(), size_t{kRequests});
  ExpectEachAnsweredOnce(lines, kRequests);
  EXPECT_TRUE(s.End());
}

// Beyond its bound the output pauses reading until it has drained to half, and logs the stall
// once; the client's writes then wait in the input pipe, and nothing is lost.
TEST(ServeTest, BeyondTheOutputBoundReadingPausesAndLosesNothing) {
  constexpr int kRequests = 20000;
  LogCapture logs;
  // The bound is 256 << 10 = 262144 bytes. An answer takes about 240 bytes, so 20000 of them make
  // some 4.8 MB, far beyond the bound while the client reads nothing.
  UnreadServer s(256 << 10);
  const std::string requests = CheapRequests(kRequests);
  auto written = std::async(std::launch::async, [&] { s.in.Send(requests); });
  // The stall record is the sign that reading has paused. Only after it does an unfinished write
  // mean that the client is being held back.
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs.records().empty(); }));
  // 900 KB of requests, of which a paused reader has read a few hundred answers' worth.
  EXPECT_EQ(written.wait_for(100ms), std::future_status::timeout);

  const std::vector<std::string> lines = s.client.ReadLines(kRequests);
  ASSERT_EQ(written.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(lines.size(), size_t{kRequests});
  ExpectEachAnsweredOnce(lines, kRequests);
  EXPECT_TRUE(s.End());
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u) << testing::PrintToString(records);
  EXPECT_THAT(records[0], HasSubstr("msg=输出积压，暂停读取"));
  EXPECT_THAT(records[0], HasSubstr("limit=262144"));
}

// An output that nobody reads does not hold up the end of input: Serve returns once the handlers
// are done and the output has taken nothing for its limit.
TEST(ServeTest, TheEndOfInputIsNotHeldUpByAnOutputNobodyReads) {
  UnreadServer s;
  // These answers come to over 450 KB and the client never reads them. Serve must still end
  // without an error, within the 30 seconds that End allows.
  s.in.Send(CheapRequests(2000));
  EXPECT_TRUE(s.End());
}

TEST(EmitTest, Frames) {
  Output out;
  Server server(out.writer());
  // An empty object is still sent as "p":{}, while an event emitted without a payload has no "p"
  // at all. In the same way, EmitChanged adds "scope" only when one is given.
  server.Emit("client.upgradeRequired", Json::object());
  server.Emit("bare");
  server.EmitChanged("message");
  server.EmitChanged("message", "00ff");
  // 0xc3 begins a two-byte UTF-8 sequence that never ends, so it is written as U+FFFD and the
  // event still goes out.
  server.Emit("error", nlohmann::json{{"message", "坏\xc3"}});
  EXPECT_THAT(
      out.lines(),
      ElementsAre(R"({"t":"evt","n":"client.upgradeRequired","p":{}})", R"({"t":"evt","n":"bare"})",
                  R"({"t":"evt","n":"changed","p":{"table":"message"}})",
                  R"({"t":"evt","n":"changed","p":{"table":"message","scope":"00ff"}})",
                  "{\"t\":\"evt\",\"n\":\"error\",\"p\":{\"message\":\"坏\xEF\xBF\xBD\"}}"));
}

TEST(EmitTest, FramesFromManyThreadsNeverInterleave) {
  // The writer itself is slow and unlocked: only the server's lock keeps lines whole.
  std::string stream;
  FakeClock clock;
  Server server(
      [&](std::string_view line) -> Status {
        for (size_t i = 0; i < line.size(); ++i) {
          stream.push_back(line[i]);
          // Gives way to other threads at the start and after each 64 bytes. Frames here carry 300
          // bytes of padding, so each offers several points where another write could cut in.
          if (i % 64 == 0) std::this_thread::yield();
        }
        return Ok();
      },
      &clock);
  server.Handle("echo", Echo);

  constexpr int kThreads = 4, kEvents = 50, kRequests = 50;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable is copied into the thread because it changes while earlier threads are
    // still running.
    emitters.emplace_back([&server, t] {
      for (int i = 0; i < kEvents; ++i) {
        server.Emit("tick", Json{{"thread", t}, {"i", i}, {"pad", std::string(300, 'p')}});
      }
    });
  }
  std::string input;
  for (int i = 1; i <= kRequests; ++i) {
    input += R"({"t":"req","id":)" + std::to_string(i) + R"(,"m":"echo","p":")" +
             std::string(300, 'q') + "\"}\n";
  }
  ASSERT_TRUE(ServeText(server, input).has_value());
  // The stream has no lock of its own, so it is read only after Serve has returned and the
  // emitters are joined.
  for (auto& t : emitters) t.join();

  std::istringstream lines(stream);
  std::string line;
  int events = 0, responses = 0;
  // Mixed frames would show as lines that do not parse, padding of the wrong kind, or totals other
  // than 4 * 50 = 200 events and 50 responses.
  while (std::getline(lines, line)) {
    const auto frame = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(frame.is_discarded()) << line.substr(0, 80);
    if (frame["t"] == "evt") {
      EXPECT_EQ(frame["p"]["pad"], std::string(300, 'p'));
      ++events;
    } else {
      EXPECT_EQ(frame["p"], std::string(300, 'q'));
      ++responses;
    }
  }
  EXPECT_EQ(events, kThreads * kEvents);
  EXPECT_EQ(responses, kRequests);
}

TEST(RegistryTest, WrappersReplaceRegisteredHandlers) {
  Output out;
  Server server(out.writer());
  server.Handle("conv.setPinned", [](const Context&, const Params&) -> Result<Reply> {
    return Json{{"ok", true}};
  });
  EXPECT_FALSE(server.Lookup("conv.setMuted").has_value());
  auto inner = server.Lookup("conv.setPinned");
  ASSERT_TRUE(inner.has_value());
  server.Replace("conv.setPinned",
                 [inner = *inner](const Context& ctx, const Params& p) -> Result<Reply> {
                   ASSIGN_OR_RETURN(Reply r, inner(ctx, p));
                   (*r)["wrapped"] = true;
                   return r;
                 });
  auto r = server.CallSync(Context::Background(), "conv.setPinned", Params());
  ASSERT_TRUE(r.has_value());
  // CallSync gives the payload as JSON text, without the response frame around it.
  EXPECT_EQ(*r, R"({"ok":true,"wrapped":true})");
}

// Called directly (by a wrapper or a test), a deferred method is waited for, whichever thread
// answers it.
TEST(RegistryTest, DeferredMethodsAreWaitedForWhenCalledDirectly) {
  Output out;
  Server server(out.writer());
  std::vector<std::thread> answering;
  server.HandleDeferred("later", [&](const Context&, const Params& p, Answer answer) {
    // The value is copied into the thread because p is only a reference to the caller's
    // parameters, while the thread may run after the handler has returned.
    answering.emplace_back([answer, v = p.value()] { answer(Json{{"got", v}}); });
  });
  server.HandleDeferred("refused", [&](const Context&, const Params&, Answer answer) {
    answering.emplace_back([answer] {
      answer(Fail(RpcError{"bad_request", "不行", false}.ToError()));
    });
  });
  auto r = server.CallSync(Context::Background(), "later", Params(nlohmann::json(5)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, R"({"got":5})");
  auto looked_up = server.Lookup("later");
  ASSERT_TRUE(looked_up.has_value());
  // A looked-up deferred method is called like a plain handler and returns its reply once the
  // other thread has answered. The first star below unwraps the Result and the second the Reply.
  auto reply = (*looked_up)(Context::Background(), Params(nlohmann::json(6)));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(**reply, (Json{{"got", 6}}));
  auto refused = (*server.Lookup("refused"))(Context::Background(), Params());
  ASSERT_FALSE(refused.has_value());
  // The error passes through the wait with its RpcError intact, so a wrapper can still read the
  // code.
  const RpcError* e = FindRpcError(refused.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, "bad_request");
  for (std::thread& t : answering) t.join();
  // Direct calls hand their result to the caller and write no frame.
  EXPECT_TRUE(out.lines().empty());
}

TEST(RegistryDeathTest, DuplicateMethodStopsTheProcess) {
  // Runs the death test in a freshly started copy of the test program instead of a bare fork, so
  // threads in this process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Server server([](std::string_view) -> Status { return Ok(); });
        server.Handle("core.version", Echo);
        server.Handle("core.version", Echo);
      },
      "rpc: 方法重复注册: core.version");
}

TEST(RegistryDeathTest, AnsweringAnUnregisteredMethodWhereReadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Declared outside the macro because the comma between the braces would split its arguments. The
  // first name is registered below and the second is not, so the message must name the second.
  const std::string_view names[] = {"core.health", "core.nosuch"};
  EXPECT_DEATH(
      {
        Server server([](std::string_view) -> Status { return Ok(); });
        server.Handle("core.health", Echo);
        server.AnswerWhereRead(names);
      },
      "rpc: 未注册的方法: core.nosuch");
}

}  // namespace
}  // namespace norvalet::rpc
