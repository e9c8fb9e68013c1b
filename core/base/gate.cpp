#include "core/base/gate.h"

#include <utility>

namespace norvalet {

GateHold& GateHold::operator=(GateHold&& o) noexcept {
  if (this != &o) {
    Release();
    gate_ = std::exchange(o.gate_, nullptr);
  }
  return *this;
}

void GateHold::Release() {
  if (CancellableGate* g = std::exchange(gate_, nullptr)) g->Give();
}

Result<GateHold> CancellableGate::Acquire(const Context& ctx) {
  DoneRegistration wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !taken_ || ctx.Done(); });
  if (std::optional<Error> err = ctx.Err()) return Fail(*err);
  taken_ = true;
  return GateHold(this);
}

Result<GateHold> CancellableGate::TryAcquire() {
  std::lock_guard lock(mu_);
  if (taken_) return Fail(kErrGateBusy);
  taken_ = true;
  return GateHold(this);
}

void CancellableGate::Give() {
  {
    std::lock_guard lock(mu_);
    taken_ = false;
  }
  // notify_all: waiters whose context ended also wait on this variable and must not swallow
  // the one wake-up meant for a live waiter.
  cv_.notify_all();
}

}  // namespace norvalet
