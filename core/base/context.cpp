#include "core/base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace norvalet {
namespace detail {
namespace {

using SteadyClock = Context::Clock;

// now + d without overflowing for the very long waits callers use to mean "for ever".
SteadyClock::time_point SaturatingAdd(SteadyClock::time_point now, SteadyClock::duration d) {
  if (d <= SteadyClock::duration::zero()) return now;
  if (d >= SteadyClock::time_point::max() - now) return SteadyClock::time_point::max();
  return now + d;
}

}  // namespace

// The cancellation of one WithCancel/WithDeadline child. Contexts made by WithValue share the
// node of their parent; Background and WithoutCancel contexts have none and never end.
class CancelNode {
 public:
  CancelNode(std::shared_ptr<CancelNode> parent, std::optional<SteadyClock::time_point> deadline)
      : parent_(std::move(parent)), deadline_(deadline) {}

  ~CancelNode();

  CancelNode(const CancelNode&) = delete;
  CancelNode& operator=(const CancelNode&) = delete;

  bool Done() const { return err_.load(std::memory_order_acquire) != nullptr; }
  const ErrorKind* Err() const { return err_.load(std::memory_order_acquire); }
  std::optional<SteadyClock::time_point> deadline() const { return deadline_; }

  // Returns the registration id, or 0 when the node had already ended and fn ran at once.
  uint64_t Register(std::function<void()> fn);
  void Unregister(uint64_t id);
  void Cancel(const ErrorKind& why);
  // True when the node ended before `until` (nullopt: no limit).
  bool WaitUntil(std::optional<SteadyClock::time_point> until);

  // Records the ids under which the parent and the timer service know this node; when the
  // node ended in the meantime the registration is withdrawn at once instead.
  void SetParentRegistration(uint64_t id);
  void SetTimer(uint64_t id);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<const ErrorKind*> err_{nullptr};
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t next_id_ = 1;
  uint64_t running_id_ = 0;
  std::thread::id running_thread_;
  std::shared_ptr<CancelNode> parent_;
  uint64_t parent_registration_ = 0;
  uint64_t timer_id_ = 0;
  const std::optional<SteadyClock::time_point> deadline_;
};

namespace {

// One thread serves every deadline of the process, so a context with a deadline costs a map
// entry rather than a thread. It runs the expired contexts' callbacks itself.
class TimerService {
 public:
  uint64_t Add(SteadyClock::time_point at, std::weak_ptr<CancelNode> node) {
    std::lock_guard lock(mu_);
    if (!thread_started_) {
      std::thread([this] { Run(); }).detach();
      thread_started_ = true;
    }
    const uint64_t id = next_id_++;
    const bool earliest = queue_.empty() || at < queue_.begin()->first;
    queue_.emplace(at, id);
    nodes_.emplace(id, Entry{at, std::move(node)});
    if (earliest) cv_.notify_one();
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    queue_.erase({it->second.at, id});
    nodes_.erase(it);
  }

 private:
  struct Entry {
    SteadyClock::time_point at;
    std::weak_ptr<CancelNode> node;
  };

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto [at, id] = *queue_.begin();
      if (SteadyClock::now() < at) {
        cv_.wait_until(lock, at);
        continue;
      }
      queue_.erase(queue_.begin());
      auto it = nodes_.find(id);
      std::shared_ptr<CancelNode> node = it->second.node.lock();
      nodes_.erase(it);
      lock.unlock();
      if (node) node->Cancel(kErrDeadlineExceeded);
      // The last reference may go here; the node's destructor calls back into Remove.
      node.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool thread_started_ = false;
  uint64_t next_id_ = 1;
  std::set<std::pair<SteadyClock::time_point, uint64_t>> queue_;
  std::map<uint64_t, Entry> nodes_;
};

// Never destroyed: contexts may end or be released while static objects are torn down.
TimerService& Timers() {
  static TimerService* service = new TimerService;
  return *service;
}

}  // namespace

CancelNode::~CancelNode() {
  if (timer_id_ != 0) Timers().Remove(timer_id_);
  if (parent_ && parent_registration_ != 0) parent_->Unregister(parent_registration_);
}

uint64_t CancelNode::Register(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!Done()) {
      const uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancelNode::Unregister(uint64_t id) {
  if (id == 0) return;
  std::unique_lock lock(mu_);
  if (callbacks_.erase(id) > 0) return;
  // A callback that unregisters itself runs on this very thread and must not wait for itself.
  if (running_id_ == id && running_thread_ != std::this_thread::get_id()) {
    cv_.wait(lock, [&] { return running_id_ != id; });
  }
}

void CancelNode::Cancel(const ErrorKind& why) {
  std::shared_ptr<CancelNode> parent;
  uint64_t parent_registration = 0;
  uint64_t timer = 0;
  {
    std::lock_guard lock(mu_);
    if (Done()) return;
    err_.store(&why, std::memory_order_release);
    parent = parent_;
    parent_registration = std::exchange(parent_registration_, 0);
    timer = std::exchange(timer_id_, 0);
  }
  cv_.notify_all();
  if (timer != 0) Timers().Remove(timer);
  // A long-lived parent must not keep an entry for every child that has come and gone.
  if (parent && parent_registration != 0) parent->Unregister(parent_registration);
  parent.reset();

  std::unique_lock lock(mu_);
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    const uint64_t id = it->first;
    std::function<void()> fn = std::move(it->second);
    callbacks_.erase(it);
    running_id_ = id;
    running_thread_ = std::this_thread::get_id();
    lock.unlock();
    fn();
    // What the callback captured goes before anyone is told that it has finished.
    fn = nullptr;
    lock.lock();
    running_id_ = 0;
    cv_.notify_all();
  }
}

bool CancelNode::WaitUntil(std::optional<SteadyClock::time_point> until) {
  std::unique_lock lock(mu_);
  if (!until) {
    cv_.wait(lock, [&] { return Done(); });
    return true;
  }
  return cv_.wait_until(lock, *until, [&] { return Done(); });
}

void CancelNode::SetParentRegistration(uint64_t id) {
  if (id == 0) return;
  std::shared_ptr<CancelNode> parent;
  {
    std::lock_guard lock(mu_);
    if (!Done()) {
      parent_registration_ = id;
      return;
    }
    parent = parent_;
  }
  // Ended between registering and here: Cancel found no id to withdraw, so withdraw it now.
  if (parent) parent->Unregister(id);
}

void CancelNode::SetTimer(uint64_t id) {
  {
    std::lock_guard lock(mu_);
    if (!Done()) {
      timer_id_ = id;
      return;
    }
  }
  Timers().Remove(id);
}

struct ContextState {
  std::shared_ptr<CancelNode> cancel;  // null: never ends
  std::shared_ptr<const ContextState> value_parent;
  bool has_value = false;
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

}  // namespace detail

using detail::CancelNode;
using detail::ContextState;

DoneRegistration::~DoneRegistration() {
  if (state_ && id_ != 0 && state_->cancel) state_->cancel->Unregister(id_);
}

DoneRegistration::DoneRegistration(DoneRegistration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    if (state_ && id_ != 0 && state_->cancel) state_->cancel->Unregister(id_);
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Context Context::Background() {
  static const auto* root = new std::shared_ptr<ContextState>(std::make_shared<ContextState>());
  return Context(*root);
}

bool Context::Done() const { return state_->cancel && state_->cancel->Done(); }

std::optional<Error> Context::Err() const {
  if (!state_->cancel) return std::nullopt;
  const ErrorKind* kind = state_->cancel->Err();
  if (!kind) return std::nullopt;
  return Error(*kind);
}

Status Context::Check() const {
  if (auto err = Err()) return Fail(*err);
  return Ok();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_->cancel) return std::nullopt;
  return state_->cancel->deadline();
}

bool Context::WaitFor(Clock::duration d) const {
  const auto until = detail::SaturatingAdd(Clock::now(), d);
  if (!state_->cancel) {
    std::this_thread::sleep_until(until);
    return false;
  }
  return state_->cancel->WaitUntil(until);
}

void Context::Wait() const {
  if (!state_->cancel) {
    // A context that can never end: waiting on it is waiting for ever.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  state_->cancel->WaitUntil(std::nullopt);
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  DoneRegistration reg;
  if (!state_->cancel) return reg;
  reg.id_ = state_->cancel->Register(std::move(fn));
  if (reg.id_ != 0) reg.state_ = state_;
  return reg;
}

const void* Context::Value(const void* key) const {
  for (const ContextState* s = state_.get(); s; s = s->value_parent.get()) {
    if (s->has_value && s->key == key) return s->value.get();
  }
  return nullptr;
}

namespace {

std::pair<std::shared_ptr<ContextState>, CancelFunc> MakeChild(
    const std::shared_ptr<ContextState>& parent,
    std::optional<Context::Clock::time_point> own_deadline) {
  const std::shared_ptr<CancelNode>& parent_node = parent->cancel;
  std::optional<Context::Clock::time_point> deadline = own_deadline;
  bool needs_timer = own_deadline.has_value();
  if (parent_node && parent_node->deadline() &&
      (!own_deadline || *parent_node->deadline() <= *own_deadline)) {
    // The parent ends first anyway and takes this child with it.
    deadline = parent_node->deadline();
    needs_timer = false;
  }

  auto node = std::make_shared<CancelNode>(parent_node, deadline);
  if (parent_node) {
    const uint64_t id = parent_node->Register(
        [weak = std::weak_ptr<CancelNode>(node), parent_raw = parent_node.get()] {
          if (auto child = weak.lock()) child->Cancel(*parent_raw->Err());
        });
    node->SetParentRegistration(id);
  }
  if (needs_timer && !node->Done()) {
    if (*deadline <= Context::Clock::now()) {
      node->Cancel(kErrDeadlineExceeded);
    } else {
      node->SetTimer(detail::Timers().Add(*deadline, node));
    }
  }

  auto state = std::make_shared<ContextState>();
  state->cancel = node;
  state->value_parent = parent;
  return {std::move(state), [node] { node->Cancel(kErrCanceled); }};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [state, cancel] = MakeChild(parent.state_, std::nullopt);
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at) {
  auto [state, cancel] = MakeChild(parent.state_, at);
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration d) {
  return WithDeadline(parent, detail::SaturatingAdd(Context::Clock::now(), d));
}

Context WithoutCancel(const Context& parent) {
  auto state = std::make_shared<ContextState>();
  state->value_parent = parent.state_;
  return Context(std::move(state));
}

Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto state = std::make_shared<ContextState>();
  state->cancel = parent.state_->cancel;
  state->value_parent = parent.state_;
  state->has_value = true;
  state->key = key;
  state->value = std::move(value);
  return Context(std::move(state));
}

}  // namespace norvalet
