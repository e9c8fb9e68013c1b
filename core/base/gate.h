// A one-slot gate whose wait ends with the caller's context: the lock of work that runs long
// (a whole sync round, a transfer) while other callers must be able to give up waiting.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet {

class CancellableGate;

// Holding the slot; destroying it (or Release) gives the slot back. Move-only.
class [[nodiscard]] GateHold {
 public:
  GateHold() = default;
  GateHold(GateHold&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
  GateHold& operator=(GateHold&& o) noexcept;
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  ~GateHold() { Release(); }

  // Gives the slot back; a second call does nothing.
  void Release();
  bool held() const { return gate_ != nullptr; }

 private:
  friend class CancellableGate;
  explicit GateHold(CancellableGate* gate) : gate_(gate) {}
  CancellableGate* gate_ = nullptr;
};

class CancellableGate {
 public:
  CancellableGate() = default;
  CancellableGate(const CancellableGate&) = delete;
  CancellableGate& operator=(const CancellableGate&) = delete;

  // Waits until the slot is free or ctx ends. A context that has ended wins even when the slot
  // is free at the same moment: the caller gets ctx's error and holds nothing. Not re-entrant:
  // a holder that acquires again waits for itself.
  Result<GateHold> Acquire(const Context& ctx);
  // Takes the slot only when it is free now.
  Result<GateHold> TryAcquire();

 private:
  friend class GateHold;
  void Give();

  std::mutex mu_;
  std::condition_variable cv_;
  bool taken_ = false;
};

inline const ErrorKind kErrGateBusy{"闸门已被占用"};

}  // namespace norvalet
