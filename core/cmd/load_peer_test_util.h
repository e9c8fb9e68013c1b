// Test and benchmark support for the core under load: a link to one norvalet-core child that
// keeps many requests in flight, tallies the events that matter for sending and receiving as
// they arrive (rather than keeping every frame), and a driver that sends a burst of texts through
// "chat.stageText" and "chat.transmit" with a window of requests in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/support/child.h"

namespace norvalet::cmd::testing {

using Json = nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;

// What the events of one core have said so far.
struct Tally {
  // message.received, by message ID: how often, and when first.
  std::map<std::string, int> received;
  std::map<std::string, SteadyTime> received_at;
  // message.accepted, by message ID.
  std::map<std::string, int> accepted;
  // conn.state, in order, and how many texts had been received at the latest "connected".
  std::vector<std::string> states;
  size_t received_before_last_connect = 0;
  size_t Connects() const;
};

class LoadPeer {
 public:
  using Callback = std::function<void(const Json& response)>;

  explicit LoadPeer(testsupport::Child& child);
  // Closes the child's input and waits for its output to end (killing a child that lingers).
  ~LoadPeer();
  LoadPeer(const LoadPeer&) = delete;
  LoadPeer& operator=(const LoadPeer&) = delete;

  // Sends a request; done runs on the reader thread with the whole response frame and must
  // neither block nor call the peer. False when the request could not be written.
  bool CallAsync(std::string_view method, const Json& params, Callback done);
  // The response frame; nullopt on time-out or when the output ended first.
  std::optional<Json> Call(std::string_view method, const Json& params = Json::object(),
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Writes raw text (whole lines) to the child's input.
  bool Write(std::string_view text);

  // Waits until pred holds over the tally (checked on every event); false on time-out or when
  // the output ended first.
  bool WaitFor(const std::function<bool(const Tally&)>& pred, std::chrono::milliseconds timeout);
  Tally Snapshot() const;
  bool OutputEnded() const;

 private:
  void ReadLoop();
  void Take(Json frame);

  testsupport::Child& child_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::mutex write_mu_;
  uint64_t last_id_ = 0;
  std::map<uint64_t, Callback> pending_;
  Tally tally_;
  bool ended_ = false;
  std::thread reader_;
};

// The answer of a call that must succeed, or what went wrong.
std::expected<Json, std::string> CallOk(LoadPeer& peer, std::string_view method,
                                        const Json& params = Json::object());

// One core process on a data folder of its own and the link to it.
struct LoadCore {
  std::unique_ptr<testsupport::Child> child;
  std::unique_ptr<LoadPeer> peer;
  Json identity;

  bool Running() const { return child && peer; }
  // The end of its log, for a failure's message.
  std::string LogTail() const;
  // Kills the core at once; answers what its link had seen by the time its output ended.
  Tally Kill();
  // The peak resident memory so far, in KiB (VmHWM); 0 when unknown.
  long PeakRssKiB() const;
};

// norvalet-testserver and the cores around it, every folder under root.
class LoadRig {
 public:
  static std::expected<std::unique_ptr<LoadRig>, std::string> Start(std::string core_program,
                                                                    std::string server_program,
                                                                    std::filesystem::path root);
  // Ends the server by closing its input.
  ~LoadRig();
  LoadRig(const LoadRig&) = delete;
  LoadRig& operator=(const LoadRig&) = delete;

  // A core whose data, home and configuration folders lie under root/name; with max_files it
  // runs under that limit of open files (prlimit execs it, so the child is the core itself).
  testsupport::ChildOptions CoreOptions(const std::string& name, int max_files = 0) const;
  // Starts the core of name and registers it (or, when it was registered before, restores it),
  // logs in and connects; waits for "connected" when wait_connected.
  std::expected<LoadCore, std::string> StartCore(const std::string& name, int max_files = 0,
                                                 bool wait_connected = true);
  // The direct conversation of from with the user of to.
  std::expected<std::string, std::string> ConvWith(LoadCore& from, const LoadCore& to);
  // Stops the server; its exit code.
  std::optional<int> StopServer();

 private:
  LoadRig() = default;
  std::string core_program_;
  std::filesystem::path root_;
  std::filesystem::path ca_pem_;
  std::unique_ptr<testsupport::Child> server_;
  std::string url_;
};

// One burst: count texts to one conversation, each staged then transmitted, with at most window
// texts between the start of their staging and the answer to their transmission.
struct BurstResult {
  std::vector<std::string> msg_ids;
  std::map<std::string, SteadyTime> staged_at;  // when its "chat.stageText" was written
  std::vector<double> stage_ms;                 // "chat.stageText" round trips
  std::vector<std::string> errors;              // every answer that was not ok
  bool finished = false;                        // every request answered before the deadline
};

BurstResult SendBurst(LoadPeer& peer, const std::string& conv_id, int count, int window,
                      const std::string& prefix, std::chrono::milliseconds deadline);

// The p-th percentile (0..100) of values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

// Every message of a conversation, newest first, paged through "chat.messages": message ID ->
// state. nullopt when a page failed.
std::optional<std::map<std::string, int>> ConversationStates(LoadPeer& peer,
                                                             const std::string& conv_id);

}  // namespace norvalet::cmd::testing
