/*
 * Drives real norvalet-core processes under load over their JSON-lines pipes. Requests get
 * increasing IDs and wait in a map of callbacks, while one reader thread per core splits the
 * output into lines, hands each response to its callback and counts selected events in a tally
 * that waiting threads watch through a condition variable. The burst driver, paging and percentile
 * helpers build on those calls. The rig starts the test server first, because each core needs its
 * URL and CA file, then takes each core through configure, restore or register, login and connect.
 */
#include "core/cmd/load_peer_test_util.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <fstream>

namespace norvalet::cmd::testing {

// Counts repeats, so a core that connected, dropped and connected again gives 2.
size_t Tally::Connects() const { return std::count(states.begin(), states.end(), "connected"); }

// The reader thread starts here and uses the mutexes, map and tally at once, so reader_ has to
// stay the last member declared: members are initialised in declaration order.
LoadPeer::LoadPeer(testsupport::Child& child) : child_(child), reader_([this] { ReadLoop(); }) {}

LoadPeer::~LoadPeer() {
  // Closing the input asks the child to exit; the reader keeps draining its output meanwhile, so
  // the child can't block on a full pipe. The join comes last, since the thread uses this object
  // until the output ends.
  child_.CloseStdin();
  if (!child_.Wait(std::chrono::seconds(30))) child_.Signal(SIGKILL);
  reader_.join();
}

bool LoadPeer::Write(std::string_view text) {
  // A lock separate from mu_ keeps lines of concurrent callers whole without holding up the
  // reader, which needs mu_ to take in frames while a write is blocked.
  std::lock_guard lock(write_mu_);
  return child_.Write(text).has_value();
}

bool LoadPeer::CallAsync(std::string_view method, const Json& params, Callback done) {
  uint64_t id;
  {
    // The callback is registered before the request is written, because the answer can reach the
    // reader thread before Write returns.
    std::lock_guard lock(mu_);
    id = ++last_id_;
    pending_[id] = std::move(done);
  }
  Json req = {{"t", "req"}, {"id", id}, {"m", method}, {"p", params}};
  return Write(req.dump() + "\n");
}

std::optional<Json> LoadPeer::Call(std::string_view method, const Json& params,
                                   std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Json> frame;
  };
  // Shared with the callback, which may still run after this call has timed out and returned.
  auto slot = std::make_shared<Slot>();
  if (!CallAsync(method, params, [slot](const Json& r) {
        std::lock_guard lock(slot->mu);
        slot->frame = r;
        slot->cv.notify_all();
      })) {
    return std::nullopt;
  }
  std::unique_lock lock(slot->mu);
  slot->cv.wait_for(lock, timeout, [&] { return slot->frame.has_value() || OutputEnded(); });
  return slot->frame;
}

void LoadPeer::ReadLoop() {
  std::string pending;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(child_.stdout_fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<size_t>(n));
    // A read can end in the middle of a line. With "{a}\n{b" in the buffer, "{a}" is parsed and
    // "{b" stays in pending until a later read brings its newline.
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // With exceptions turned off, a line that is not JSON comes back as discarded and is
      // skipped, so stray output doesn't end the reader thread.
      Json frame = Json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                               pending.begin() + static_cast<std::ptrdiff_t>(nl), nullptr, false);
      if (!frame.is_discarded() && frame.is_object()) Take(std::move(frame));
    }
    pending.erase(0, start);
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

void LoadPeer::Take(Json frame) {
  const Json& t = frame["t"];
  if (t == "res" && frame["id"].is_number_unsigned()) {
    // The callback is taken out under mu_ but run after its release. Call holds its slot's mutex
    // while OutputEnded takes mu_, so running callbacks under mu_ would take the two locks in
    // opposite orders and could deadlock.
    Callback done;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(frame["id"].get<uint64_t>());
      if (it == pending_.end()) return;
      done = std::move(it->second);
      pending_.erase(it);
    }
    if (done) done(frame);
    return;
  }
  if (t != "evt" || !frame["n"].is_string()) return;
  const std::string name = frame["n"];
  const Json& p = frame["p"];
  const SteadyTime now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (name == "message.received" && p["messageId"].is_string()) {
    const std::string id = p["messageId"];
    // Duplicates raise the count but leave the time of the first arrival alone.
    if (tally_.received[id]++ == 0) tally_.received_at[id] = now;
  } else if (name == "message.accepted" && p["messageId"].is_string()) {
    ++tally_.accepted[p["messageId"].get<std::string>()];
  } else if (name == "conn.state" && p["state"].is_string()) {
    tally_.states.push_back(p["state"]);
    if (tally_.states.back() == "connected") {
      // Counts distinct message IDs, not deliveries, and is overwritten at each new "connected".
      tally_.received_before_last_connect = tally_.received.size();
    }
  } else {
    return;
  }
  cv_.notify_all();
}

bool LoadPeer::WaitFor(const std::function<bool(const Tally&)>& pred,
                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it must not call back into this peer. It is tested again after the
  // wait because the wait also stops when the output ends; a condition met by the last events
  // still gives true.
  return cv_.wait_for(lock, timeout, [&] { return pred(tally_) || ended_; }) && pred(tally_);
}

Tally LoadPeer::Snapshot() const {
  std::lock_guard lock(mu_);
  return tally_;
}

bool LoadPeer::OutputEnded() const {
  std::lock_guard lock(mu_);
  return ended_;
}

BurstResult SendBurst(LoadPeer& peer, const std::string& conv_id, int count, int window,
                      const std::string& prefix, std::chrono::milliseconds deadline) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> to_transmit;
    int in_flight = 0;
    int answered = 0;
    BurstResult result;
  };
  // Callbacks hold this by shared pointer because answers may arrive after the burst has given up
  // at its deadline and returned.
  auto s = std::make_shared<Shared>();
  const SteadyTime end = std::chrono::steady_clock::now() + deadline;
  // Must be called with s->mu held. A failed text counts as answered, whether staging or
  // transmission failed, so the loop still reaches count and finished can be true alongside
  // errors.
  auto fail = [s](const Json& r) {
    s->result.errors.push_back(r.dump());
    --s->in_flight;
    ++s->answered;
  };

  int staged = 0;
  std::unique_lock lock(s->mu);
  while (s->answered < count) {
    // Staged texts are transmitted before new ones are staged, as only the answer to a
    // transmission frees a place in the window.
    while (!s->to_transmit.empty()) {
      const std::string id = std::move(s->to_transmit.front());
      s->to_transmit.pop_front();
      // The lock is let go around each write: the reader needs it to run callbacks, and if it
      // stalled there the child could block on its output and stop reading this request.
      lock.unlock();
      const bool sent =
          peer.CallAsync("chat.transmit", Json{{"msgId", id}}, [s, fail](const Json& r) {
            std::lock_guard l(s->mu);
            if (r["ok"] != true) {
              fail(r);
            } else {
              --s->in_flight;
              ++s->answered;
            }
            s->cv.notify_all();
          });
      lock.lock();
      if (!sent) return std::move(s->result);
    }
    if (staged < count && s->in_flight < window) {
      const std::string text = prefix + std::to_string(staged);
      ++staged;
      // The place is held from here until the transmit answer. With count 3 and window 2, texts 0
      // and 1 are staged, and text 2 waits until one of them is transmitted and answered, or
      // fails.
      ++s->in_flight;
      const SteadyTime at = std::chrono::steady_clock::now();
      lock.unlock();
      const bool sent = peer.CallAsync("chat.stageText", Json{{"convId", conv_id}, {"text", text}},
                                       [s, at, fail](const Json& r) {
                                         std::lock_guard l(s->mu);
                                         if (r["ok"] != true || !r["p"]["msgId"].is_string()) {
                                           fail(r);
                                         } else {
                                           const std::string id = r["p"]["msgId"];
                                           const std::chrono::duration<double, std::milli> took =
                                               std::chrono::steady_clock::now() - at;
                                           s->result.stage_ms.push_back(took.count());
                                           s->result.msg_ids.push_back(id);
                                           s->result.staged_at[id] = at;
                                           s->to_transmit.push_back(id);
                                         }
                                         s->cv.notify_all();
                                       });
      lock.lock();
      if (!sent) return std::move(s->result);
      continue;
    }
    // The answers of the calls just made may all have come while the lock was let go for them:
    // wait only for what has not happened yet, or the burst waited out its whole deadline with
    // every answer in.
    const bool moved = s->cv.wait_until(lock, end, [&] {
      return s->answered >= count || !s->to_transmit.empty() ||
             (staged < count && s->in_flight < window);
    });
    // The result is moved out before the lock is released, so a late callback can't write to it
    // during the move; s was declared before the lock and so outlives it.
    if (!moved) return std::move(s->result);
  }
  s->result.finished = true;
  return std::move(s->result);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For 10, 20, 30, 40 and p = 50 the rank is ceil(2) = 2, index 1, giving 20; p = 99 gives
  // ceil(3.96) = 4, so 40. A p of 0 gives rank 0, which is mapped to the smallest value.
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const size_t i = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(i, values.size() - 1)];
}

std::optional<std::map<std::string, int>> ConversationStates(LoadPeer& peer,
                                                             const std::string& conv_id) {
  std::map<std::string, int> out;
  Json params = {{"convId", conv_id}, {"limit", 500}};
  for (;;) {
    auto r = peer.Call("chat.messages", params);
    if (!r || (*r)["ok"] != true) return std::nullopt;
    const Json& page = (*r)["p"]["messages"];
    // Paging stops at an empty page, not a short one, so one more request follows the last
    // message. An empty conversation gives an empty map, unlike nullopt for a failure.
    if (!page.is_array() || page.empty()) return out;
    for (const Json& m : page) out[m["msgId"].get<std::string>()] = m["state"].get<int>();
    const Json& last = page.back();
    // The next page starts from the oldest message of this one, named by both time and ID, since a
    // time alone can't tell apart messages sent at the same moment.
    params["before"] = last["sentAt"];
    params["beforeMsgId"] = last["msgId"];
  }
}

std::expected<Json, std::string> CallOk(LoadPeer& peer, std::string_view method,
                                        const Json& params) {
  auto res = peer.Call(method, params, std::chrono::seconds(120));
  if (!res) return std::unexpected(std::string(method) + ": no answer");
  if ((*res)["ok"] != true) return std::unexpected(std::string(method) + ": " + res->dump());
  return res->value("p", Json::object());
}

std::string LoadCore::LogTail() const {
  if (!child) return "";
  const std::string all = child->Stderr();
  // Guards the subtraction, which would wrap around for logs shorter than 6000 bytes.
  return all.substr(all.size() > 6000 ? all.size() - 6000 : 0);
}

Tally LoadCore::Kill() {
  child->Signal(SIGKILL);
  (void)child->Wait(std::chrono::seconds(30));
  // Every line the core wrote before it died is read once its output has ended.
  (void)peer->WaitFor([](const Tally&) { return false; }, std::chrono::seconds(30));
  Tally seen = peer->Snapshot();
  // The peer goes first because it holds a reference to the child and its destructor uses it.
  // identity is kept, so ConvWith still accepts a killed core as its target.
  peer.reset();
  child.reset();
  return seen;
}

long LoadCore::PeakRssKiB() const {
  if (!child) return 0;
  std::ifstream in("/proc/" + std::to_string(child->pid()) + "/status");
  for (std::string line; std::getline(in, line);) {
    // std::stol skips the padding after the colon and stops at the unit: "VmHWM:   51200 kB" gives
    // 51200. Read it before Kill, after which the answer is 0.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

std::expected<std::unique_ptr<LoadRig>, std::string> LoadRig::Start(std::string core_program,
                                                                    std::string server_program,
                                                                    std::filesystem::path root) {
  std::unique_ptr<LoadRig> rig(new LoadRig());
  rig->core_program_ = std::move(core_program);
  rig->root_ = std::move(root);
  rig->ca_pem_ = rig->root_ / "ca.pem";
  auto server = testsupport::Child::Start(
      {.program = std::move(server_program), .args = {"--ca-out", rig->ca_pem_.string()}});
  if (!server) return std::unexpected(server.error());
  rig->server_ = std::move(*server);
  // The server's first output line is taken as its URL. On an early return the rig's destructor
  // stops the server.
  auto url = rig->server_->ReadStdoutLine();
  if (!url || !url->starts_with("https://127.0.0.1:")) {
    return std::unexpected("no server URL: " + rig->server_->Stderr());
  }
  rig->url_ = *url;
  return rig;
}

LoadRig::~LoadRig() { (void)StopServer(); }

std::optional<int> LoadRig::StopServer() {
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  if (!server_) return std::nullopt;
  server_->CloseStdin();
  std::optional<int> code = server_->Wait(std::chrono::seconds(60));
  server_.reset();
  return code;
}

testsupport::ChildOptions LoadRig::CoreOptions(const std::string& name, int max_files) const {
  const std::filesystem::path dir = root_ / name;
  testsupport::ChildOptions o;
  if (max_files > 0) {
    o.program = "/usr/bin/prlimit";
    // Sets the soft and hard limits alike, for example "--nofile=256:256"; "--" ends prlimit's own
    // options.
    o.args = {"--nofile=" + std::to_string(max_files) + ":" + std::to_string(max_files), "--",
              core_program_};
  } else {
    o.program = core_program_;
  }
  // Points folders, session bus and certificates away from the user's own, so that cores stay
  // apart from each other and from the desktop. The same name gives the same folders, which lets a
  // restarted core find its earlier registration.
  o.set_env = {{"NORVALET_DATA_DIR", (dir / "data").string()},
               {"HOME", (dir / "home").string()},
               {"XDG_CONFIG_HOME", (dir / "config").string()},
               {"XDG_DATA_HOME", (dir / "share").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
               {"NORVALET_SERVER", url_},
               {"SSL_CERT_FILE", ca_pem_.string()}};
  o.unset_env = {"NORVALET_INSTANCE", "DISPLAY", "WAYLAND_DISPLAY"};
  return o;
}

std::expected<LoadCore, std::string> LoadRig::StartCore(const std::string& name, int max_files,
                                                        bool wait_connected) {
  LoadCore c;
  auto child = testsupport::Child::Start(CoreOptions(name, max_files));
  if (!child) return std::unexpected(child.error());
  c.child = std::move(*child);
  // The peer's reference to the child stays valid when the LoadCore is moved to the caller, since
  // both objects live on the heap.
  c.peer = std::make_unique<LoadPeer>(*c.child);
  LoadPeer& p = *c.peer;
  auto step = [&](std::string_view method, const Json& params) -> std::expected<Json, std::string> {
    auto r = CallOk(p, method, params);
    if (!r) return std::unexpected(name + ": " + r.error() + "\n" + c.LogTail());
    return r;
  };
  if (auto r = step("client.configure", Json{{"build", "1"}}); !r)
    return std::unexpected(r.error());
  auto restored = step("session.restore", Json::object());
  if (!restored) return std::unexpected(restored.error());
  // Only a core without a stored registration registers. Its name doubles as the username.
  if (restored->value("registered", false)) {
    c.identity = (*restored)["identity"];
  } else {
    auto reg = step("session.register",
                    Json{{"inviteCode", "e2e"}, {"username", name}, {"serverUrl", url_}});
    if (!reg) return std::unexpected(reg.error());
    c.identity = *reg;
  }
  if (auto r = step("session.login", Json::object()); !r) return std::unexpected(r.error());
  if (auto r = step("session.connect", Json::object()); !r) return std::unexpected(r.error());
  if (wait_connected &&
      !p.WaitFor([](const Tally& t) { return t.Connects() >= 1; }, std::chrono::seconds(120))) {
    return std::unexpected(name + " never connected\n" + c.LogTail());
  }
  return c;
}

std::expected<std::string, std::string> LoadRig::ConvWith(LoadCore& from, const LoadCore& to) {
  auto r = CallOk(*from.peer, "conv.ensurePeer", Json{{"peerUserId", to.identity["userId"]}});
  if (!r) return std::unexpected(r.error());
  return (*r)["convId"].get<std::string>();
}

}  // namespace norvalet::cmd::testing
