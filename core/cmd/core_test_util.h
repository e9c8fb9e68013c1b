// Test and benchmark support: a small client of the JSON-lines link that the core serves on a
// child's standard input and output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "testing/support/child.h"

namespace norvalet::cmd::testing {

using testsupport::Child;
using testsupport::ChildOptions;

// The client side of the link: requests with fresh ids, their responses matched by id, and
// events kept in arrival order until a test takes them.
class RpcPeer {
 public:
  explicit RpcPeer(Child& child);
  ~RpcPeer();  // closes standard input first, so the reader sees the end of the output
  RpcPeer(const RpcPeer&) = delete;
  RpcPeer& operator=(const RpcPeer&) = delete;

  // The whole response frame; nullopt on time-out or when the output ended first.
  std::optional<nlohmann::json> Call(std::string_view method,
                                     const std::optional<nlohmann::json>& params = std::nullopt,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a raw line (a line feed is added).
  Status Send(std::string_view line);
  // The first event that matches, taken off the list; events that do not match stay.
  std::optional<nlohmann::json> AwaitEvent(
      const std::function<bool(const nlohmann::json&)>& pred,
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The response frame with this id, once it arrives.
  std::optional<nlohmann::json> AwaitResponse(uint64_t id, std::chrono::milliseconds timeout);
  // Lines that were not JSON frames.
  std::vector<std::string> Garbage() const;
  bool OutputEnded() const;

  uint64_t NextId() { return ++last_id_; }

 private:
  void ReadLoop();

  Child& child_;
  uint64_t last_id_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, nlohmann::json> responses_;
  std::deque<nlohmann::json> events_;
  std::vector<std::string> garbage_;
  bool ended_ = false;
  std::thread reader_;
};

// Whether an event frame carries this event name.
inline bool IsEvent(const nlohmann::json& e, std::string_view name) { return e["n"] == name; }

}  // namespace norvalet::cmd::testing
